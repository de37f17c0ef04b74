#include "logger/kit_call_thread.h"

#include <condition_variable>
#include <mutex>

namespace talvern::logger {

// Shared with the thread, which may outlive its owner while a job hangs.
struct KitCallThread::State {
  std::mutex mutex;  // guards the fields below
  std::condition_variable wake;   // a job was given, or the end
  std::condition_variable ended;  // the job ended
  std::function<void()> job;      // given, not yet started
  bool busy = false;              // given and not yet ended
  bool closing = false;
};

KitCallThread::~KitCallThread() {
  if (!state_) return;
  bool busy;
  {
    std::lock_guard lock(state_->mutex);
    state_->closing = true;
    busy = state_->busy;
  }
  state_->wake.notify_one();
  // A job hung on its server ends by itself; the thread then ends too.
  if (busy) {
    thread_.detach();
  } else {
    thread_.join();
  }
}

bool KitCallThread::Run(Job job, std::chrono::milliseconds limit) {
  if (!state_) {
    state_ = std::make_shared<State>();
    thread_ = std::thread([state = state_] {
      std::unique_lock lock(state->mutex);
      for (;;) {
        state->wake.wait(lock, [&] { return state->job || state->closing; });
        if (!state->job) return;
        std::function<void()> next = std::move(state->job);
        state->job = nullptr;
        lock.unlock();
        next();
        next = nullptr;
        lock.lock();
        state->busy = false;
        state->ended.notify_all();
      }
    });
  }
  auto abandoned = std::make_shared<std::atomic<bool>>(false);
  std::unique_lock lock(state_->mutex);
  if (state_->busy) return false;
  state_->busy = true;
  state_->job = [job = std::move(job), abandoned] { job(*abandoned); };
  state_->wake.notify_one();
  if (state_->ended.wait_for(lock, limit, [&] { return !state_->busy; })) return true;
  abandoned->store(true);
  return false;
}

bool KitCallThread::Busy() const {
  if (!state_) return false;
  std::lock_guard lock(state_->mutex);
  return state_->busy;
}

}  // namespace talvern::logger
