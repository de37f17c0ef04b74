#include "server/automation/automation_bus.h"

#include <unistd.h>

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusServiceWatcher>
#include <QDBusVirtualObject>
#include <QHash>
#include <QThread>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <vector>

#include "kits/opcserver/bus/opc_bus.h"
#include "platform/bus/bus_question.h"
#include "platform/bus/caller_user_lookup.h"
#include "platform/bus/message_release.h"
#include "platform/bus/name_ownership.h"
#include "server/automation/ta_config_opcx.h"
#include "server/core/opc_server_core.h"

namespace talvern::server {

using opcbus::BusValue;
using platform::E_ACCESSDENIED;
using platform::E_FAIL;
using platform::E_INVALIDARG;

namespace {

std::atomic<int> connectionSerial{0};

// One method of ITAConfigOPCX: its arguments ("name:type" pairs) and what it does. A handler reads
// its arguments, fills `out` and returns the result.
using Args = QList<QVariant>;
using Handler = std::function<AutomationResult(CTAConfigOPCX&, const Args&, Args&)>;
struct Method {
  const char* name;
  std::vector<std::pair<const char*, const char*>> in;
  std::vector<std::pair<const char*, const char*>> out;
  Handler run;
};

std::string Bytes(const QVariant& v) { return v.toString().toStdString(); }

Method GetInt(const char* name, std::int32_t (CTAConfigOPCX::*get)() const) {
  return {name, {}, {{"value", "i"}}, [get](CTAConfigOPCX& o, const Args&, Args& out) {
            out << QVariant::fromValue(static_cast<qint32>((o.*get)()));
            return AutomationResult{};
          }};
}
Method PutInt(const char* name, void (CTAConfigOPCX::*put)(std::int32_t)) {
  return {name, {{"value", "i"}}, {}, [put](CTAConfigOPCX& o, const Args& in, Args&) {
            (o.*put)(in[0].toInt());
            return AutomationResult{};
          }};
}
Method GetText(const char* name, std::string (CTAConfigOPCX::*get)() const) {
  return {name, {}, {{"value", "s"}}, [get](CTAConfigOPCX& o, const Args&, Args& out) {
            out << QVariant::fromValue(QString::fromStdString((o.*get)()));
            return AutomationResult{};
          }};
}
Method PutText(const char* name, AutomationResult (CTAConfigOPCX::*put)(const std::string&)) {
  return {name, {{"value", "s"}}, {}, [put](CTAConfigOPCX& o, const Args& in, Args&) {
            return (o.*put)(Bytes(in[0]));
          }};
}
Method NoEffect(const char* name, std::vector<std::pair<const char*, const char*>> in) {
  return {name, std::move(in), {}, [](CTAConfigOPCX&, const Args&, Args&) { return AutomationResult{}; }};
}

// The interface's methods in the order of the original dual interface.
const std::vector<Method>& Methods() {
  static const std::vector<Method> methods = [] {
    using O = CTAConfigOPCX;
    std::vector<Method> m;
    m.push_back(GetText("TestText", &O::TestText));
    m.push_back(GetInt("get_ResponseCode", &O::ResponseCode));
    m.push_back(PutInt("put_ResponseCode", &O::SetResponseCode));
    m.push_back(GetInt("get_ItemReserved1", &O::ItemReserved1));
    m.push_back(PutInt("put_ItemReserved1", &O::SetItemReserved1));
    m.push_back(GetText("get_Request", &O::Request));
    m.push_back(PutText("put_Request", &O::SetRequest));
    m.push_back(GetInt("get_ItemReserved2", &O::ItemReserved2));
    m.push_back(PutInt("put_ItemReserved2", &O::SetItemReserved2));
    m.push_back(GetInt("get_OnCall", &O::OnCall));
    m.push_back(PutInt("put_OnCall", &O::SetOnCall));
    m.push_back(GetInt("get_DeviceType", &O::DeviceType));
    m.push_back(PutInt("put_DeviceType", &O::SetDeviceType));
    m.push_back(GetInt("get_ItemReserved3", &O::ItemReserved3));
    m.push_back(PutInt("put_ItemReserved3", &O::SetItemReserved3));
    m.push_back(GetInt("get_ItemReserved4", &O::ItemReserved4));
    m.push_back(PutInt("put_ItemReserved4", &O::SetItemReserved4));
    m.push_back({"get_Value", {}, {{"value", "(qv)"}}, [](O& o, const Args&, Args& out) {
                   out << QVariant::fromValue(opcbus::ToBus(o.Value()));
                   return AutomationResult{};
                 }});
    m.push_back({"put_Value", {{"value", "(qv)"}}, {}, [](O& o, const Args& in, Args&) {
                   BusValue b = qdbus_cast<BusValue>(in[0]);
                   VARIANT v;
                   if (!opcbus::FromBus(b, &v))
                     return AutomationResult{E_INVALIDARG, "Value: the value does not fit its type " +
                                                               std::to_string(b.vt)};
                   o.SetValue(v);
                   return AutomationResult{};
                 }});
    m.push_back(GetText("get_ItemName", &O::ItemName));
    m.push_back(PutText("put_ItemName", &O::SetItemName));
    m.push_back(GetText("get_DeviceName", &O::DeviceName));
    m.push_back(PutText("put_DeviceName", &O::SetDeviceName));
    m.push_back({"get_CommDeviceName", {{"index", "i"}}, {{"value", "s"}}, [](O& o, const Args&, Args& out) {
                   out << QVariant::fromValue(QString::fromStdString(o.CommDeviceName()));
                   return AutomationResult{};
                 }});
    m.push_back({"put_CommDeviceName", {{"index", "i"}, {"value", "s"}}, {},
                 [](O& o, const Args& in, Args&) { return o.SetCommDeviceName(Bytes(in[1])); }});
    m.push_back({"TagOperation", {{"code", "i"}}, {},
                 [](O& o, const Args& in, Args&) { return o.TagOperation(in[0].toInt()); }});
    m.push_back(NoEffect("Reserved27", {{"argument", "i"}}));
    m.push_back({"DeviceOperation", {{"code", "i"}}, {},
                 [](O& o, const Args& in, Args&) { return o.DeviceOperation(in[0].toInt()); }});
    m.push_back(GetText("get_Serial", &O::Serial));
    m.push_back(PutText("put_Serial", &O::SetSerial));
    m.push_back(GetText("get_Locator", &O::Locator));
    m.push_back(PutText("put_Locator", &O::SetLocator));
    m.push_back(GetInt("get_DeviceReserved", &O::DeviceReserved));
    m.push_back(PutInt("put_DeviceReserved", &O::SetDeviceReserved));
    m.push_back(GetInt("get_CommDevice", &O::CommDevice));
    m.push_back(PutInt("put_CommDevice", &O::SetCommDevice));
    m.push_back(GetInt("get_ReadInterval", &O::ReadInterval));
    m.push_back(PutInt("put_ReadInterval", &O::SetReadInterval));
    m.push_back(GetInt("get_HostResolveTimeout", &O::HostResolveTimeout));
    m.push_back(PutInt("put_HostResolveTimeout", &O::SetHostResolveTimeout));
    m.push_back(GetInt("get_InitializeWaitTime", &O::InitializeWaitTime));
    m.push_back(PutInt("put_InitializeWaitTime", &O::SetInitializeWaitTime));
    m.push_back(GetInt("get_ResponseWaitTime", &O::ResponseWaitTime));
    m.push_back(PutInt("put_ResponseWaitTime", &O::SetResponseWaitTime));
    m.push_back(NoEffect("Reserved45", {{"argument1", "i"}, {"argument2", "i"}, {"argument3", "i"}, {"argument4", "i"}}));
    // Quit is answered by the bus object itself: the reply must go out before the loop ends.
    m.push_back({"Quit", {{"guard", "u"}}, {}, nullptr});
    m.push_back({"ClientCount", {}, {{"count", "i"}}, [](O& o, const Args&, Args& out) {
                   out << QVariant::fromValue(static_cast<qint32>(o.ClientCount()));
                   return AutomationResult{};
                 }});
    m.push_back(NoEffect("Reserved48", {{"argument", "i"}}));
    m.push_back(GetText("DisabledText", &O::DisabledText));
    return m;
  }();
  return methods;
}

QString Signature(const std::vector<std::pair<const char*, const char*>>& args) {
  QString s;
  for (const auto& a : args) s += QLatin1String(a.second);
  return s;
}

QString ObjectIntrospection() {
  QString xml = QStringLiteral("  <interface name=\"%1\">\n").arg(kAutomationObjectInterface);
  for (const Method& m : Methods()) {
    xml += QStringLiteral("    <method name=\"%1\">\n").arg(m.name);
    for (const auto& a : m.in)
      xml += QStringLiteral("      <arg name=\"%1\" type=\"%2\" direction=\"in\"/>\n").arg(a.first, a.second);
    for (const auto& a : m.out)
      xml += QStringLiteral("      <arg name=\"%1\" type=\"%2\" direction=\"out\"/>\n").arg(a.first, a.second);
    xml += QStringLiteral("    </method>\n");
  }
  return xml + QStringLiteral("  </interface>\n");
}

QString FactoryIntrospection() {
  return QStringLiteral(
             "  <interface name=\"%1\">\n"
             "    <method name=\"CreateObject\">\n"
             "      <arg name=\"object\" type=\"o\" direction=\"out\"/>\n"
             "    </method>\n"
             "    <method name=\"ReleaseObject\">\n"
             "      <arg name=\"object\" type=\"o\" direction=\"in\"/>\n"
             "    </method>\n"
             "  </interface>\n")
      .arg(kAutomationFactoryInterface);
}

}  // namespace

// Lives on the automation thread; every member runs there.
class AutomationBusObject : public QDBusVirtualObject {
 public:
  AutomationBusObject(COPCServerCore& core, std::uint32_t quitGuard, std::function<void()> postQuit)
      : core_(core),
        quitGuard_(quitGuard),
        postQuit_(std::move(postQuit)),
        connection_(QString()),
        callerUsers_(this, [this](const QString& caller, const platform::CallerUser& user,
                                  std::deque<QDBusMessage> calls) { AnswerKeptCalls(caller, user, calls); }) {}

  bool Open(std::string* why);
  void Close();
  std::string WhyNotOwned(const QString& busName) const { return platform::WhyNameNotOwned(connection_, busName); }

  // Any thread: calls are served from now on, or (stopping) refused from now on.
  void OpenGate(bool stopping);

  // Qt may ask for this on its own dispatch thread.
  QString introspect(const QString& path) const override {
    std::lock_guard lock(objectsMutex_);
    if (path == QLatin1String(kAutomationFactoryPath)) {
      QString xml = FactoryIntrospection();
      for (const auto& entry : objects_)
        xml += QStringLiteral("  <node name=\"%1\"/>\n").arg(entry.first.section('/', -1));
      return xml;
    }
    return objects_.count(path) ? ObjectIntrospection() : QString();
  }
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override;
  std::size_t KnownCallers() const { return static_cast<std::size_t>(allowed_.size()); }

 private:
  struct Entry {
    QString owner;
    std::unique_ptr<CTAConfigOPCX> object;
  };

  // Holds a call until the server is ready; false when it is ending instead.
  bool WaitForGate();
  // Declines (false) a call that is not this object's to answer; answers or keeps the others.
  bool Handle(const QDBusMessage& m);
  // Answers a call now when its caller's access is known, else keeps it until the bus has told
  // the caller's user.
  void Serve(const QDBusMessage& m);
  // Answers one call and lets the message go on its connection's thread.
  void Answer(const QDBusMessage& m, bool allowed);
  // The kept calls of `caller`, in the order they came, with what the bus told of its user.
  void AnswerKeptCalls(const QString& caller, const platform::CallerUser& user, const std::deque<QDBusMessage>& calls);
  void Fail(const QDBusMessage& m, HRESULT hr, const std::string& what) {
    connection_.send(m.createErrorReply(QLatin1String(kAutomationErrorName),
                                        opcbus::ErrorText(hr, QString::fromStdString(what))));
  }
  void HandleFactory(const QDBusMessage& m);
  void HandleObject(const QDBusMessage& m, Entry& entry);
  // A caller left the bus: its objects and its remembered access go.
  void DropCaller(const QString& caller);

  COPCServerCore& core_;
  std::uint32_t quitGuard_;
  std::function<void()> postQuit_;
  QDBusConnection connection_;
  // The calls of callers whose access is not known yet.
  platform::CallerUserLookup callerUsers_;
  QDBusServiceWatcher* watcher_ = nullptr;
  // By object path. Changed on the automation thread only, under objectsMutex_, which also guards
  // reads from other threads.
  std::map<QString, Entry> objects_;
  mutable std::mutex objectsMutex_;
  QHash<QString, bool> allowed_;      // by sender, while it is on the bus
  quint64 nextObject_ = 1;
  // Closed until the configuration is loaded and the polling threads run. ready_ and stopping_ are
  // set by the application's thread and waited for here, both under gateMutex_.
  std::mutex gateMutex_;
  std::condition_variable gateOpened_;
  bool ready_ = false;
  bool stopping_ = false;
};

bool AutomationBusObject::Open(std::string* why) {
  const QString connName = QStringLiteral("talvern-automation-%1").arg(++connectionSerial);
  connection_ = QDBusConnection::connectToBus(opcbus::KitBusType(), connName);
  if (!connection_.isConnected()) {
    *why = platform::WhyNameNotOwned(connection_, kAutomationBusName);
    QDBusConnection::disconnectFromBus(connName);
    connection_ = QDBusConnection(QString());
    return false;
  }
  if (!callerUsers_.Open(opcbus::KitBusType(), connName + "-lookup")) {
    *why = "the bus cannot be reached for its callers' users";
    Close();
    return false;
  }
  if (!connection_.registerVirtualObject(kAutomationFactoryPath, this, QDBusConnection::SubPath)) {
    *why = "its objects cannot be served";
    Close();
    return false;
  }
  const auto reply = connection_.interface()->registerService(
      kAutomationBusName, QDBusConnectionInterface::DontQueueService, QDBusConnectionInterface::DontAllowReplacement);
  if (!reply.isValid() || reply.value() != QDBusConnectionInterface::ServiceRegistered) {
    *why = platform::WhyNameNotOwned(connection_, kAutomationBusName, reply.error().message());
    Close();
    return false;
  }
  watcher_ = new QDBusServiceWatcher(this);
  watcher_->setConnection(connection_);
  watcher_->setWatchMode(QDBusServiceWatcher::WatchForUnregistration);
  QObject::connect(watcher_, &QDBusServiceWatcher::serviceUnregistered, this,
                   [this](const QString& name) { DropCaller(name); });
  return true;
}

void AutomationBusObject::Close() {
  for (const QDBusMessage& m : callerUsers_.Close()) Fail(m, E_FAIL, "the server is ending");
  {
    std::lock_guard lock(objectsMutex_);
    objects_.clear();
  }
  delete watcher_;
  watcher_ = nullptr;
  if (connection_.name().isEmpty()) return;
  connection_.unregisterObject(kAutomationFactoryPath, QDBusConnection::UnregisterTree);
  // A round trip after every reply sent so far (Quit's among them), before the connection goes.
  connection_.interface()->unregisterService(kAutomationBusName);
  const QString name = connection_.name();
  connection_ = QDBusConnection(QString());
  QDBusConnection::disconnectFromBus(name);
}

void AutomationBusObject::OpenGate(bool stopping) {
  {
    std::lock_guard lock(gateMutex_);
    (stopping ? stopping_ : ready_) = true;
  }
  gateOpened_.notify_all();
}

bool AutomationBusObject::WaitForGate() {
  std::unique_lock lock(gateMutex_);
  gateOpened_.wait(lock, [this] { return ready_ || stopping_; });
  return !stopping_;
}

void AutomationBusObject::AnswerKeptCalls(const QString& caller, const platform::CallerUser& user,
                                          const std::deque<QDBusMessage>& calls) {
  if (!user.uid) {
    // Nothing is remembered: a caller that is still there is asked again on its next call.
    for (const QDBusMessage& m : calls) {
      if (user.gone) {
        Answer(m, false);
      } else {
        Fail(m, E_FAIL, "the bus did not tell whose call this is");
        platform::ReleaseOnConnectionThread(this, connection_, m);
      }
    }
    return;
  }
  // Only the server's own user, and then as the OPC interface's security settings say.
  const bool allowed = *user.uid == getuid() && core_.AccountAllowed(platform::UnixAccountName(*user.uid));
  // Kept while the caller stays on the bus, so it is watched from now on. A caller that left
  // before the watch began is not reported by it: asked after the watch, on the watch's
  // connection, and not waited for (see Serve); only an answer that says it has gone drops it.
  allowed_.insert(caller, allowed);
  watcher_->addWatchedService(caller);
  platform::AskBus(this, connection_, "NameHasOwner", caller, [this, caller](const QDBusMessage& answer) {
    if (answer.type() == QDBusMessage::ReplyMessage && !answer.arguments().value(0).toBool()) DropCaller(caller);
  });
  for (const QDBusMessage& m : calls) Answer(m, allowed);
}

void AutomationBusObject::DropCaller(const QString& caller) {
  {
    std::lock_guard lock(objectsMutex_);
    for (auto it = objects_.begin(); it != objects_.end();) {
      if (it->second.owner == caller) it = objects_.erase(it);
      else ++it;
    }
  }
  allowed_.remove(caller);
  // Gone with Close(), after which an answer that the caller has left may still come.
  if (watcher_) watcher_->removeWatchedService(caller);
}

bool AutomationBusObject::handleMessage(const QDBusMessage& m, const QDBusConnection&) {
  // A call handled is let go where it is answered, which for a kept call is later.
  const bool handled = Handle(m);
  if (!handled) platform::ReleaseOnConnectionThread(this, connection_, m);
  return handled;
}

bool AutomationBusObject::Handle(const QDBusMessage& m) {
  if (m.type() != QDBusMessage::MethodCallMessage) return false;
  const QString path = m.path();
  const bool factory = path == QLatin1String(kAutomationFactoryPath);
  if (!factory && !objects_.count(path)) return false;
  const QString wanted = QLatin1String(factory ? kAutomationFactoryInterface : kAutomationObjectInterface);
  if (!m.interface().isEmpty() && m.interface() != wanted) {
    // The bus's standard interfaces (introspection, properties) are answered by Qt.
    if (m.interface().startsWith(QLatin1String("org.freedesktop.DBus."))) return false;
    // Declined, Qt would look for a child object and answer UnknownObject for an object that exists.
    connection_.send(m.createErrorReply(QDBusError::UnknownInterface,
                                        QStringLiteral("no interface %1 at %2").arg(m.interface(), path)));
    platform::ReleaseOnConnectionThread(this, connection_, m);
    return true;
  }
  // A call during the configuration load waits for it: the reply is only later, nothing is lost.
  if (!WaitForGate()) {
    Fail(m, E_FAIL, "the server is ending");
    platform::ReleaseOnConnectionThread(this, connection_, m);
    return true;
  }
  Serve(m);
  return true;
}

void AutomationBusObject::Serve(const QDBusMessage& m) {
  const QString caller = m.service();
  const auto known = allowed_.constFind(caller);
  if (callerUsers_.Waiting(caller) || known == allowed_.constEnd()) {
    // Kept, not waited for: while the connection holds many large calls the answer would come
    // only after the bus library's time-out, and every other caller would wait as long. Later
    // calls of the same caller keep their place behind.
    callerUsers_.Keep(m);
    return;
  }
  Answer(m, *known);
}

void AutomationBusObject::Answer(const QDBusMessage& m, bool allowed) {
  const QString path = m.path();
  auto entry = objects_.find(path);
  if (!allowed) {
    connection_.send(m.createErrorReply(QDBusError::AccessDenied, opcbus::ErrorText(E_ACCESSDENIED, "access denied")));
  } else if (path == QLatin1String(kAutomationFactoryPath)) {
    HandleFactory(m);
  } else if (entry == objects_.end()) {
    // Released while the call waited for its caller's user.
    connection_.send(m.createErrorReply(QDBusError::UnknownObject, QStringLiteral("no object at %1").arg(path)));
  } else if (entry->second.owner != m.service()) {
    // Each object belongs to the connection that made it.
    connection_.send(m.createErrorReply(QDBusError::AccessDenied,
                                        opcbus::ErrorText(E_ACCESSDENIED, "the object belongs to another client")));
  } else {
    HandleObject(m, entry->second);
  }
  platform::ReleaseOnConnectionThread(this, connection_, m);
}

void AutomationBusObject::HandleFactory(const QDBusMessage& m) {
  if (m.member() == QLatin1String("CreateObject") && m.signature().isEmpty()) {
    const QString path = QStringLiteral("%1/%2").arg(kAutomationFactoryPath).arg(nextObject_++);
    {
      std::lock_guard lock(objectsMutex_);
      objects_[path] = {m.service(), std::make_unique<CTAConfigOPCX>(core_, quitGuard_, postQuit_)};
    }
    connection_.send(m.createReply(QVariant::fromValue(QDBusObjectPath(path))));
    return;
  }
  if (m.member() == QLatin1String("ReleaseObject") && m.signature() == QLatin1String("o")) {
    const QString path = qvariant_cast<QDBusObjectPath>(m.arguments().value(0)).path();
    auto it = objects_.find(path);
    if (it == objects_.end() || it->second.owner != m.service()) {
      Fail(m, E_INVALIDARG, "no object " + path.toStdString() + " of this client");
      return;
    }
    {
      std::lock_guard lock(objectsMutex_);
      objects_.erase(it);
    }
    connection_.send(m.createReply());
    return;
  }
  connection_.send(m.createErrorReply(QDBusError::UnknownMethod,
                                      QStringLiteral("no method %1(%2)").arg(m.member(), m.signature())));
}

void AutomationBusObject::HandleObject(const QDBusMessage& m, Entry& entry) {
  for (const Method& method : Methods()) {
    if (m.member() != QLatin1String(method.name)) continue;
    if (m.signature() != Signature(method.in)) {
      connection_.send(m.createErrorReply(
          QDBusError::InvalidSignature,
          opcbus::ErrorText(E_INVALIDARG, QStringLiteral("%1 takes (%2)").arg(method.name, Signature(method.in)))));
      return;
    }
    if (!method.run) {  // Quit: answered first, as the loop may end right after
      connection_.send(m.createReply());
      entry.object->Quit(m.arguments().value(0).toUInt());
      return;
    }
    Args out;
    const AutomationResult result = method.run(*entry.object, m.arguments(), out);
    if (!result.Ok()) {
      Fail(m, result.hr, result.message);
      return;
    }
    connection_.send(m.createReply(out));
    return;
  }
  connection_.send(m.createErrorReply(QDBusError::UnknownMethod, QStringLiteral("no method %1").arg(m.member())));
}

// ---------------------------------------------------------------------------------------------

AutomationBus::AutomationBus(COPCServerCore& core, std::uint32_t quitGuard, std::function<void()> postQuit)
    : core_(core), quitGuard_(quitGuard), postQuit_(std::move(postQuit)) {}

AutomationBus::~AutomationBus() { Stop(); }

bool AutomationBus::Start(std::string* why) {
  if (thread_) return object_ != nullptr;
  opcbus::RegisterBusTypes();
  thread_ = new QThread();
  thread_->setObjectName(QStringLiteral("automation"));
  thread_->start();
  object_ = new AutomationBusObject(core_, quitGuard_, postQuit_);
  object_->moveToThread(thread_);
  bool opened = false;
  std::string reason;
  AutomationBusObject* object = object_;
  QMetaObject::invokeMethod(
      object, [object, &opened, &reason] { opened = object->Open(&reason); }, Qt::BlockingQueuedConnection);
  if (!opened) Stop();
  if (why) *why = reason;
  return opened;
}

void AutomationBus::SetReady() {
  if (object_) object_->OpenGate(false);
}

std::string AutomationBus::WhyNotOwned(const std::string& busName) {
  std::string why = "the bus cannot be reached";
  if (AutomationBusObject* object = object_) {
    const QString name = QString::fromStdString(busName);
    QMetaObject::invokeMethod(
        object, [object, &why, &name] { why = object->WhyNotOwned(name); }, Qt::BlockingQueuedConnection);
  }
  return why;
}

std::size_t AutomationBus::KnownCallers() {
  std::size_t known = 0;
  if (AutomationBusObject* object = object_)
    QMetaObject::invokeMethod(object, [object, &known] { known = object->KnownCallers(); }, Qt::BlockingQueuedConnection);
  return known;
}

void AutomationBus::Stop() {
  if (!thread_) return;
  if (object_) {
    AutomationBusObject* object = object_;
    object->OpenGate(true);  // a call held for the load would keep the thread from closing
    QMetaObject::invokeMethod(object, [object] { object->Close(); }, Qt::BlockingQueuedConnection);
  }
  thread_->quit();
  thread_->wait();
  delete object_;
  object_ = nullptr;
  delete thread_;
  thread_ = nullptr;
}

}  // namespace talvern::server
