/*
 * Serves the OPC bus interface as a virtual D-Bus object for the server kit. Open makes a private
 * named connection, registers the object and claims the well-known name. Incoming calls go from
 * handleMessage, which queues them while the kit holds calls, to Serve, which parks them until the
 * caller's account is known, and then to Answer, which checks permission and signature before
 * dispatching to an On handler. Clients are created by Connect or AddGroup and dropped when their
 * bus name vanishes. Each client's groups share per-key timers whose ticks send DataChange or
 * DataChangePacked signals to the owning client only.
 */
#include "kits/opcserver/bus_server.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusServiceWatcher>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <optional>

#include "kits/opcserver/bus/opc_bus.h"
#include "kits/opcserver/group_rules.h"
#include "platform/bus/bus_question.h"
#include "platform/bus/message_release.h"
#include "platform/com/text_encoding.h"

namespace talvern::opc {

using namespace talvern::opcbus;
using namespace talvern::platform;

namespace {

// Returned by introspect. The argument types here must stay in step with the signature table in
// Answer and the handler table in HandlerFor, or clients will see methods that are refused.
constexpr const char* kIntrospection = R"xml(  <interface name="org.talvern.OPC.Server1">
    <method name="Connect"/>
    <method name="Disconnect"/>
    <method name="GetStatus">
      <arg name="vendor" type="s" direction="out"/>
      <arg name="start_time" type="t" direction="out"/>
      <arg name="current_time" type="t" direction="out"/>
      <arg name="server_state" type="u" direction="out"/>
    </method>
    <method name="ListItems">
      <arg name="items" type="as" direction="out"/>
    </method>
    <method name="Browse">
      <arg name="branch" type="s" direction="in"/>
      <arg name="branches" type="as" direction="out"/>
      <arg name="items" type="as" direction="out"/>
    </method>
    <method name="Read">
      <arg name="items" type="as" direction="in"/>
      <arg name="states" type="a((qv)uti)" direction="out"/>
    </method>
    <method name="Write">
      <arg name="item" type="s" direction="in"/>
      <arg name="value" type="(qv)" direction="in"/>
      <arg name="error" type="i" direction="out"/>
    </method>
    <method name="AddGroup">
      <arg name="name" type="s" direction="in"/>
      <arg name="requested_rate" type="u" direction="in"/>
      <arg name="deadband" type="d" direction="in"/>
      <arg name="group" type="u" direction="out"/>
      <arg name="granted_rate" type="u" direction="out"/>
    </method>
    <method name="RemoveGroup">
      <arg name="group" type="u" direction="in"/>
    </method>
    <method name="AddItems">
      <arg name="group" type="u" direction="in"/>
      <arg name="items" type="a(su)" direction="in"/>
      <arg name="results" type="a(iu)" direction="out"/>
    </method>
    <method name="RemoveItems">
      <arg name="group" type="u" direction="in"/>
      <arg name="server_handles" type="au" direction="in"/>
      <arg name="errors" type="ai" direction="out"/>
    </method>
    <method name="PackChanges">
      <arg name="group" type="u" direction="in"/>
      <arg name="packed" type="b" direction="in"/>
    </method>
    <signal name="DataChange">
      <arg name="group" type="u"/>
      <arg name="items" type="a(u(qv)ut)"/>
    </signal>
    <signal name="DataChangePacked">
      <arg name="group" type="u"/>
      <arg name="items" type="ay"/>
    </signal>
    <signal name="Event">
      <arg name="event_type" type="u"/>
      <arg name="category" type="u"/>
      <arg name="severity" type="u"/>
      <arg name="source" type="s"/>
      <arg name="message" type="s"/>
      <arg name="time" type="t"/>
      <arg name="condition" type="s"/>
      <arg name="sub_condition" type="s"/>
      <arg name="new_state" type="u"/>
    </signal>
    <signal name="ShutdownRequest">
      <arg name="reason" type="s"/>
    </signal>
  </interface>
)xml";

// Gives each Open a distinct connection name; connectToBus with a name already in use returns that
// existing connection instead of a new one.
std::atomic<int> connectionSerial{0};

// Names on the bus are UTF-8 text; a tag name is 8-bit text that may hold Latin-1 bytes. Both ways
// follow the platform's rule for 8-bit text: valid UTF-8 stays, any other byte is its Latin-1
// character.
QString BusName(const std::string& name) { return QString::fromStdString(BytesToBstr(name)); }

// The 8-bit names a bus name may stand for: its UTF-8 bytes, and, when that differs, each
// character as one Latin-1 byte (only when that form converts back to the same bus name).
std::vector<std::string> TagNamesFor(const QString& busName) {
  // Example: for a bus name holding "é", the UTF-8 candidate is its two bytes and the Latin-1
  // candidate is one byte. Pure ASCII gives the same bytes both ways, so only one candidate
  // results.
  std::vector<std::string> names{busName.toStdString()};
  const std::string latin1 = Utf8ToLatin1(names.front());
  // The round-trip test keeps only Latin-1 forms that really stand for this bus name.
  if (latin1 != names.front() && BytesToBstr(latin1) == names.front()) names.push_back(latin1);
  return names;
}

}  // namespace

// A base rate of 0 is raised to 1 ms so the rate and phase arithmetic never uses zero. connection_
// starts unnamed, which Close reads as "not open".
BusServer::BusServer(ServerKit& kit, unsigned baseRateMs)
    : kit_(kit),
      baseRate_(baseRateMs ? baseRateMs : 1),
      connection_(QString()),
      callerUsers_(this, [this](const QString& sender, const CallerUser& user, std::deque<QDBusMessage> calls) {
        // Runs once the caller lookup has finished for a sender, with every call parked for that
        // sender.
        AnswerAwaitingAccount(sender, user, calls);
      }) {}

BusServer::~BusServer() { Close(); }

// Steps run in order: connect, open the lookup connection, register the object, then claim the
// name. Any failure after the connect goes through Close, which relies on connection_ already
// holding the new name.
bool BusServer::Open(const QString& busName) {
  const QString connName = QStringLiteral("talvern-opc-server-%1").arg(++connectionSerial);
  connection_ = QDBusConnection::connectToBus(KitBusType(), connName);
  if (!connection_.isConnected()) {
    // A named connection that failed to connect still occupies its name until it is disconnected.
    QDBusConnection::disconnectFromBus(connName);
    return false;
  }
  if (!callerUsers_.Open(KitBusType(), connName + "-lookup") ||
      !connection_.registerVirtualObject(kObjectPath, this, QDBusConnection::SingleNode)) {
    Close();
    return false;
  }
  // DontQueueService and DontAllowReplacement make a second server under the same name fail at
  // once instead of waiting in the queue or taking the name over.
  const auto reply = connection_.interface()->registerService(
      busName, QDBusConnectionInterface::DontQueueService, QDBusConnectionInterface::DontAllowReplacement);
  if (!reply.isValid() || reply.value() != QDBusConnectionInterface::ServiceRegistered) {
    Close();
    return false;
  }
  busName_ = busName;
  // The watcher is created only after full success, and clients are added to it one by one in
  // EnsureClient. Unregistration of a client's unique name means its process left the bus.
  watcher_ = new QDBusServiceWatcher(this);
  watcher_->setConnection(connection_);
  watcher_->setWatchMode(QDBusServiceWatcher::WatchForUnregistration);
  QObject::connect(watcher_, &QDBusServiceWatcher::serviceUnregistered, this,
                   [this](const QString& name) { DropClient(name); });
  kit_.Trace("Server started as " + busName.toStdString());
  return true;
}

// Returns at once when never opened or already closed, so Close runs twice without harm. Held and
// parked calls are answered first, then clients are dropped, which fires the removal and
// disconnect callbacks. Only then are the object, the name and the connection released.
void BusServer::Close() {
  if (connection_.name().isEmpty()) return;
  // Calls held for a start that will not end are told so, not left to their time-out.
  for (const QDBusMessage& m : held_) Fail(m, E_FAIL, "the server is ending");
  held_.clear();
  for (const QDBusMessage& m : callerUsers_.Close()) Fail(m, E_FAIL, "the server is ending");
  while (!clients_.empty()) {
    // A copy: DropClient erases the entry that holds the key.
    const QString sender = clients_.begin()->first;
    DropClient(sender);
  }
  delete watcher_;
  watcher_ = nullptr;
  connection_.unregisterObject(kObjectPath);
  // busName_ is set only after the name was won, so a failed Open never releases a name it did not
  // own.
  if (!busName_.isEmpty()) connection_.interface()->unregisterService(busName_);
  const QString name = connection_.name();
  // Reset before disconnecting so that connection_.name() is empty from here on, which is what the
  // early return checks.
  connection_ = QDBusConnection(QString());
  QDBusConnection::disconnectFromBus(name);
  busName_.clear();
}

// The same XML is returned whatever path is asked, since the object is registered as a single
// node.
QString BusServer::introspect(const QString&) const { return QString::fromLatin1(kIntrospection); }

void BusServer::Reply(const QDBusMessage& m, const QList<QVariant>& args) {
  connection_.send(m.createReply(args));
}

// Error replies carry kErrorName and the "0x%08x text" message, from which HresultFromError
// recovers the HRESULT.
void BusServer::Fail(const QDBusMessage& m, HRESULT hr, const QString& what) {
  connection_.send(m.createErrorReply(kErrorName, ErrorText(hr, what)));
}

void BusServer::AnswerAwaitingAccount(const QString& sender, const CallerUser& user,
                                      const std::deque<QDBusMessage>& calls) {
  // With no uid and no sign that the caller left, the lookup itself failed.
  if (!user.uid && !user.gone) {
    // The bus did not answer (its time-out or policy, the lookup connection lost): a caller that may well be
    // there and allowed is told so, not refused, and nothing is remembered, so a retry can succeed.
    for (const QDBusMessage& m : calls) {
      Fail(m, E_FAIL, "the bus did not tell whose call this is");
      // Released here because these calls never reach Answer, which releases the others.
      ReleaseOnConnectionThread(this, connection_, m);
    }
    return;
  }
  std::optional<std::string> account;
  // For a caller that has left, no uid arrives and account stays empty, so Answer refuses the
  // call.
  if (user.uid) account = UnixAccountName(*user.uid);
  // No account, no service: the bus tells none for a caller that has left.
  for (const QDBusMessage& m : calls) Answer(m, account && kit_.Allows(*account));
  // Only clients are watched and forgotten when they leave; one-shot callers are asked each time.
  if (account && clients_.count(sender)) accounts_.insert(sender, *account);
}

// Built once on first use. An unknown member gives nullptr, which handleMessage uses to decline
// the message.
BusServer::Handler BusServer::HandlerFor(const QString& member) {
  static const std::map<QString, Handler> handlers = {
      {"Connect", &BusServer::OnConnect},       {"Disconnect", &BusServer::OnDisconnect},
      {"GetStatus", &BusServer::OnGetStatus},   {"ListItems", &BusServer::OnListItems},
      {"Browse", &BusServer::OnBrowse},         {"Read", &BusServer::OnRead},
      {"Write", &BusServer::OnWrite},           {"AddGroup", &BusServer::OnAddGroup},
      {"RemoveGroup", &BusServer::OnRemoveGroup}, {"AddItems", &BusServer::OnAddItems},
      {"RemoveItems", &BusServer::OnRemoveItems}, {"PackChanges", &BusServer::OnPackChanges},
  };
  auto it = handlers.find(member);
  return it == handlers.end() ? nullptr : it->second;
}

bool BusServer::handleMessage(const QDBusMessage& m, const QDBusConnection&) {
  // Declined messages return false, so Qt's default handling applies to anything outside this
  // interface.
  if (m.type() != QDBusMessage::MethodCallMessage || m.interface() != QLatin1String(kInterface) ||
      !HandlerFor(m.member())) {
    ReleaseOnConnectionThread(this, connection_, m);
    return false;
  }
  // Held calls keep their arrival order in held_ until the kit stops holding.
  if (kit_.holdCalls) {
    held_.push_back(m);
    return true;
  }
  ServeHeldCalls();  // they came first
  Serve(m);
  return true;
}

// Stops as soon as holdCalls is set again, leaving the rest queued in order. The front is moved
// out before popping, so the message outlives its queue slot.
void BusServer::ServeHeldCalls() {
  while (!held_.empty() && !kit_.holdCalls) {
    const QDBusMessage m = std::move(held_.front());
    held_.pop_front();
    Serve(m);
  }
}

void BusServer::Serve(const QDBusMessage& m) {
  const QString sender = m.service();
  const auto account = accounts_.constFind(sender);
  // A caller already being looked up keeps waiting even when an account is cached, so its calls
  // keep their order. With security on, a caller with no cached account must also wait.
  if (callerUsers_.Waiting(sender) || (kit_.security && account == accounts_.cend())) {
    // Kept, not waited for: while the connection holds many large calls the kit would wait long,
    // and every other caller with it. Later calls of the same caller keep their place behind.
    callerUsers_.Keep(m);
    return;
  }
  // With security off and no cached account, the call is allowed; a cached account is still
  // checked against the kit's rules.
  Answer(m, account == accounts_.cend() || kit_.Allows(*account));
}

void BusServer::Answer(const QDBusMessage& m, bool allowed) {
  // Methods without arguments are missing from this table, so they must arrive with an empty
  // signature. A Write sent as "sv" instead of "s(qv)" is refused as InvalidSignature before any
  // handler reads its arguments.
  static const std::map<QString, QString> signatures = {
      {"Browse", "s"}, {"Read", "as"}, {"Write", "s(qv)"}, {"AddGroup", "sud"},
      {"RemoveGroup", "u"}, {"AddItems", "ua(su)"}, {"RemoveItems", "uau"}, {"PackChanges", "ub"}};
  const auto signature = signatures.find(m.member());
  if (!allowed) {
    connection_.send(m.createErrorReply(QDBusError::AccessDenied, ErrorText(E_ACCESSDENIED, "access denied")));
  } else if (m.signature() != (signature == signatures.end() ? QString() : signature->second)) {
    connection_.send(m.createErrorReply(QDBusError::InvalidSignature, ErrorText(E_INVALIDARG, "bad arguments")));
  } else {
    (this->*HandlerFor(m.member()))(m);
  }
  // Runs after every outcome, refused or served.
  ReleaseOnConnectionThread(this, connection_, m);
}

// Idempotent: an existing client is returned untouched, and only a new sender is watched and
// counted into kit_.clients.
BusServer::Client& BusServer::EnsureClient(const QString& sender) {
  auto known = clients_.find(sender);
  if (known != clients_.end()) return known->second;
  Client& client = clients_[sender];
  watcher_->addWatchedService(sender);
  kit_.clients = static_cast<int>(clients_.size());
  kit_.Trace("Client connected: " + sender.toStdString());
  // A client that vanished between its call and now would never be noticed by the watcher. Asked
  // on the watcher's connection, after its watch, and not waited for: while that connection holds
  // many large calls it is not read, and a wait would stall every client until the bus library
  // gave up. Only an answer that says the client is gone drops it.
  AskBus(this, connection_, "NameHasOwner", sender, [this, sender](const QDBusMessage& answer) {
    if (answer.type() == QDBusMessage::ReplyMessage && !answer.arguments().value(0).toBool()) DropClient(sender);
  });
  return client;
}

// Groups with the same TickerKey share one timer; only the first group to arrive creates it and
// sets its interval from its own rate. PreciseTimer keeps ticks close to the requested interval.
void BusServer::Schedule(Group& g) {
  const TickerKey key = KeyOf(g);
  Ticker& t = tickers_[key];
  t.groups.push_back(&g);
  if (t.timer) return;
  t.timer = new QTimer(this);
  t.timer->setTimerType(Qt::PreciseTimer);
  t.timer->setInterval(static_cast<int>(g.rate));
  QObject::connect(t.timer, &QTimer::timeout, this, [this, key] { TickAll(key); });
  // The phases spread groups of one rate over the base rate instead of all marshalling at the same
  // moment, so one group's delivery does not wait for all the others'; within the base rate, so a
  // slow group's first delivery is not put off much.
  const int offset = static_cast<int>(key.second * std::min(g.rate, baseRate_) / kTimerPhases);
  // The timer is the context object, so if Unschedule deletes it before the offset elapses, the
  // start is dropped instead of touching a deleted timer.
  QTimer::singleShot(offset, t.timer, [timer = t.timer] { timer->start(); });
}

// The shared timer is deleted only when its last group leaves.
void BusServer::Unschedule(Group& g) {
  auto it = tickers_.find(KeyOf(g));
  if (it == tickers_.end()) return;
  std::erase(it->second.groups, &g);
  if (!it->second.groups.empty()) return;
  delete it->second.timer;
  tickers_.erase(it);
}

// The ticker may already be gone when a timeout arrives, hence the lookup.
void BusServer::TickAll(const TickerKey& key) {
  auto it = tickers_.find(key);
  if (it == tickers_.end()) return;
  // A copy, so the list may change under a tick without harm.
  const std::vector<Group*> groups = it->second.groups;
  for (Group* g : groups) Tick(*g);
}

// Must run while the Group still exists: Unschedule removes the tickers' raw pointer to it. The
// removal callback gets each item that still refers to a tag.
void BusServer::DropGroup(Group& g) {
  Unschedule(g);
  if (auto cb = kit_.onRemoval.load()) {
    for (const WatchedItem& w : g.items) {
      if (w.tag == kNoTag) continue;
      if (auto t = kit_.tags.Get(w.tag)) cb(w.tag, "", t->name.c_str());
    }
  }
}

// An unknown sender is ignored, so the watcher and Disconnect may both drop the same client. The
// entry is moved out and erased before any callback runs, so the callbacks already see the client
// gone. Its groups are freed when gone leaves scope, after DropGroup has unscheduled each one.
void BusServer::DropClient(const QString& sender) {
  auto it = clients_.find(sender);
  if (it == clients_.end()) return;
  Client gone = std::move(it->second);
  clients_.erase(it);
  accounts_.remove(sender);
  if (watcher_) watcher_->removeWatchedService(sender);
  for (auto& [id, g] : gone.groups) DropGroup(*g);
  const int remaining = static_cast<int>(clients_.size());
  kit_.clients = remaining;
  kit_.Trace("Client disconnected: " + sender.toStdString());
  if (auto cb = kit_.onDisconnect.load()) cb(static_cast<DWORD>(remaining));
}

// Groups are looked up per sender, so one client cannot reach another client's group id.
BusServer::Group* BusServer::FindGroup(const QString& sender, quint32 id) {
  auto c = clients_.find(sender);
  if (c == clients_.end()) return nullptr;
  auto g = c->second.groups.find(id);
  return g == c->second.groups.end() ? nullptr : g->second.get();
}

// All candidates are tried against the active tags before onUnknown is asked. onUnknown is then
// asked one candidate at a time, stopping at the first that becomes active.
TagHandle BusServer::Resolve(const QString& name) {
  const std::vector<std::string> ids = TagNamesFor(name);
  for (const std::string& candidate : ids) {
    const TagHandle found = kit_.tags.FindActive(candidate);
    if (found != kNoTag) return found;
  }
  // The server may bring the item to life (on-call items); then look again.
  if (auto cb = kit_.onUnknown.load()) {
    for (const std::string& id : ids) {
      cb("", id.c_str());
      const TagHandle tag = kit_.tags.FindActive(id);
      if (tag != kNoTag) return tag;
    }
  }
  return kNoTag;
}

void BusServer::OnConnect(const QDBusMessage& m) {
  EnsureClient(m.service());
  Reply(m, {});
}

// The reply is sent before the client is dropped, so the caller gets its answer before the removal
// callbacks run.
void BusServer::OnDisconnect(const QDBusMessage& m) {
  Reply(m, {});
  DropClient(m.service());
}

void BusServer::OnGetStatus(const QDBusMessage& m) {
  QString vendor;
  {
    // vendor is read under the kit's mutex because it is a std::string that may be written from
    // another thread.
    std::lock_guard lock(kit_.mutex);
    vendor = QString::fromStdString(kit_.vendor);
  }
  // The reported server state is always 1 here.
  constexpr quint32 kRunning = 1;
  Reply(m, {vendor, QVariant::fromValue<quint64>(kit_.startTime), QVariant::fromValue<quint64>(FileTimeNow()),
            QVariant::fromValue(kRunning)});
}

void BusServer::OnListItems(const QDBusMessage& m) {
  QStringList names;
  for (const auto& n : kit_.tags.ActiveNames()) names << BusName(n);
  Reply(m, {names});
}

void BusServer::OnBrowse(const QDBusMessage& m) {
  std::vector<std::string> branches, leaves;
  for (const std::string& branch : TagNamesFor(m.arguments().at(0).toString())) {
    kit_.tags.Browse(branch, &branches, &leaves);
    // The first candidate name that gives any branch or leaf wins.
    if (!branches.empty() || !leaves.empty()) break;
  }
  QStringList b, l;
  for (const auto& s : branches) b << BusName(s);
  for (const auto& s : leaves) l << BusName(s);
  Reply(m, {b, l});
}

void BusServer::OnRead(const QDBusMessage& m) {
  const QStringList names = m.arguments().at(0).toStringList();
  // Too many names refuse the whole call; nothing is read.
  if (names.size() > static_cast<qsizetype>(kMaxItemsPerCall)) {
    Fail(m, E_INVALIDARG, QStringLiteral("at most %1 items per call").arg(kMaxItemsPerCall));
    return;
  }
  QList<ItemState> states;
  for (const QString& name : names) {
    ItemState s;
    const TagHandle tag = Resolve(name);
    auto snap = tag == kNoTag ? std::nullopt : kit_.tags.Get(tag);
    // An unknown item still gets an entry, so states stay index-aligned with names: empty value,
    // bad quality, time 0.
    if (!snap) {
      s.value = ToBus(VARIANT());
      s.quality = OPC_QUALITY_BAD;
      s.error = OPC_E_UNKNOWNITEMID;
    } else {
      s.value = ToBus(snap->value);
      s.quality = snap->quality;
      s.time = snap->time;
    }
    states << s;
  }
  Reply(m, {QVariant::fromValue(states)});
}

void BusServer::OnWrite(const QDBusMessage& m) {
  const QString name = m.arguments().at(0).toString();
  BusValue in;
  m.arguments().at(1).value<QDBusArgument>() >> in;
  const TagHandle tag = Resolve(name);
  auto snap = tag == kNoTag ? std::nullopt : kit_.tags.Get(tag);
  HRESULT result = S_OK;
  VARIANT value;
  // Checks run in order: known, writable, decodable, then converted. The first one that fails sets
  // the result.
  if (!snap) {
    result = OPC_E_UNKNOWNITEMID;
  } else if (!snap->writable) {
    result = OPC_E_BADRIGHTS;
  } else if (!FromBus(in, &value)) {
    result = OPC_E_BADTYPE;
  } else if (kit_.convertWrites) {
    // A tag that holds nothing yet is written as R8. If conversion to the tag's own type fails, R8
    // is tried. Only when both fail is the write refused; converted then holds whichever
    // conversion succeeded.
    const VARTYPE target = snap->value.vt == VT_EMPTY ? VT_R8 : snap->value.vt;
    VARIANT converted;
    if (FAILED(VariantChangeType(&converted, &value, 0, target)) &&
        FAILED(VariantChangeType(&converted, &value, 0, VT_R8))) {
      result = OPC_E_BADTYPE;
    } else {
      value = converted;
    }
  }
  if (result == S_OK) {
    DWORD error = 0;
    // Without an onWrite callback, error stays 0 and the value is stored directly. A nonzero error
    // from the callback becomes the reply and the value is not stored.
    if (auto cb = kit_.onWrite.load()) cb(tag, &value, &error, snap->name.c_str());
    result = static_cast<HRESULT>(error);
    if (error == 0) kit_.tags.StoreWrite(tag, value);
  }
  Reply(m, {QVariant::fromValue<qint32>(result)});
}

void BusServer::OnAddGroup(const QDBusMessage& m) {
  const auto args = m.arguments();
  const quint32 requested = args.at(1).toUInt();
  const double deadband = args.at(2).toDouble();
  // Written so that NaN fails too; infinities are outside the range.
  if (!(deadband >= 0.0 && deadband <= 100.0)) {
    Fail(m, E_INVALIDARG, "dead band outside 0 to 100");
    return;
  }
  Client& client = EnsureClient(m.service());
  const quint32 granted = GrantedRate(requested, baseRate_);
  auto g = std::make_unique<Group>();
  // Group ids come from one counter for all clients, so ids are not reused while the server runs.
  g->id = nextGroup_++;
  g->owner = m.service();
  g->name = args.at(0).toString();
  g->rate = granted;
  g->deadband = deadband;
  // The group is scheduled before it moves into the map; the unique_ptr keeps its address stable
  // for the ticker.
  Schedule(*g);
  const quint32 id = g->id;
  client.groups[id] = std::move(g);
  Reply(m, {QVariant::fromValue(id), QVariant::fromValue(granted)});
}

void BusServer::OnRemoveGroup(const QDBusMessage& m) {
  const quint32 id = m.arguments().at(0).toUInt();
  auto c = clients_.find(m.service());
  if (c == clients_.end() || !c->second.groups.count(id)) {
    Fail(m, E_INVALIDARG, "no such group");
    return;
  }
  // The group is taken out of the map first, so it is still alive while DropGroup unschedules it;
  // it is freed at the end of this method.
  auto g = std::move(c->second.groups[id]);
  c->second.groups.erase(id);
  DropGroup(*g);
  Reply(m, {});
}

void BusServer::OnAddItems(const QDBusMessage& m) {
  // The group is checked before the items are decoded, so a call to an unknown group costs no
  // decoding.
  Group* g = FindGroup(m.service(), m.arguments().at(0).toUInt());
  if (!g) {
    Fail(m, E_INVALIDARG, "no such group");
    return;
  }
  QList<ItemAdd> items;
  m.arguments().at(1).value<QDBusArgument>() >> items;
  if (items.size() > static_cast<qsizetype>(kMaxItemsPerCall)) {
    Fail(m, E_INVALIDARG, QStringLiteral("at most %1 items per call").arg(kMaxItemsPerCall));
    return;
  }
  QList<ItemAddResult> results;
  for (const ItemAdd& item : items) {
    ItemAddResult r;
    const TagHandle tag = Resolve(item.name);
    if (tag == kNoTag) {
      r.error = OPC_E_UNKNOWNITEMID;
    } else {
      // An unknown name gets an error and server handle 0; the other items are still added.
      r.serverHandle = PlaceItem(g->items, {tag, 0, item.clientHandle});
    }
    results << r;
  }
  // A count of 0 stops the next Tick from returning early just because the tag table has not
  // changed since.
  g->lastChangeCount = 0;  // new items deliver their current value on the next tick
  Reply(m, {QVariant::fromValue(results)});
}

void BusServer::OnRemoveItems(const QDBusMessage& m) {
  Group* g = FindGroup(m.service(), m.arguments().at(0).toUInt());
  if (!g) {
    Fail(m, E_INVALIDARG, "no such group");
    return;
  }
  QList<quint32> handles;
  m.arguments().at(1).value<QDBusArgument>() >> handles;
  if (handles.size() > static_cast<qsizetype>(kMaxItemsPerCall)) {
    Fail(m, E_INVALIDARG, QStringLiteral("at most %1 items per call").arg(kMaxItemsPerCall));
    return;
  }
  QList<qint32> errors;
  for (quint32 h : handles) {
    TagHandle tag = kNoTag;
    // A bad handle gets its own error and does not stop the remaining handles.
    if (!ReleaseItem(g->items, h, &tag)) {
      errors << OPC_E_INVALIDHANDLE;
      continue;
    }
    if (auto cb = kit_.onRemoval.load()) {
      if (auto t = kit_.tags.Get(tag)) cb(tag, "", t->name.c_str());
    }
    errors << S_OK;
  }
  Reply(m, {QVariant::fromValue(errors)});
}

void BusServer::OnPackChanges(const QDBusMessage& m) {
  Group* g = FindGroup(m.service(), m.arguments().at(0).toUInt());
  if (!g) {
    Fail(m, E_INVALIDARG, "no such group");
    return;
  }
  // Applies only to this group, starting with its next tick.
  g->packed = m.arguments().at(1).toBool();
  Reply(m, {});
}

void BusServer::Tick(Group& g) {
  // If the table's global change count has not moved since this group's last tick, nothing can
  // have changed for it, so the item scan is skipped.
  const std::uint64_t now = kit_.tags.ChangeCount();
  if (now == g.lastChangeCount) return;
  g.lastChangeCount = now;
  std::vector<std::pair<std::size_t, TagValue>> changed;
  kit_.tags.CollectChanges(g.items, &changed);
  if (changed.empty()) return;
  // The kit has no engineering ranges, so as OPC defines it the dead band filters nothing.
  if (g.packed) {
    QByteArray packed;
    // 24 bytes per item is the 16-byte record header plus the 8-byte value that every non-text
    // type uses.
    packed.reserve(static_cast<qsizetype>(changed.size() * 24));
    for (const auto& [index, change] : changed)
      AppendPacked(packed, g.items[index].clientHandle, change.value, change.quality, change.time);
    // Targeted signals go only to the group's owner, not to every listener on the bus.
    QDBusMessage signal = QDBusMessage::createTargetedSignal(g.owner, kObjectPath, kInterface, "DataChangePacked");
    signal << QVariant::fromValue(g.id) << QVariant::fromValue(packed);
    connection_.send(signal);
    return;
  }
  QList<ItemChange> list;
  list.reserve(static_cast<qsizetype>(changed.size()));
  for (const auto& [index, snap] : changed) {
    ItemChange c;
    c.clientHandle = g.items[index].clientHandle;
    c.value = ToBus(snap.value);
    c.quality = snap.quality;
    c.time = snap.time;
    list << c;
  }
  QDBusMessage signal = QDBusMessage::createTargetedSignal(g.owner, kObjectPath, kInterface, "DataChange");
  signal << QVariant::fromValue(g.id) << QVariant::fromValue(list);
  connection_.send(signal);
}

void BusServer::SendAlarmEvents(const std::vector<AlarmEvent>& events) {
  for (const AlarmEvent& e : events) {
    // Any level other than kLevelHi is labelled "Lo".
    const QString which = e.level == kLevelHi ? "Hi" : "Lo";
    // For example, an active Hi alarm with limit 80 and value 85.5 reads "Hi limit 80 exceeded:
    // 85.5".
    const QString text = e.active ? QStringLiteral("%1 limit %2 exceeded: %3").arg(which).arg(e.limit).arg(e.value)
                                  : QStringLiteral("Back to normal from %1 limit %2: %3").arg(which).arg(e.limit).arg(e.value);
    // Event signals are broadcast to every listener, unlike data changes.
    QDBusMessage signal = QDBusMessage::createSignal(kObjectPath, kInterface, "Event");
    signal << QVariant::fromValue<quint32>(OPC_CONDITION_EVENT) << QVariant::fromValue<quint32>(kCategoryLevel)
           << QVariant::fromValue<quint32>(e.severity) << QString::fromStdString(e.source) << text
           << QVariant::fromValue<quint64>(e.time) << QString("LEVEL") << (e.level == kLevelHi ? QString("HI") : QString("LO"))
           << QVariant::fromValue<quint32>(e.active ? (OPC_CONDITION_ACTIVE | OPC_CONDITION_ENABLED)
                                                    : OPC_CONDITION_ENABLED);
    connection_.send(signal);
  }
}

void BusServer::SendUserMessage(const QString& text, DWORD severity) {
  QDBusMessage signal = QDBusMessage::createSignal(kObjectPath, kInterface, "Event");
  // A simple event has no condition, so condition and sub-condition are empty and the new state is
  // 0; the source is the server's own bus name.
  signal << QVariant::fromValue<quint32>(OPC_SIMPLE_EVENT) << QVariant::fromValue<quint32>(kCategorySystemMessage)
         << QVariant::fromValue<quint32>(severity) << busName_ << text << QVariant::fromValue<quint64>(FileTimeNow())
         << QString() << QString() << QVariant::fromValue<quint32>(0);
  connection_.send(signal);
}

void BusServer::SendShutdownRequest(const QString& reason) {
  // Broadcast, so every client on the bus is asked to let go at once.
  QDBusMessage signal = QDBusMessage::createSignal(kObjectPath, kInterface, "ShutdownRequest");
  signal << reason;
  connection_.send(signal);
}

}  // namespace talvern::opc
