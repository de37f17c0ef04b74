#pragma once
// Calls to the bus itself (NameHasOwner, GetConnectionUnixUser, ReleaseName, ...), made without
// waiting. A blocking call waits for its connection to be read, and libdbus stops reading a
// connection while the messages it holds pass its limit: a bus object that may be holding a large
// call must not wait on the bus.
#include <QDBusConnection>
#include <QDBusMessage>
#include <QString>
#include <functional>

class QObject;

namespace talvern::platform {

// Asks the bus `method` about `name` on `connection`. `answered` (may be empty) runs on `context`'s
// thread with the reply, or with an error when none came; not at all once `context` is gone.
void AskBus(QObject* context, const QDBusConnection& connection, const char* method, const QString& name,
            std::function<void(const QDBusMessage&)> answered);

}  // namespace talvern::platform
