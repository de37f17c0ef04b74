#include "kits/opcserver/group_rules.h"

#include <algorithm>
#include <climits>

namespace talvern::opc {

std::uint32_t GrantedRate(std::uint32_t requested, std::uint32_t baseRate) {
  const std::uint64_t base = std::clamp<std::uint64_t>(baseRate, 1, INT_MAX);
  const std::uint64_t ceiling = INT_MAX / base * base;
  const std::uint64_t wanted = requested <= base ? base : (requested + base - 1) / base * base;
  return static_cast<std::uint32_t>(std::min(wanted, ceiling));
}

}  // namespace talvern::opc
