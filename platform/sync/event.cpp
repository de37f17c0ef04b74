#include "platform/sync/event.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace talvern::platform {

Event::Event(bool manualReset, bool initialState)
    : fd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)), manualReset_(manualReset) {
    if (initialState) Set();
}

Event::~Event() {
    if (fd_ >= 0) close(fd_);
}

void Event::Set() {
    if (fd_ < 0) return;
    std::lock_guard lock(mutex_);
    // Publishes what the setter wrote before the signal to whoever the signal wakes; ordered
    // before the look at the receiver below (see WakeReceiverOnSignal).
    set_.store(true);
    const std::uint64_t one = 1;
    // The counter only grows; a set event set again stays one signal, so a full counter is harmless.
    while (write(fd_, &one, sizeof one) < 0 && errno == EINTR) {
    }
    // A registered socket stays open until its receiver has left the receive and unregistered;
    // an unregistering receiver waits for kShuttingDown to pass before it may close.
    const int socketFd = receiver_.exchange(kShuttingDown);
    if (socketFd >= 0) shutdown(socketFd, SHUT_RD);
    receiver_.store(kNoReceiver);
    for (const int other : moreReceivers_) shutdown(other, SHUT_RD);
}

int Event::WakeReceiverOnSignal(int socketFd) {
    if (fd_ < 0 || !manualReset_ || socketFd < 0) return -1;
    int expected = kNoReceiver;
    if (!receiver_.compare_exchange_strong(expected, socketFd)) {
        std::lock_guard lock(mutex_);
        if (set_.load()) return 0;
        moreReceivers_.push_back(socketFd);
        return 1;
    }
    // Set stores the flag before it looks at the receiver, and this looks at the flag after
    // registering: one of the two sees the other.
    if (set_.load()) {
        StopWakingReceiver(socketFd);
        return 0;
    }
    return 1;
}

void Event::StopWakingReceiver(int socketFd) {
    int expected = socketFd;
    if (receiver_.compare_exchange_strong(expected, kNoReceiver)) return;
    if (expected == kShuttingDown) {
        // Set is shutting this socket down right now: it must not be closed before that ends.
        while (receiver_.load() == kShuttingDown) std::this_thread::yield();
    }
    // Also when the slot held another thread's socket: this one is then among the others.
    std::lock_guard lock(mutex_);
    for (auto it = moreReceivers_.begin(); it != moreReceivers_.end(); ++it) {
        if (*it == socketFd) {
            moreReceivers_.erase(it);
            return;
        }
    }
}

void Event::Reset() {
    if (fd_ < 0) return;
    std::lock_guard lock(mutex_);
    set_.store(false, std::memory_order_relaxed);
    std::uint64_t count;
    while (read(fd_, &count, sizeof count) < 0 && errno == EINTR) {
    }
}

bool Event::IsSet() const { return fd_ >= 0 && set_.load(std::memory_order_acquire); }

short Event::PollEvents() const { return POLLIN; }

int Event::TakeSignalWithoutPoll() {
    if (!IsSet()) return 0;
    return ConsumeSignal() ? 1 : 0;
}

bool Event::ConsumeSignal() {
    if (fd_ < 0) return false;
    if (manualReset_) return IsSet();
    // The read resets the counter atomically: among racing waiters exactly one gets the signal.
    std::lock_guard lock(mutex_);
    std::uint64_t count;
    ssize_t n;
    while ((n = read(fd_, &count, sizeof count)) < 0 && errno == EINTR) {
    }
    if (n != sizeof count) return false;
    set_.store(false, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_acquire);
    return true;
}

}  // namespace talvern::platform
