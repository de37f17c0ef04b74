#pragma once
// The kit's bus front end: serves the tag table to clients under the server's bus name. Lives on
// the kit thread; every member is called there.
#include <QDBusConnection>
#include <QDBusVirtualObject>
#include <QHash>
#include <QString>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kits/opcserver/server_kit.h"
#include "platform/bus/caller_user_lookup.h"

class QDBusServiceWatcher;
class QTimer;

namespace talvern::opc {

class BusServer : public QDBusVirtualObject {
 public:
  // Items one Read, AddItems or RemoveItems may name: the kit serves every client on one thread,
  // so one call must not hold the others up for long.
  static constexpr int kMaxItemsPerCall = 1000;
  // Start phases that groups of one rate are spread over.
  static constexpr unsigned kTimerPhases = 4;

  BusServer(ServerKit& kit, unsigned baseRateMs);
  ~BusServer() override;

  bool Open(const QString& busName);
  void Close();

  void SendAlarmEvents(const std::vector<AlarmEvent>& events);
  void SendUserMessage(const QString& text, DWORD severity);
  void SendShutdownRequest(const QString& reason);
  // The calls held so far (see HoldClientCalls), in the order they came.
  void ServeHeldCalls();

  QString introspect(const QString& path) const override;
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override;

 private:
  struct Group {
    quint32 id = 0;
    QString owner;
    QString name;
    quint32 rate = 0;
    double deadband = 0.0;
    std::vector<WatchedItem> items;  // server handle = index + 1; free slots are reused
    std::uint64_t lastChangeCount = 0;
    bool packed = false;  // data changes go as DataChangePacked
  };
  struct Client {
    std::map<quint32, std::unique_ptr<Group>> groups;
  };

  // Groups of one rate and start phase share one timer, so a client with thousands of groups
  // costs a few timer events per period instead of one per group.
  using TickerKey = std::pair<quint32, quint32>;  // rate, phase
  struct Ticker {
    QTimer* timer = nullptr;
    std::vector<Group*> groups;
  };
  TickerKey KeyOf(const Group& g) const { return {g.rate, g.id % kTimerPhases}; }
  void Schedule(Group& g);
  void Unschedule(Group& g);
  void TickAll(const TickerKey& key);

  using Handler = void (BusServer::*)(const QDBusMessage&);
  // nullptr for a member the interface does not have.
  static Handler HandlerFor(const QString& member);
  // Answers one call, or, with security on, keeps it until the bus has told its caller's account.
  void Serve(const QDBusMessage& m);
  // Answers one call and lets the message go on its connection's thread.
  void Answer(const QDBusMessage& m, bool allowed);
  // The kept calls of `sender`, in the order they came, with what the bus told of its user.
  void AnswerAwaitingAccount(const QString& sender, const platform::CallerUser& user,
                             const std::deque<QDBusMessage>& calls);
  Client& EnsureClient(const QString& sender);
  void DropClient(const QString& sender);
  void DropGroup(Group& g);
  Group* FindGroup(const QString& sender, quint32 id);
  TagHandle Resolve(const QString& name);
  void Tick(Group& g);
  void Reply(const QDBusMessage& m, const QList<QVariant>& args);
  void Fail(const QDBusMessage& m, HRESULT hr, const QString& what);

  void OnConnect(const QDBusMessage& m);
  void OnDisconnect(const QDBusMessage& m);
  void OnGetStatus(const QDBusMessage& m);
  void OnListItems(const QDBusMessage& m);
  void OnBrowse(const QDBusMessage& m);
  void OnRead(const QDBusMessage& m);
  void OnWrite(const QDBusMessage& m);
  void OnAddGroup(const QDBusMessage& m);
  void OnRemoveGroup(const QDBusMessage& m);
  void OnAddItems(const QDBusMessage& m);
  void OnRemoveItems(const QDBusMessage& m);
  void OnPackChanges(const QDBusMessage& m);

  ServerKit& kit_;
  unsigned baseRate_;
  QDBusConnection connection_;
  // The calls of callers whose account is not known yet.
  platform::CallerUserLookup callerUsers_;
  QString busName_;
  QDBusServiceWatcher* watcher_ = nullptr;
  std::map<QString, Client> clients_;
  QHash<QString, std::string> accounts_;  // sender -> Unix account
  quint32 nextGroup_ = 1;
  std::map<TickerKey, Ticker> tickers_;
  std::deque<QDBusMessage> held_;  // calls that came while the host held them
};

}  // namespace talvern::opc
