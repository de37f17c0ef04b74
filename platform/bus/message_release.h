#pragma once
// libdbus stops reading a connection while the messages it has received and not yet freed pass its
// limit (63 MB), and reads again once freeing one brings them below it. QtDBus can take up reading
// only on the connection's own thread: a large call freed on the thread of a bus object that lives
// elsewhere leaves the connection deaf to every later call. Bus objects on threads of their own
// therefore let their incoming messages go on the connection's thread.
#include <QDBusConnection>
#include <QDBusMessage>

class QObject;

namespace talvern::platform {

// Called on `context`'s thread once the bus object is done with the message (in its handleMessage,
// or later for a call it held), with no other copy kept: the message's last reference is released
// on the connection's thread, after the delivery that carries it has ended.
void ReleaseOnConnectionThread(QObject* context, const QDBusConnection& connection, const QDBusMessage& message);

}  // namespace talvern::platform
