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
    // Publishes what the setter wrote before the signal to whoever the signal wakes.
    std::atomic_thread_fence(std::memory_order_release);
    const std::uint64_t one = 1;
    // The counter only grows; a set event set again stays one signal, so a full counter is harmless.
    while (write(fd_, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

void Event::Reset() {
    if (fd_ < 0) return;
    std::uint64_t count;
    while (read(fd_, &count, sizeof count) < 0 && errno == EINTR) {
    }
}

bool Event::IsSet() const {
    if (fd_ < 0) return false;
    pollfd p{fd_, POLLIN, 0};
    return poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
}

short Event::PollEvents() const { return POLLIN; }

bool Event::ConsumeSignal() {
    if (fd_ < 0) return false;
    if (manualReset_) {
        const bool set = IsSet();
        if (set) std::atomic_thread_fence(std::memory_order_acquire);
        return set;
    }
    // The read resets the counter atomically: among racing waiters exactly one gets the signal.
    std::uint64_t count;
    ssize_t n;
    while ((n = read(fd_, &count, sizeof count)) < 0 && errno == EINTR) {
    }
    if (n != sizeof count) return false;
    std::atomic_thread_fence(std::memory_order_acquire);
    return true;
}

}  // namespace talvern::platform
