// The client kit: each connection is a bus connection of its own, so the server sees every
// connection as one client and notices when it closes.
#include "kits/opcclient/TaOPCClient.h"

#include <time.h>
#include <unistd.h>

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "kits/opcclient/client_receiver.h"
#include "kits/opcclient/server_list.h"
#include "kits/opcserver/bus/kit_thread.h"
#include "kits/opcserver/bus/opc_bus.h"
#include "platform/com/c_locale_text.h"
#include "platform/com/text_encoding.h"

namespace talvern::opcclient {
namespace {

using namespace talvern::opcbus;
using namespace talvern::platform;
using talvern::opc::OPC_QUALITY_NOT_CONNECTED;

constexpr int kCallTimeoutMs = 30000;
// Items of one AddItems call that the kit gathers from AddOPCItem calls, and such calls sent
// without waiting for their answer before the oldest answers are awaited.
constexpr std::size_t kAddBatch = 500;
constexpr std::size_t kBatchesInFlight = 8;

struct Item {
  std::string name;
  quint32 serverHandle = 0;
};

struct Group {
  quint32 serverId = 0;
  std::vector<Item> items;  // item handle = index + 1
};

// Item adds of one group gathered for one call.
struct AddBatch {
  int32_t group = 0;
  quint32 serverId = 0;
  QList<ItemAdd> items;
  std::vector<int32_t> handles;
};
// A sent batch whose answer has not been taken yet.
struct PendingAdd {
  QDBusPendingCall call;
  int32_t group;
  std::vector<int32_t> handles;
};

struct Connection {
  int32_t handle = -1;
  QDBusConnection bus{QString()};
  QString service;
  ClientReceiver* receiver = nullptr;  // lives on the kit thread
  std::atomic<TaShutdownProc> onShutdown{nullptr};
  std::atomic<TaDataChangeProc> onDataChange{nullptr};
  std::mutex mutex;  // guards the fields below
  std::vector<std::string> itemNames;
  std::unordered_set<std::string> knownNames;  // itemNames, for lookups
  bool itemsListed = false;
  AddBatch batch;            // not sent yet
  bool flushPosted = false;  // a send of the batch is queued on the kit thread
  std::deque<PendingAdd> pendingAdds;
  std::map<int32_t, Group> groups;
  int32_t nextGroup = 1;
};

class ClientKit {
 public:
  static ClientKit& Get() {
    static ClientKit* kit = new ClientKit();  // used by the kit thread until the process ends
    return *kit;
  }
  std::shared_ptr<Connection> Find(int32_t handle) {
    std::lock_guard lock(mutex_);
    auto it = connections_.find(handle);
    return it == connections_.end() ? nullptr : it->second;
  }
  int32_t Add(std::shared_ptr<Connection> c) {
    std::lock_guard lock(mutex_);
    c->handle = next_++;
    connections_[c->handle] = c;
    return c->handle;
  }
  std::shared_ptr<Connection> Take(int32_t handle) {
    std::lock_guard lock(mutex_);
    auto it = connections_.find(handle);
    if (it == connections_.end()) return nullptr;
    auto c = it->second;
    connections_.erase(it);
    return c;
  }
  std::vector<std::string> servers;  // guarded by serversMutex
  std::mutex serversMutex;

 private:
  std::mutex mutex_;
  std::map<int32_t, std::shared_ptr<Connection>> connections_;
  int32_t next_ = 1;
};

std::atomic<int> connectionSerial{0};

bool IsThisMachine(const char* machine) {
  if (!machine || !*machine) return true;
  if (EqualsNoCase(machine, "localhost") || std::strcmp(machine, "127.0.0.1") == 0) return true;
  char host[256] = {};
  return gethostname(host, sizeof host - 1) == 0 && EqualsNoCase(machine, host);
}

// Fills the whole buffer: the text cut to fit, then zeros.
void FillName(char* buffer, int32_t size, const std::string& text) {
  if (!buffer || size <= 0) return;
  const auto n = std::min<std::size_t>(text.size(), static_cast<std::size_t>(size - 1));
  std::memcpy(buffer, text.data(), n);
  std::memset(buffer + n, 0, static_cast<std::size_t>(size) - n);
}

QDBusMessage Call(Connection& c, const char* method, const QList<QVariant>& args = {}) {
  QDBusMessage m = QDBusMessage::createMethodCall(c.service, kObjectPath, kInterface, method);
  m.setArguments(args);
  return c.bus.call(m, QDBus::Block, kCallTimeoutMs);
}

bool Ok(const QDBusMessage& reply) { return reply.type() == QDBusMessage::ReplyMessage; }

// The program's 8-bit names on the bus, by the platform's rule for 8-bit text (Latin-1 bytes that
// are not UTF-8 become their characters), so the server finds the tag they came from.
QString BusText(const char* name) { return QString::fromStdString(BytesToBstr(name ? name : "")); }

// Takes the answer of an item add call: each handle gets its server handle, or stays unused.
// True when every item was added.
bool ApplyAddResults(Connection& c, int32_t group, const std::vector<int32_t>& handles, const QDBusMessage& reply) {
  QList<ItemAddResult> results;
  if (Ok(reply) && !reply.arguments().isEmpty()) reply.arguments().at(0).value<QDBusArgument>() >> results;
  const bool answered = results.size() == static_cast<qsizetype>(handles.size());
  bool all = answered;
  std::lock_guard lock(c.mutex);
  auto it = c.groups.find(group);
  if (it == c.groups.end()) return false;
  for (std::size_t i = 0; i < handles.size(); ++i) {
    Item& item = it->second.items[static_cast<std::size_t>(handles[i] - 1)];
    if (!answered || results.at(static_cast<qsizetype>(i)).error != S_OK) {
      item.name.clear();  // the handle stays unused
      all = false;
    } else {
      item.serverHandle = results.at(static_cast<qsizetype>(i)).serverHandle;
    }
  }
  return all;
}

// Sends the gathered item adds without waiting for their answer. The bus keeps the calls of a
// connection in order, so every later call already finds the items.
void FlushAdds(Connection& c) {
  AddBatch batch;
  {
    std::lock_guard lock(c.mutex);
    if (c.batch.items.isEmpty()) return;
    batch = std::move(c.batch);
    c.batch = AddBatch();
  }
  QDBusMessage m = QDBusMessage::createMethodCall(c.service, kObjectPath, kInterface, "AddItems");
  m.setArguments({QVariant::fromValue(batch.serverId), QVariant::fromValue(batch.items)});
  QDBusPendingCall call = c.bus.asyncCall(m, kCallTimeoutMs);
  std::lock_guard lock(c.mutex);
  c.pendingAdds.push_back({call, batch.group, std::move(batch.handles)});
}

// Waits for the answers of the sent adds until at most `keep` calls are left.
void SettleAdds(Connection& c, std::size_t keep) {
  for (;;) {
    std::deque<PendingAdd> taken;
    {
      std::lock_guard lock(c.mutex);
      while (c.pendingAdds.size() > keep) {
        taken.push_back(std::move(c.pendingAdds.front()));
        c.pendingAdds.pop_front();
      }
    }
    if (taken.empty()) return;
    for (PendingAdd& p : taken) {
      p.call.waitForFinished();
      ApplyAddResults(c, p.group, p.handles, p.call.reply());
    }
  }
}

HRESULT ErrorOf(const QDBusMessage& reply) {
  if (Ok(reply)) return S_OK;
  return reply.errorName() == QLatin1String(kErrorName) ? HresultFromError(reply.errorMessage()) : E_FAIL;
}

// The program's group of a server group, -1 when it has none (any more).
int32_t GroupOf(Connection& c, quint32 serverGroup) {
  std::lock_guard lock(c.mutex);
  for (const auto& [id, g] : c.groups) {
    if (g.serverId == serverGroup) return id;
  }
  return -1;
}

void OnDataChangePacked(const std::shared_ptr<Connection>& c, const QDBusMessage& m) {
  const auto args = m.arguments();
  if (args.size() != 2) return;
  const int32_t group = GroupOf(*c, args.at(0).toUInt());
  auto cb = c->onDataChange.load();
  if (group < 0 || !cb) return;
  UnpackChanges(args.at(1).toByteArray(), [&](quint32 handle, const VARIANT& value, quint32 quality, quint64 time) {
    const FILETIME stamp = talvern::platform::TicksToFileTime(time);
    cb(c->handle, group, static_cast<int32_t>(handle), &value, &stamp, static_cast<int32_t>(quality));
  });
}

void OnDataChange(const std::shared_ptr<Connection>& c, const QDBusMessage& m) {
  const auto args = m.arguments();
  if (args.size() != 2) return;
  QList<ItemChange> changes;
  args.at(1).value<QDBusArgument>() >> changes;
  const int32_t group = GroupOf(*c, args.at(0).toUInt());
  auto cb = c->onDataChange.load();
  if (group < 0 || !cb) return;
  for (const ItemChange& change : changes) {
    VARIANT value;
    if (!FromBus(change.value, &value)) continue;
    const FILETIME time = talvern::platform::TicksToFileTime(change.time);
    cb(c->handle, group, static_cast<int32_t>(change.clientHandle), &value, &time,
       static_cast<int32_t>(change.quality));
  }
}

void CloseBus(Connection& c) {
  // Deferred: the program may close the connection from a callback that the receiver is running.
  KitThread::Instance().RunSync([&c] {
    if (c.receiver) c.receiver->deleteLater();
    c.receiver = nullptr;
  });
  const QString name = c.bus.name();
  c.bus = QDBusConnection(QString());
  QDBusConnection::disconnectFromBus(name);
}

}  // namespace
}  // namespace talvern::opcclient

using namespace talvern::opcclient;
using namespace talvern::platform;
using talvern::opcbus::KitThread;

TAOPCCLIENT_API int32_t NumberOfOPCServers(int32_t, const char* machine) {
  if (!IsThisMachine(machine)) return 0;
  auto list = RegisteredDaServers();
  ClientKit& kit = ClientKit::Get();
  std::lock_guard lock(kit.serversMutex);
  kit.servers = std::move(list);
  return static_cast<int32_t>(kit.servers.size());
}

TAOPCCLIENT_API int32_t GetOPCServerName(int32_t index, char* buffer, int32_t size) {
  ClientKit& kit = ClientKit::Get();
  std::lock_guard lock(kit.serversMutex);
  if (index < 0 || static_cast<std::size_t>(index) >= kit.servers.size()) {
    FillName(buffer, size, "");
    return E_INVALIDARG;
  }
  FillName(buffer, size, kit.servers[static_cast<std::size_t>(index)]);
  return S_OK;
}

TAOPCCLIENT_API int32_t ConnectOPC(const char* machine, const char* progId, int32_t) {
  if (!progId || !*progId || !IsThisMachine(machine)) return -1;
  KitThread& thread = KitThread::Instance();
  auto c = std::make_shared<Connection>();
  c->service = BusNameForProgId(QString::fromLocal8Bit(progId));
  const QString name = QStringLiteral("talvern-opc-client-%1").arg(++connectionSerial);
  c->bus = QDBusConnection::connectToBus(KitBusType(), name);
  if (!c->bus.isConnected()) {
    QDBusConnection::disconnectFromBus(name);
    return -1;
  }
  static std::once_flag hook;
  std::call_once(hook, [] {
    KitThread::Instance().AddShutdownHook([] {
      // Close what the program left open so the bus goes before Qt does.
      for (int32_t h = 1; h < 1 << 20; ++h) {
        auto left = ClientKit::Get().Take(h);
        if (!left) continue;
        delete left->receiver;
        left->receiver = nullptr;
        QDBusConnection::disconnectFromBus(left->bus.name());
      }
    });
  });
  // Listen before connecting, so nothing the server sends is missed.
  std::weak_ptr<Connection> weak = c;
  thread.RunSync([&] {
    c->receiver = new ClientReceiver();
    c->receiver->onDataChange = [weak](const QDBusMessage& m) {
      if (auto s = weak.lock()) OnDataChange(s, m);
    };
    c->receiver->onDataChangePacked = [weak](const QDBusMessage& m) {
      if (auto s = weak.lock()) OnDataChangePacked(s, m);
    };
    c->receiver->onShutdown = [weak] {
      auto s = weak.lock();
      if (!s) return;
      if (auto cb = s->onShutdown.load()) cb(s->handle);
    };
    c->bus.connect(c->service, kObjectPath, kInterface, "DataChange", c->receiver,
                   SLOT(dataChange(QDBusMessage)));
    c->bus.connect(c->service, kObjectPath, kInterface, "DataChangePacked", c->receiver,
                   SLOT(dataChangePacked(QDBusMessage)));
    c->bus.connect(c->service, kObjectPath, kInterface, "ShutdownRequest", c->receiver,
                   SLOT(shutdownRequest(QDBusMessage)));
  });
  if (!Ok(Call(*c, "Connect"))) {
    CloseBus(*c);
    return -1;
  }
  return ClientKit::Get().Add(c);
}

TAOPCCLIENT_API int32_t DisconnectOPC(int32_t connection) {
  auto c = ClientKit::Get().Take(connection);
  if (!c) return talvern::opc::E_HANDLE;
  c->onDataChange = nullptr;
  c->onShutdown = nullptr;
  FlushAdds(*c);
  SettleAdds(*c, 0);
  Call(*c, "Disconnect");
  CloseBus(*c);
  return S_OK;
}

TAOPCCLIENT_API int32_t EnableShutdownNotification(int32_t connection, TaShutdownProc callback) {
  auto c = ClientKit::Get().Find(connection);
  if (!c) return talvern::opc::E_HANDLE;
  c->onShutdown = callback;
  return S_OK;
}

TAOPCCLIENT_API int32_t EnableOPCNotification(int32_t connection, TaDataChangeProc callback) {
  auto c = ClientKit::Get().Find(connection);
  if (!c) return talvern::opc::E_HANDLE;
  c->onDataChange = callback;
  return S_OK;
}

TAOPCCLIENT_API int32_t NumberOfOPCItems(int32_t connection) {
  auto c = ClientKit::Get().Find(connection);
  if (!c) return 0;
  const QDBusMessage reply = Call(*c, "ListItems");
  std::vector<std::string> names;
  if (Ok(reply) && !reply.arguments().isEmpty()) {
    for (const QString& n : reply.arguments().at(0).toStringList()) names.push_back(n.toStdString());
  }
  std::unordered_set<std::string> known(names.begin(), names.end());
  std::lock_guard lock(c->mutex);
  c->itemNames = std::move(names);
  c->knownNames = std::move(known);
  c->itemsListed = Ok(reply);
  return static_cast<int32_t>(c->itemNames.size());
}

TAOPCCLIENT_API int32_t GetOPCItemName(int32_t connection, int32_t index, char* buffer, int32_t size) {
  auto c = ClientKit::Get().Find(connection);
  if (!c) {
    FillName(buffer, size, "");
    return talvern::opc::E_HANDLE;
  }
  bool listed;
  {
    std::lock_guard lock(c->mutex);
    listed = c->itemsListed;
  }
  if (!listed) NumberOfOPCItems(connection);
  std::lock_guard lock(c->mutex);
  if (index < 0 || static_cast<std::size_t>(index) >= c->itemNames.size()) {
    FillName(buffer, size, "");
    return E_INVALIDARG;
  }
  FillName(buffer, size, c->itemNames[static_cast<std::size_t>(index)]);
  return S_OK;
}

TAOPCCLIENT_API int32_t AddOPCGroup(int32_t connection, const char* name, int32_t* rate, float* deadband) {
  auto c = ClientKit::Get().Find(connection);
  if (!c) return -1;
  const quint32 requested = (rate && *rate > 0) ? static_cast<quint32>(*rate) : 0;
  const double band = deadband ? *deadband : 0.0;
  const QDBusMessage reply = Call(*c, "AddGroup",
                                  {BusText(name), QVariant::fromValue(requested),
                                   QVariant::fromValue(band)});
  if (!Ok(reply) || reply.arguments().size() != 2) return -1;
  if (rate) *rate = static_cast<int32_t>(reply.arguments().at(1).toUInt());
  // Large change sets travel far cheaper packed; a server without the form keeps sending items.
  Call(*c, "PackChanges", {reply.arguments().at(0), QVariant::fromValue(true)});
  std::lock_guard lock(c->mutex);
  const int32_t id = c->nextGroup++;
  c->groups[id].serverId = reply.arguments().at(0).toUInt();
  return id;
}

TAOPCCLIENT_API int32_t RemoveOPCGroup(int32_t connection, int32_t group) {
  auto c = ClientKit::Get().Find(connection);
  if (!c) return talvern::opc::E_HANDLE;
  quint32 serverId;
  {
    std::lock_guard lock(c->mutex);
    auto it = c->groups.find(group);
    if (it == c->groups.end()) return E_INVALIDARG;
    serverId = it->second.serverId;
    c->groups.erase(it);
  }
  FlushAdds(*c);
  return ErrorOf(Call(*c, "RemoveGroup", {QVariant::fromValue(serverId)}));
}

TAOPCCLIENT_API int32_t AddOPCItem(int32_t connection, int32_t group, const char* itemName) {
  auto c = ClientKit::Get().Find(connection);
  if (!c || !itemName) return -1;
  bool listed;
  {
    std::lock_guard lock(c->mutex);
    listed = c->itemsListed;
  }
  if (!listed) NumberOfOPCItems(connection);
  quint32 serverId;
  int32_t handle;
  bool known;
  bool full = false;
  bool post = false;
  {
    std::lock_guard lock(c->mutex);
    auto it = c->groups.find(group);
    if (it == c->groups.end()) return -1;
    serverId = it->second.serverId;
    // Reserve the handle now, so data changes can name it as soon as the server has the item.
    it->second.items.push_back({itemName, 0});
    handle = static_cast<int32_t>(it->second.items.size());
    known = c->knownNames.count(itemName) != 0;
    // An item the server listed is gathered with others into one call, sent when the batch is
    // full, before any other call of the connection, or once the kit thread gets to it (so a
    // program that adds a few items and waits still gets them); its answer is taken later.
    // One round trip per item would make large subscriptions slow.
    if (known && (c->batch.items.isEmpty() || c->batch.group == group)) {
      c->batch.group = group;
      c->batch.serverId = serverId;
      c->batch.items.push_back({BusText(itemName), static_cast<quint32>(handle)});
      c->batch.handles.push_back(handle);
      full = c->batch.items.size() >= static_cast<qsizetype>(kAddBatch);
      post = !full && !c->flushPosted;
      if (post) c->flushPosted = true;
    } else {
      known = false;
    }
  }
  if (known) {
    if (full) {
      FlushAdds(*c);
      SettleAdds(*c, kBatchesInFlight);
    } else if (post) {
      std::weak_ptr<Connection> weak = c;
      talvern::opcbus::KitThread::Instance().Post([weak] {
        auto s = weak.lock();
        if (!s) return;
        {
          std::lock_guard lock(s->mutex);
          s->flushPosted = false;
        }
        FlushAdds(*s);
      });
    }
    return handle;
  }
  // Anything else (an on-call item, an unknown name, another group's item while a batch waits)
  // is asked for, after what was gathered, so a failure is -1 at once.
  FlushAdds(*c);
  QList<ItemAdd> add{{BusText(itemName), static_cast<quint32>(handle)}};
  const QDBusMessage reply = Call(*c, "AddItems", {QVariant::fromValue(serverId), QVariant::fromValue(add)});
  return ApplyAddResults(*c, group, {handle}, reply) ? handle : -1;
}

namespace {
// The item's name when connection, group and item handle are all valid.
std::shared_ptr<Connection> FindItem(int32_t connection, int32_t group, int32_t item, std::string* name) {
  auto c = ClientKit::Get().Find(connection);
  if (!c) return nullptr;
  std::lock_guard lock(c->mutex);
  auto it = c->groups.find(group);
  if (it == c->groups.end() || item < 1 || static_cast<std::size_t>(item) > it->second.items.size()) return nullptr;
  *name = it->second.items[static_cast<std::size_t>(item - 1)].name;
  if (name->empty()) return nullptr;
  return c;
}
}  // namespace

TAOPCCLIENT_API int32_t ReadOPCItem(int32_t connection, int32_t group, int32_t item, TaVariant* value,
                                 TaFileTime* timeStamp, int32_t* quality) {
  auto fail = [&](HRESULT hr) {
    if (value) *value = VARIANT();
    if (timeStamp) *timeStamp = FILETIME();
    if (quality) *quality = OPC_QUALITY_NOT_CONNECTED;
    return hr;
  };
  std::string name;
  auto c = FindItem(connection, group, item, &name);
  if (!c) return fail(talvern::opc::E_HANDLE);
  FlushAdds(*c);
  const QDBusMessage reply = Call(*c, "Read", {QStringList{BusText(name.c_str())}});
  if (!Ok(reply)) return fail(ErrorOf(reply));
  QList<ItemState> states;
  if (!reply.arguments().isEmpty()) reply.arguments().at(0).value<QDBusArgument>() >> states;
  if (states.size() != 1) return fail(E_FAIL);
  const ItemState& s = states.at(0);
  VARIANT v;
  if (s.error != S_OK) return fail(s.error);
  if (!FromBus(s.value, &v)) return fail(talvern::opc::OPC_E_BADTYPE);
  if (value) *value = std::move(v);
  if (timeStamp) *timeStamp = talvern::platform::TicksToFileTime(s.time);
  if (quality) *quality = static_cast<int32_t>(s.quality);
  return S_OK;
}

TAOPCCLIENT_API int32_t WriteOPCItem(int32_t connection, int32_t group, int32_t item, const TaVariant* value,
                                  int32_t async) {
  std::string name;
  auto c = FindItem(connection, group, item, &name);
  if (!c) return talvern::opc::E_HANDLE;
  if (!value) return E_POINTER;
  FlushAdds(*c);
  const QList<QVariant> args{BusText(name.c_str()), QVariant::fromValue(ToBus(*value))};
  if (async) {
    QDBusMessage m = QDBusMessage::createMethodCall(c->service, kObjectPath, kInterface, "Write");
    m.setArguments(args);
    return c->bus.send(m) ? S_OK : E_FAIL;
  }
  const QDBusMessage reply = Call(*c, "Write", args);
  if (!Ok(reply)) return ErrorOf(reply);
  return reply.arguments().isEmpty() ? E_FAIL : reply.arguments().at(0).toInt();
}

TAOPCCLIENT_API int32_t ConvertFileTimeToVBDate(const TaFileTime* fileTime, double* date) {
  if (!fileTime || !date) return E_POINTER;
  const std::uint64_t ticks = talvern::platform::FileTimeToTicks(*fileTime);
  if (ticks == 0) {
    *date = 0.0;
    return S_OK;
  }
  constexpr std::uint64_t kUnixEpochTicks = 116444736000000000ULL;
  constexpr double kUnixEpochDate = 25569.0;  // 1970-01-01 as an automation date
  const double unixSeconds = (static_cast<double>(ticks) - static_cast<double>(kUnixEpochTicks)) / 1e7;
  const time_t whole = static_cast<time_t>(unixSeconds);
  struct tm local {};
  const long offset = localtime_r(&whole, &local) ? local.tm_gmtoff : 0;
  *date = kUnixEpochDate + (unixSeconds + static_cast<double>(offset)) / 86400.0;
  return S_OK;
}
