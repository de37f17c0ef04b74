#pragma once
// Receives a connection's signals from the server on the kit thread.
#include <QDBusMessage>
#include <QObject>
#include <functional>

namespace talvern::opcclient {

class ClientReceiver : public QObject {
  Q_OBJECT
 public:
  std::function<void(const QDBusMessage&)> onDataChange;
  std::function<void(const QDBusMessage&)> onDataChangePacked;
  std::function<void()> onShutdown;

 public slots:
  void dataChange(const QDBusMessage& m) {
    if (onDataChange) onDataChange(m);
  }
  void dataChangePacked(const QDBusMessage& m) {
    if (onDataChangePacked) onDataChangePacked(m);
  }
  void shutdownRequest(const QDBusMessage&) {
    if (onShutdown) onShutdown();
  }
};

}  // namespace talvern::opcclient
