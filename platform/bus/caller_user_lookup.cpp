/*
 * Holds incoming bus calls per caller until the bus answers GetConnectionUnixUser on a connection
 * of the lookup's own, then hands that caller's calls to answered_ in arrival order. Open connects
 * and Keep queues a call, asking only for a caller's first queued call. The answer's callback
 * removes the queue from kept_ before handing it on. Close empties every queue into one deque and
 * disconnects, so a late answer finds nothing to hand over.
 */
#include "platform/bus/caller_user_lookup.h"

#include <pwd.h>

#include <algorithm>
#include <iterator>
#include <utility>

#include "platform/bus/bus_question.h"

namespace talvern::platform {

std::string UnixAccountName(uid_t uid) {
  struct passwd pw {};
  struct passwd* found = nullptr;
  char buffer[4096];
  // On a lookup error or a missing entry the number is returned as text, e.g. uid 1000 gives
  // "1000".
  if (getpwuid_r(uid, &pw, buffer, sizeof buffer, &found) != 0 || !found) return std::to_string(uid);
  return found->pw_name;
}

CallerUserLookup::CallerUserLookup(QObject* context, Answered answered)
    : context_(context), answered_(std::move(answered)), connection_(QString()) {}

CallerUserLookup::~CallerUserLookup() { Close(); }

bool CallerUserLookup::Open(QDBusConnection::BusType bus, const QString& connectionName) {
  connection_ = QDBusConnection::connectToBus(bus, connectionName);
  if (connection_.isConnected()) return true;
  Close();
  return false;
}

std::deque<QDBusMessage> CallerUserLookup::Close() {
  std::deque<QDBusMessage> calls;
  for (auto& [caller, kept] : kept_) std::move(kept.begin(), kept.end(), std::back_inserter(calls));
  kept_.clear();
  const QString name = connection_.name();
  connection_ = QDBusConnection(QString());
  if (!name.isEmpty()) QDBusConnection::disconnectFromBus(name);
  return calls;
}

void CallerUserLookup::Keep(const QDBusMessage& call) {
  const QString caller = call.service();
  std::deque<QDBusMessage>& calls = kept_[caller];
  calls.push_back(call);
  // A caller already waiting only grows its queue, so each caller has at most one question
  // pending.
  if (calls.size() > 1) return;
  AskBus(context_, connection_, "GetConnectionUnixUser", caller, [this, caller](const QDBusMessage& answer) {
    auto it = kept_.find(caller);
    if (it == kept_.end()) return;  // handed back by Close
    std::deque<QDBusMessage> kept = std::move(it->second);
    kept_.erase(it);
    CallerUser user;
    if (answer.type() == QDBusMessage::ReplyMessage) {
      user.uid = answer.arguments().value(0).toUInt();
    } else {
      // Any other error leaves uid empty and gone false.
      user.gone = answer.errorName() == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner");
    }
    answered_(caller, user, std::move(kept));
  });
}

}  // namespace talvern::platform
