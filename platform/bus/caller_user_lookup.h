#pragma once
// The Unix user behind the callers of a bus object, asked of the bus without waiting. A caller's
// calls are kept, in the order they came, until the bus has told its user; every other caller is
// served meanwhile. The question goes on a connection of its own that carries nothing else: the
// served connection is not read while the calls it holds pass libdbus's limit, and those may be
// the very calls that wait for the answer.
#include <sys/types.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QString>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>

class QObject;

namespace talvern::platform {

// What the bus told about a caller.
struct CallerUser {
  std::optional<uid_t> uid;  // none: the bus did not tell it
  bool gone = false;         // the bus said the caller has left
};

// The account name of a Unix user; its number when it has none.
std::string UnixAccountName(uid_t uid);

class CallerUserLookup {
 public:
  // Gets a caller's kept calls, in the order they came, once the bus has answered for it; they
  // are the handler's to answer and let go.
  using Answered = std::function<void(const QString& caller, const CallerUser& user, std::deque<QDBusMessage> calls)>;

  // `context` (every member is called on its thread, and `answered` runs there) lives as long as
  // the lookup.
  CallerUserLookup(QObject* context, Answered answered);
  ~CallerUserLookup();
  CallerUserLookup(const CallerUserLookup&) = delete;
  CallerUserLookup& operator=(const CallerUserLookup&) = delete;

  // Opens the lookup connection (`connectionName` unique in the process); false when it cannot be had.
  bool Open(QDBusConnection::BusType bus, const QString& connectionName);
  // Hands back every kept call, for the caller to refuse, and closes the lookup connection. An
  // answer that comes later finds no calls and is dropped.
  std::deque<QDBusMessage> Close();

  // Whether calls of `caller` are kept: a later call of it must be kept behind them.
  bool Waiting(const QString& caller) const { return kept_.count(caller) != 0; }
  // Keeps the call; the first kept call of its caller asks the bus.
  void Keep(const QDBusMessage& call);

 private:
  QObject* context_;
  Answered answered_;
  QDBusConnection connection_;
  std::map<QString, std::deque<QDBusMessage>> kept_;  // caller -> its calls, in order
};

}  // namespace talvern::platform
