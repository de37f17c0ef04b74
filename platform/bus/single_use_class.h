#pragma once
// A class served on the bus as a single-use class factory: the process owns the class's name until
// one object is created, then lets the name go so that the next client's call starts a process of
// its own (through the service file). The object keeps the process alive until it is released or
// its client leaves the bus; only that client may release it.
#include <QDBusConnection>
#include <QDBusMessage>
#include <QList>
#include <QDBusVirtualObject>
#include <QString>
#include <functional>
#include <memory>
#include <string>

#include "platform/com/guid.h"

class QDBusServiceWatcher;

namespace talvern::platform {

struct SingleUseClass {
  std::string progId;       // also the bus name and the interface of the class object
  CLSID clsid;
  std::string description;  // default value of the ProgID and CLSID keys
  std::string startSwitch;  // appended to the program path to start it for a client, e.g. "/Automation"
  QString createMethod;     // the class object's method that makes the object
  QString objectPath;       // where the made object lives
};

// The bus's service file that starts the program for the class.
std::string ClassServiceFile(const std::string& progId);
// The class's entries in HKEY_CLASSES_ROOT and its service file; true when all were written.
bool RegisterSingleUseClass(const SingleUseClass& cls, const std::string& exePath);
// Removes both; entries already missing count as removed.
bool UnregisterSingleUseClass(const SingleUseClass& cls);

class CSingleUseClassServer : public QDBusVirtualObject {
 public:
  // `create` runs when a client makes the object, `release` when that client lets it go or leaves
  // the bus.
  CSingleUseClassServer(SingleUseClass cls, std::function<void()> create, std::function<void()> release);
  ~CSingleUseClassServer() override;

  // Takes the class's name on the bus; false when it is taken or there is no bus.
  bool RegisterClassObject();
  bool HasObject() const { return hasObject_; }

  QString introspect(const QString& path) const override;
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override;

 private:
  bool Handle(const QDBusMessage& message, const QDBusConnection& connection);
  void ReleaseObject();

  SingleUseClass class_;
  std::function<void()> create_;
  std::function<void()> release_;
  QString connectionName_;
  QDBusConnection connection_;
  QString client_;  // unique bus name of the client that made the object
  std::unique_ptr<QDBusServiceWatcher> clientWatcher_;
  bool hasObject_ = false;
  // Making the object may open a modal box whose event loop delivers the client's Release or its
  // departure: the object is let go only once it is made, and those Release calls answered then.
  bool making_ = false;
  bool releaseWaiting_ = false;
  QList<QDBusMessage> waitingReleaseReplies_;
};

}  // namespace talvern::platform
