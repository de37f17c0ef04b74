#pragma once
// What a benchmark's client process collects from the client kit: the delay of every data change
// from its time stamp (set when the server changed the value) to the client's callback.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <vector>

#include "kits/opcserver/TaOPCSvr.h"
#include "platform/com/c_locale_text.h"
#include "testing/child_process.h"

namespace talvern::bench {

struct ChangeDelays {
  std::mutex mutex;
  std::vector<double> ms;
  std::atomic<long> received{0};
  // Past this many only the count goes on: a long run must not eat the machine's memory.
  std::size_t cap = 8'000'000;
};

inline ChangeDelays& Delays() {
  static ChangeDelays delays;
  return delays;
}

// The callback to hand to EnableOPCNotification.
inline void OnChange(int32_t, int32_t, int32_t, const platform::VARIANT*, const platform::FILETIME* stamp, int32_t) {
  ChangeDelays& d = Delays();
  const double delay = static_cast<double>(opc::FileTimeNow() - platform::FileTimeToTicks(*stamp)) / 1e4;
  d.received.fetch_add(1, std::memory_order_relaxed);
  std::lock_guard lock(d.mutex);
  if (d.ms.size() < d.cap) d.ms.push_back(delay);
}

// Starts counting afresh, as when the measured changes begin.
inline void ResetDelays() {
  ChangeDelays& d = Delays();
  std::lock_guard lock(d.mutex);
  d.ms.clear();
  d.received = 0;
}

// Prints "<received> <p50> <p99> <max>" (milliseconds), the line the benchmark reads back.
inline void PrintDelays() {
  ChangeDelays& d = Delays();
  std::lock_guard lock(d.mutex);
  std::sort(d.ms.begin(), d.ms.end());
  const auto at = [&](double p) {
    return d.ms.empty() ? 0.0 : d.ms[static_cast<std::size_t>(p * static_cast<double>(d.ms.size() - 1))];
  };
  std::fputs(platform::FormatC("%ld %.2f %.2f %.2f\n", d.received.load(), at(0.5), at(0.99), d.ms.empty() ? 0.0 : d.ms.back())
                 .c_str(),
             stdout);
  std::fflush(stdout);
}

// What the benchmark reads back from its client processes: changes received by all of them, and
// the worst client's delays.
struct ClientTotals {
  long received = 0;
  double p50 = 0, p99 = 0, max = 0;
};

// Tells every client to stop, reads each one's PrintDelays line and waits for it to end.
inline ClientTotals StopAndCollect(std::vector<std::unique_ptr<testing::ChildProcess>>& clients) {
  ClientTotals totals;
  for (auto& c : clients) {
    c->Send("stop");
    long count = 0;
    double p50 = 0, p99 = 0, max = 0;
    platform::ScanC(c->ReadLine(60000).c_str(), "%ld %lf %lf %lf", &count, &p50, &p99, &max);
    totals.received += count;
    totals.p50 = std::max(totals.p50, p50);
    totals.p99 = std::max(totals.p99, p99);
    totals.max = std::max(totals.max, max);
  }
  for (auto& c : clients) c->Wait();
  return totals;
}

}  // namespace talvern::bench
