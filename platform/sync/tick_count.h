#pragma once
// GetTickCount: milliseconds of a monotonic clock, wrapping at 32 bits like the Windows counter.
#include <cstdint>

namespace talvern::platform {

std::uint32_t TickCount();

// Milliseconds since an earlier TickCount(), right across the wrap.
inline std::uint32_t TicksSince(std::uint32_t start) { return TickCount() - start; }

}  // namespace talvern::platform
