#pragma once
// Why a process could not own a well-known name on the bus, in words for the person who started it.
#include <QDBusConnection>
#include <QString>
#include <string>

namespace talvern::platform {

// "it is owned by process 1234", "the bus cannot be reached (...)", or, when the name has no owner,
// "the bus refused it" with `refusal` (the bus's answer to the request, when there was one).
std::string WhyNameNotOwned(const QDBusConnection& connection, const QString& name, const QString& refusal = {});

}  // namespace talvern::platform
