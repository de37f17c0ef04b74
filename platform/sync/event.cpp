#include "platform/sync/event.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <poll.h>
#include <sys/eventfd.h>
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
    // Publishes what the setter wrote before the signal to whoever the signal wakes.
    set_.store(true, std::memory_order_release);
    const std::uint64_t one = 1;
    // The counter only grows; a set event set again stays one signal, so a full counter is harmless.
    while (write(fd_, &one, sizeof one) < 0 && errno == EINTR) {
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
