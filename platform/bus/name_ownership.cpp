/*
 * Puts into words why a bus name is not owned: the bus is unreachable, the name has no owner (with
 * the refusal text when one was given), or someone else owns it, named by process id or, when the
 * bus gives no pid, by the owner's connection name.
 */
#include "platform/bus/name_ownership.h"

#include <QDBusConnectionInterface>
#include <QDBusError>

namespace talvern::platform {

std::string WhyNameNotOwned(const QDBusConnection& connection, const QString& name, const QString& refusal) {
  if (!connection.isConnected())
    return "the bus cannot be reached (" + connection.lastError().message().toStdString() + ")";
  QDBusConnectionInterface* bus = connection.interface();
  const QDBusReply<QString> owner = bus->serviceOwner(name);
  if (!owner.isValid() || owner.value().isEmpty())
    return refusal.isEmpty() ? std::string("the bus refused it") : "the bus refused it (" + refusal.toStdString() + ")";
  const QDBusReply<uint> pid = bus->servicePid(owner.value());
  if (pid.isValid()) return "it is owned by process " + std::to_string(pid.value());
  return "it is owned by the connection " + owner.value().toStdString();
}

}  // namespace talvern::platform
