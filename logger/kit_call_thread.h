#pragma once
// Kit calls that wait for the server run here, on a thread of their own, one job at a time: a
// server that does not answer then holds up this thread, not the window's. The caller waits for
// its job at most a time limit and goes on without the answer when it does not come.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

namespace talvern::logger {

class KitCallThread {
 public:
  // `abandoned` is set once the caller stopped waiting: the job should make no further calls.
  // A job may still run after its caller gave up, so it owns everything it writes to.
  using Job = std::function<void(const std::atomic<bool>& abandoned)>;

  KitCallThread() = default;
  // Does not wait for a job that still waits for the server.
  ~KitCallThread();
  KitCallThread(const KitCallThread&) = delete;
  KitCallThread& operator=(const KitCallThread&) = delete;

  // Runs `job` and waits for it at most `limit`; true when it ended in that time. False at once,
  // without running it, while an earlier job still waits for its server.
  bool Run(Job job, std::chrono::milliseconds limit);
  // An earlier job has not ended yet.
  bool Busy() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
  std::thread thread_;
};

}  // namespace talvern::logger
