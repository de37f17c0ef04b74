/*
 * Reads the monotonic clock in whole milliseconds and keeps the low 32 bits, so the count wraps
 * about every 49.7 days.
 */
#include "platform/sync/tick_count.h"

#include <time.h>

namespace talvern::platform {

std::uint32_t TickCount() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const std::uint64_t ms = static_cast<std::uint64_t>(now.tv_sec) * 1000u +
                             static_cast<std::uint64_t>(now.tv_nsec) / 1'000'000u;
    return static_cast<std::uint32_t>(ms);
}

}  // namespace talvern::platform
