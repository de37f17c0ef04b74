/*
 * Sends one method call to the bus daemon itself, with one string argument, and returns at once.
 * The reply reaches a watcher owned by context; its finished signal, connected with context as
 * receiver, runs the callback on context's thread and then schedules the watcher's deletion.
 */
#include "platform/bus/bus_question.h"

#include <QDBusPendingCallWatcher>
#include <QObject>

namespace talvern::platform {

void AskBus(QObject* context, const QDBusConnection& connection, const char* method, const QString& name,
            std::function<void(const QDBusMessage&)> answered) {
  QDBusMessage question = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
                                                         QStringLiteral("/org/freedesktop/DBus"),
                                                         QStringLiteral("org.freedesktop.DBus"), method);
  question << name;
  // Owned by context, so a pending question is deleted along with context and its callback never
  // runs.
  auto* watcher = new QDBusPendingCallWatcher(connection.asyncCall(question), context);
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, context,
                   [watcher, answered = std::move(answered)] {
                     if (answered) answered(watcher->reply());
                     watcher->deleteLater();
                   });
}

}  // namespace talvern::platform
