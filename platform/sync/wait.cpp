#include "platform/sync/waitable.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <chrono>
#include <poll.h>
#include <thread>
#include <vector>

namespace talvern::platform {
namespace {

thread_local DWORD lastWaitError = 0;

DWORD Fail(DWORD error) {
    lastWaitError = error;
    return WAIT_FAILED;
}

}  // namespace

DWORD LastWaitError() { return lastWaitError; }

bool Waitable::IsSignalledNow() const {
    pollfd p{PollFd(), PollEvents(), 0};
    return p.fd >= 0 && poll(&p, 1, 0) == 1 && (p.revents & p.events) != 0;
}

DWORD WaitForMultiple(std::span<Waitable* const> objects, DWORD timeoutMs) {
    if (objects.empty()) return Fail(ERROR_INVALID_PARAMETER);
    // The loops wait for two or three objects: no allocation for those.
    constexpr std::size_t kInline = 8;
    pollfd inlineFds[kInline];
    std::vector<pollfd> moreFds(objects.size() > kInline ? objects.size() : 0);
    const std::span<pollfd> fds = objects.size() > kInline ? std::span<pollfd>(moreFds)
                                                           : std::span<pollfd>(inlineFds, objects.size());
    for (std::size_t i = 0; i < objects.size(); ++i) {
        Waitable* object = objects[i];
        const int fd = object != nullptr ? object->PollFd() : -1;
        if (fd < 0) return Fail(ERROR_INVALID_HANDLE);
        fds[i] = pollfd{fd, object->PollEvents(), 0};
    }

    if (timeoutMs == 0) {
        // A look without waiting: objects that know their state answer without a poll.
        bool known = true;
        for (std::size_t i = 0; i < objects.size() && known; ++i) {
            const int state = objects[i]->TakeSignalWithoutPoll();
            if (state == 1) return WAIT_OBJECT_0 + static_cast<DWORD>(i);
            known = state == 0;
        }
        if (known) return WAIT_TIMEOUT;
    }

    using Clock = std::chrono::steady_clock;
    // One clock read per wait: the first pass waits the whole time out, and only a pass that
    // ends without a signal (an interrupted poll, a signal another waiter took) needs the rest.
    const bool timed = timeoutMs != INFINITE;
    const auto start = timed ? Clock::now() : Clock::time_point();
    // A zero wait that fell through to here has let objects look at their state: ask them again.
    bool firstPass = timeoutMs != 0;
    for (;;) {
        int pollTimeout = -1;
        if (timed) {
            const long long left = firstPass
                ? static_cast<long long>(timeoutMs)
                : std::chrono::ceil<std::chrono::milliseconds>(
                      start + std::chrono::milliseconds(timeoutMs) - Clock::now()).count();
            pollTimeout = left > 0 ? static_cast<int>(std::min<long long>(left, INT_MAX)) : 0;
        }
        if (!firstPass) {
            for (std::size_t i = 0; i < fds.size(); ++i) {
                // What an object waits for may change while it is being waited for (a socket
                // that connected, or one whose events are already recorded).
                fds[i].fd = objects[i]->PollFd();
                fds[i].events = objects[i]->PollEvents();
            }
        }
        firstPass = false;
        for (pollfd& fd : fds) fd.revents = 0;
        const int ready = poll(fds.data(), fds.size(), pollTimeout);
        if (ready < 0) {
            if (errno == EINTR) continue;
            return Fail(errno == ENOMEM ? ERROR_NOT_ENOUGH_MEMORY : ERROR_INVALID_PARAMETER);
        }
        for (std::size_t i = 0; i < fds.size() && ready > 0; ++i) {
            if (fds[i].revents & POLLNVAL) return Fail(ERROR_INVALID_HANDLE);
            if (fds[i].revents != 0 && objects[i]->ConsumePolled(fds[i].revents))
                return WAIT_OBJECT_0 + static_cast<DWORD>(i);
        }
        // Nothing ready, or another waiter took the signal first.
        if (pollTimeout == 0) return WAIT_TIMEOUT;
    }
}

DWORD WaitForMultiple(std::initializer_list<Waitable*> objects, DWORD timeoutMs) {
    return WaitForMultiple(std::span<Waitable* const>(objects.begin(), objects.size()), timeoutMs);
}

bool WaitOrStop(Waitable& stopEvent, DWORD timeoutMs) {
    const DWORD result = WaitForMultiple({&stopEvent}, timeoutMs);
    // Without a usable stop event it is still a sleep, never a busy loop for the caller.
    if (result == WAIT_FAILED && timeoutMs != INFINITE)
        std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs));
    return result == WAIT_OBJECT_0;
}

}  // namespace talvern::platform
