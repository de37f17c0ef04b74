#pragma once
// Threads as the server starts them: possibly suspended, then given a priority and resumed; their
// function returns an exit code that can be read after they end.
#include <functional>
#include <memory>

#include "platform/sync/waitable.h"

namespace talvern::platform {

constexpr int THREAD_PRIORITY_IDLE = -15;
constexpr int THREAD_PRIORITY_LOWEST = -2;
constexpr int THREAD_PRIORITY_BELOW_NORMAL = -1;
constexpr int THREAD_PRIORITY_NORMAL = 0;
constexpr int THREAD_PRIORITY_ABOVE_NORMAL = 1;
constexpr int THREAD_PRIORITY_HIGHEST = 2;
constexpr int THREAD_PRIORITY_TIME_CRITICAL = 15;

constexpr DWORD STILL_ACTIVE = 259;

// Priorities map to nice values relative to the process's own (HIGHEST -10, LOWEST +10). Raising
// needs rights a normal user lacks: then the thread simply keeps its priority, which is not an error.
// Linux threads inherit their creator's nice value; a new thread starts at normal priority when the
// system lets it (from a raised creator always, from a lowered one only with rights).
bool SetCurrentThreadPriority(int priority);

class Thread {
public:
    using Function = std::function<int()>;

    Thread();
    // Does not wait: a thread still running goes on by itself (as closing a thread handle does);
    // one created suspended and never resumed ends without running its function.
    ~Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // False when the thread cannot be created or this object already has one; StartError() says why.
    bool Start(Function function, bool suspended = false);
    // Why the last Start failed, as a Win32 number: ERROR_TOO_MANY_OPEN_FILES when the process has
    // no descriptor left, ERROR_NOT_ENOUGH_MEMORY when the system makes no further thread,
    // ERROR_INVALID_PARAMETER for no function or a second start. 0 after a successful one.
    DWORD StartError() const;
    bool Resume();
    // Kept and applied as well as the system allows; Priority() returns what was asked.
    bool SetPriority(int priority);
    int Priority() const;

    // True once the thread has ended (within the time); INFINITE waits as long as it takes.
    bool Join(DWORD timeoutMs = INFINITE);
    bool IsRunning() const;
    // The function's return value once ended, STILL_ACTIVE before.
    DWORD ExitCode() const;
    // The kernel thread id once the thread runs, 0 before.
    DWORD Id() const;
    // Signalled when the thread has ended; usable in WaitForMultiple.
    Waitable& Finished();

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace talvern::platform
