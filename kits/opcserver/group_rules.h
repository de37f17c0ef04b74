#pragma once
// How a group grants its update rate.
#include <cstdint>

namespace talvern::opc {

// A multiple of the base rate, at least the base rate (0 asks for the fastest) and at most the
// largest multiple a millisecond timer can hold.
std::uint32_t GrantedRate(std::uint32_t requested, std::uint32_t baseRate);

}  // namespace talvern::opc
