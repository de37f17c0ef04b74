#pragma once
// Callers on the session bus that each keep one call in flight, as clients writing large values do:
// with large calls, together more than libdbus lets the served connection hold before it stops
// reading it. The test's own thread pumps them; no event loop is needed.
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>
#include <vector>

namespace talvern::testing {

class BusCallsInFlight {
 public:
  // `callers` connections of their own; `call` makes each next call.
  BusCallsInFlight(int callers, std::function<QDBusMessage()> call) : call_(std::move(call)) {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    for (int i = 0; i < callers; ++i) {
      const QString name = QStringLiteral("calls-in-flight-%1").arg(i);
      QDBusConnection::disconnectFromBus(name);  // one left by an earlier test is on an ended bus
      callers_.push_back(QDBusConnection::connectToBus(QString::fromLatin1(address ? address : ""), name));
    }
  }
  ~BusCallsInFlight() {
    for (QDBusPendingCall& c : calls_) c.waitForFinished();
    for (const QDBusConnection& c : callers_) QDBusConnection::disconnectFromBus(c.name());
  }
  BusCallsInFlight(const BusCallsInFlight&) = delete;
  BusCallsInFlight& operator=(const BusCallsInFlight&) = delete;

  // Keeps the calls going until `done()` holds or `bound` has passed; whether it holds.
  template <typename Done>
  bool PumpUntil(Done done, std::chrono::milliseconds bound) {
    const auto end = std::chrono::steady_clock::now() + bound;
    while (!done() && std::chrono::steady_clock::now() < end) {
      Pump();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
  }
  // Until as many calls as callers are answered: from then on the served side keeps receiving them.
  bool Flowing(std::chrono::milliseconds bound) {
    return PumpUntil([this] { return answered_ >= static_cast<int>(callers_.size()); }, bound);
  }

 private:
  void Pump() {
    for (std::size_t i = 0; i < callers_.size(); ++i) {
      if (i < calls_.size() && !calls_[i].isFinished()) continue;
      const QDBusPendingCall next = callers_[i].asyncCall(call_(), 120000);
      if (i < calls_.size()) {
        ++answered_;
        calls_[i] = next;
      } else {
        calls_.push_back(next);
      }
    }
  }

  std::function<QDBusMessage()> call_;
  std::vector<QDBusConnection> callers_;
  std::vector<QDBusPendingCall> calls_;
  int answered_ = 0;
};

}  // namespace talvern::testing
