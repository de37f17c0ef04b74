#include "platform/bus/message_release.h"

#include <QDBusConnectionInterface>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <memory>

namespace talvern::platform {

void ReleaseOnConnectionThread(QObject* context, const QDBusConnection& connection, const QDBusMessage& message) {
  // The connection's bus service object lives on the connection's thread.
  QDBusConnectionInterface* busThreadObject = connection.interface();
  if (!context || !busThreadObject || busThreadObject->thread() == context->thread()) return;
  // First back through our own queue: the delivery event holds its copy of the message until the
  // handler has returned, and it must not be the last one.
  QMetaObject::invokeMethod(
      context,
      [held = std::make_unique<QDBusMessage>(message), target = QPointer<QObject>(busThreadObject)]() mutable {
        if (!target) return;
        // Freed in the call itself: the queued call's functor may be destroyed on either thread.
        QMetaObject::invokeMethod(target.data(), [last = std::move(held)]() mutable { last.reset(); },
                                  Qt::QueuedConnection);
      },
      Qt::QueuedConnection);
}

}  // namespace talvern::platform
