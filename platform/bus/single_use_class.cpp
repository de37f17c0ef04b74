#include "platform/bus/single_use_class.h"

#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusServiceWatcher>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "platform/bus/bus_question.h"
#include "platform/bus/message_release.h"
#include "platform/bus/service_file.h"
#include "platform/registry/registry.h"

namespace talvern::platform {

namespace {

constexpr char kClassObjectPath[] = "/";

QDBusConnection::BusType BusType() {
  // The same setting as the server's classes, so that all of the system's classes share one bus.
  const char* which = std::getenv("TALVERN_OPC_BUS");
  return which && std::strcmp(which, "system") == 0 ? QDBusConnection::SystemBus : QDBusConnection::SessionBus;
}

bool SetDefault(const std::string& path, const std::string& text) {
  ScopedKey key;
  if (RegCreateKeyEx(HKEY_CLASSES_ROOT, path, "", KEY_ALL_ACCESS, key.out(), nullptr) != ERROR_SUCCESS) return false;
  return RegSetString(key.get(), "", text, true) == ERROR_SUCCESS;
}

bool Delete(const std::string& path) {
  const LSTATUS status = RegDeleteTree(HKEY_CLASSES_ROOT, path);
  return status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND;
}


}  // namespace

std::string ClassServiceFile(const std::string& progId) { return BusServiceFile(progId); }

bool RegisterSingleUseClass(const SingleUseClass& cls, const std::string& exePath) {
  const std::string clsid = FormatGuid(cls.clsid);
  const std::string classKey = "CLSID\\" + clsid;
  bool ok = SetDefault(cls.progId, cls.description);
  ok &= SetDefault(cls.progId + "\\CLSID", clsid);
  ok &= SetDefault(classKey, cls.description);
  ok &= SetDefault(classKey + "\\ProgID", cls.progId);
  ok &= SetDefault(classKey + "\\LocalServer32", exePath + " " + cls.startSwitch);
  return WriteBusServiceFile(cls.progId, exePath, cls.startSwitch) && ok;
}

bool UnregisterSingleUseClass(const SingleUseClass& cls) {
  bool ok = Delete(cls.progId);
  ok &= Delete("CLSID\\" + FormatGuid(cls.clsid));
  return RemoveBusServiceFile(cls.progId) && ok;
}

CSingleUseClassServer::CSingleUseClassServer(SingleUseClass cls, std::function<void()> create,
                                             std::function<void()> release)
    : class_(std::move(cls)),
      create_(std::move(create)),
      release_(std::move(release)),
      connectionName_(QString::fromStdString(class_.progId) + "-class"),
      connection_(QString()) {}

CSingleUseClassServer::~CSingleUseClassServer() {
  clientWatcher_.reset();
  if (connection_.isConnected()) {
    connection_.unregisterObject(kClassObjectPath, QDBusConnection::UnregisterTree);
    QDBusConnection::disconnectFromBus(connectionName_);
  }
}

bool CSingleUseClassServer::RegisterClassObject() {
  connection_ = QDBusConnection::connectToBus(BusType(), connectionName_);
  if (!connection_.isConnected()) return false;
  if (!connection_.registerVirtualObject(kClassObjectPath, this, QDBusConnection::SubPath)) return false;
  const auto reply = connection_.interface()->registerService(QString::fromStdString(class_.progId),
                                                              QDBusConnectionInterface::DontQueueService,
                                                              QDBusConnectionInterface::DontAllowReplacement);
  return reply.isValid() && reply.value() == QDBusConnectionInterface::ServiceRegistered;
}

QString CSingleUseClassServer::introspect(const QString&) const {
  return QStringLiteral(R"(<interface name="%1">
    <method name="%2"><arg name="object" type="o" direction="out"/></method>
    <method name="Release"/>
  </interface>
)")
      .arg(QString::fromStdString(class_.progId), class_.createMethod);
}

void CSingleUseClassServer::ReleaseObject() {
  if (!hasObject_) return;
  if (making_) {
    releaseWaiting_ = true;  // what is being made must not be destroyed under it
    return;
  }
  hasObject_ = false;
  releaseWaiting_ = false;
  // Deleted later: the watcher may be the one reporting the client's departure.
  if (clientWatcher_) clientWatcher_.release()->deleteLater();
  for (const QDBusMessage& reply : std::exchange(waitingReleaseReplies_, {})) {
    connection_.send(reply);
    ReleaseOnConnectionThread(this, connection_, reply);  // a reply holds the call it answers
  }
  release_();
}

bool CSingleUseClassServer::handleMessage(const QDBusMessage& message, const QDBusConnection& connection) {
  const bool handled = Handle(message, connection);
  // Let go only once handled: making the object may run an event loop (a modal box), which would
  // run the release's first step, queued on this thread, before this handler returns, and leave
  // the delivery's own copy of the call the last one, freed on this thread.
  ReleaseOnConnectionThread(this, connection_, message);
  return handled;
}

bool CSingleUseClassServer::Handle(const QDBusMessage& message, const QDBusConnection& connection) {
  const QString interface = QString::fromStdString(class_.progId);
  if (message.type() != QDBusMessage::MethodCallMessage || message.interface() != interface) return false;
  if (message.member() == class_.createMethod) {
    if (hasObject_) {
      connection.send(message.createErrorReply(interface + ".Error.InUse",
                                               "This process serves one object; create another through the bus name."));
      return true;
    }
    hasObject_ = true;
    client_ = message.service();
    // A client that leaves the bus without releasing would otherwise keep the process forever.
    clientWatcher_ = std::make_unique<QDBusServiceWatcher>(message.service(), connection_,
                                                           QDBusServiceWatcher::WatchForUnregistration);
    QObject::connect(clientWatcher_.get(), &QDBusServiceWatcher::serviceUnregistered, [this] { ReleaseObject(); });
    making_ = true;
    create_();
    making_ = false;
    connection.send(message.createReply(QVariant::fromValue(QDBusObjectPath(class_.objectPath))));
    // Neither of the two below is waited for: the call is still held here, and a large one keeps
    // the connection from being read until it is let go.
    // Single use: the next client's call starts a new process.
    AskBus(this, connection_, "ReleaseName", interface, {});
    if (releaseWaiting_) {
      ReleaseObject();
      return true;
    }
    // A client that left before its departure was watched is gone all the same. Unique names are
    // never given again: a "no" is about this client whenever it comes.
    AskBus(this, connection_, "NameHasOwner", client_, [this, client = client_](const QDBusMessage& answer) {
      if (answer.type() == QDBusMessage::ReplyMessage && !answer.arguments().value(0).toBool() && client == client_)
        ReleaseObject();
    });
    return true;
  }
  if (message.member() == QLatin1String("Release")) {
    // Any peer on the bus can call us: only the object's own client may end it.
    if (hasObject_ && message.service() != client_) {
      connection.send(message.createErrorReply(QDBusError::AccessDenied,
                                               "Only the client that created the object may release it."));
      return true;
    }
    if (making_ && hasObject_) {
      waitingReleaseReplies_.append(message.createReply());  // answered when the object is let go
    } else {
      connection.send(message.createReply());
    }
    ReleaseObject();
    return true;
  }
  return false;
}

}  // namespace talvern::platform
