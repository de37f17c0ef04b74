/*
 * Runs a function on a pthread that may start held back, stores its exit code, signals an event at
 * its end, and maps Win32 priority levels onto per-thread nice values. Thread and the running
 * thread share one State through shared_ptr, so the state outlives a Thread destroyed mid-run. Run
 * waits under the mutex for Resume or the destructor's cancel, then calls the function unlocked.
 * Join reaps the pthread once, and the destructor detaches anything unjoined.
 */
#include "platform/sync/thread.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/sync/event.h"

namespace talvern::platform {
namespace {

// The nice value of the process at start: "normal priority" for every thread.
const int processNice = getpriority(PRIO_PROCESS, 0);

// The kernel thread id; setpriority with PRIO_PROCESS and this id changes only that thread on
// Linux.
DWORD CurrentTid() { return static_cast<DWORD>(syscall(SYS_gettid)); }

// Accepts only the seven priority levels; any other value, such as 5, returns false and leaves
// offset untouched.
bool NiceOffset(int priority, int* offset) {
    switch (priority) {
        case THREAD_PRIORITY_IDLE: *offset = 19; return true;
        case THREAD_PRIORITY_LOWEST: *offset = 10; return true;
        case THREAD_PRIORITY_BELOW_NORMAL: *offset = 5; return true;
        case THREAD_PRIORITY_NORMAL: *offset = 0; return true;
        case THREAD_PRIORITY_ABOVE_NORMAL: *offset = -5; return true;
        case THREAD_PRIORITY_HIGHEST: *offset = -10; return true;
        case THREAD_PRIORITY_TIME_CRITICAL: *offset = -20; return true;
        default: return false;
    }
}

// The nice value is the process's starting nice plus the offset, clamped to -20..19. A process at
// 5 asking TIME_CRITICAL gets 5-20=-15; one at 10 asking IDLE gets 29, clamped to 19.
void ApplyPriority(DWORD tid, int priority) {
    int offset = 0;
    if (!NiceOffset(priority, &offset)) return;
    // EPERM/EACCES (no right to raise) leave the thread as it was: best effort by design.
    setpriority(PRIO_PROCESS, static_cast<id_t>(tid), std::clamp(processNice + offset, -20, 19));
}

}  // namespace

bool SetCurrentThreadPriority(int priority) {
    int offset = 0;
    if (!NiceOffset(priority, &offset)) return false;
    ApplyPriority(CurrentTid(), priority);
    return true;
}

struct Thread::State {
    std::mutex mutex;  // guards everything below but the atomics and the event
    std::condition_variable resumed;
    bool started = false;
    bool suspended = false;
    bool cancelled = false;
    bool joined = false;
    bool detached = false;
    int priority = THREAD_PRIORITY_NORMAL;
    pthread_t handle{};
    Function function;
    std::atomic<DWORD> tid{0};
    std::atomic<DWORD> exitCode{STILL_ACTIVE};
    DWORD startError = 0;
    Event finished{true, false};

    static void* Run(void* arg);
};

void* Thread::State::Run(void* arg) {
    // Start passed a heap-allocated shared_ptr as the argument; copying it and deleting the
    // original hands this thread its share of State.
    std::shared_ptr<State> state(*static_cast<std::shared_ptr<State>*>(arg));
    delete static_cast<std::shared_ptr<State>*>(arg);

    Function function;
    {
        std::unique_lock lock(state->mutex);
        // The id is published before the wait. Until then SetPriority only records the level, and
        // the ApplyPriority below picks it up.
        state->tid = CurrentTid();
        state->resumed.wait(lock, [&] { return !state->suspended || state->cancelled; });
        if (!state->cancelled) {
            // Covers both a priority set while suspended and the creator's inherited nice value.
            ApplyPriority(state->tid, state->priority);
            // Moving the function out lets it run without the lock; a cancelled thread leaves it
            // empty and ends with exit code 0.
            function = std::move(state->function);
        }
    }
    DWORD code = 0;
    if (function) code = static_cast<DWORD>(function());
    // The exit code is stored before the event is set, so a waiter woken by Finished reads the
    // real code.
    state->exitCode = code;
    state->finished.Set();
    return nullptr;
}

Thread::Thread() : state_(std::make_shared<State>()) {}

Thread::~Thread() {
    std::lock_guard lock(state_->mutex);
    // There is nothing to release when no thread was made or Join already reaped it.
    if (!state_->started || state_->joined) return;
    if (state_->suspended) {
        state_->cancelled = true;
        state_->resumed.notify_all();
    }
    // Detaching lets the system free the pthread when it ends, since no Join will follow.
    pthread_detach(state_->handle);
}

bool Thread::Start(Function function, bool suspended) {
    std::lock_guard lock(state_->mutex);
    if (state_->started || !function) {
        state_->startError = ERROR_INVALID_PARAMETER;
        return false;
    }
    // The event that tells the thread's end is a descriptor: none left, no thread.
    if (!state_->finished.IsValid()) {
        state_->startError = ERROR_TOO_MANY_OPEN_FILES;
        return false;
    }
    state_->function = std::move(function);
    state_->suspended = suspended;
    auto* arg = new std::shared_ptr<State>(state_);
    if (const int error = pthread_create(&state_->handle, nullptr, &State::Run, arg); error != 0) {
        delete arg;
        state_->function = nullptr;
        // Any other error, such as EAGAIN, maps to ERROR_NOT_ENOUGH_MEMORY.
        state_->startError = error == EPERM ? ERROR_ACCESS_DENIED
                             : error == EINVAL ? ERROR_INVALID_PARAMETER
                                               : ERROR_NOT_ENOUGH_MEMORY;
        return false;
    }
    state_->startError = 0;
    state_->started = true;
    return true;
}

DWORD Thread::StartError() const {
    std::lock_guard lock(state_->mutex);
    return state_->startError;
}

bool Thread::Resume() {
    std::lock_guard lock(state_->mutex);
    if (!state_->started) return false;
    state_->suspended = false;
    state_->resumed.notify_all();
    return true;
}

bool Thread::SetPriority(int priority) {
    int offset = 0;
    if (!NiceOffset(priority, &offset)) return false;
    std::lock_guard lock(state_->mutex);
    state_->priority = priority;
    // A suspended thread picks it up when resumed.
    if (state_->started && !state_->suspended && state_->tid != 0 && !state_->finished.IsSet())
        ApplyPriority(state_->tid, priority);
    return true;
}

int Thread::Priority() const {
    std::lock_guard lock(state_->mutex);
    return state_->priority;
}

// The wait on finished happens outside the mutex so Run can take the mutex meanwhile. pthread_join
// runs once, guarded by joined, which also tells the destructor not to detach.
bool Thread::Join(DWORD timeoutMs) {
    {
        std::lock_guard lock(state_->mutex);
        if (!state_->started) return false;
        if (state_->joined) return true;
    }
    if (WaitForMultiple({&state_->finished}, timeoutMs) != WAIT_OBJECT_0) return false;
    std::lock_guard lock(state_->mutex);
    if (!state_->joined) {
        pthread_join(state_->handle, nullptr);
        state_->joined = true;
    }
    return true;
}

bool Thread::IsRunning() const {
    std::lock_guard lock(state_->mutex);
    return state_->started && !state_->finished.IsSet();
}

DWORD Thread::ExitCode() const { return state_->exitCode; }

DWORD Thread::Id() const { return state_->tid; }

Waitable& Thread::Finished() { return state_->finished; }

}  // namespace talvern::platform
