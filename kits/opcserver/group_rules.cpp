/*
 * Grants group update rates and manages the slot vector behind item server handles. A slot whose
 * tag is kNoTag counts as free. PlaceItem and ReleaseItem reuse such slots, so the handles of the
 * other items never move.
 */
#include "kits/opcserver/group_rules.h"

#include <algorithm>
#include <climits>

namespace talvern::opc {

std::uint32_t GrantedRate(std::uint32_t requested, std::uint32_t baseRate) {
  const std::uint64_t base = std::clamp<std::uint64_t>(baseRate, 1, INT_MAX);
  // Largest multiple of the base that fits in an int, e.g. base 1000 gives 2147483000.
  const std::uint64_t ceiling = INT_MAX / base * base;
  // Rounds up in 64 bits so a request near the 32-bit limit cannot wrap, e.g. 250 with base 100
  // gives 300.
  const std::uint64_t wanted = requested <= base ? base : (requested + base - 1) / base * base;
  return static_cast<std::uint32_t>(std::min(wanted, ceiling));
}

std::uint32_t PlaceItem(std::vector<WatchedItem>& items, const WatchedItem& item) {
  auto free = std::find_if(items.begin(), items.end(), [](const WatchedItem& w) { return w.tag == kNoTag; });
  if (free == items.end()) free = items.insert(items.end(), item);
  else *free = item;
  return static_cast<std::uint32_t>(free - items.begin()) + 1;
}

bool ReleaseItem(std::vector<WatchedItem>& items, std::uint32_t serverHandle, TagHandle* tag) {
  if (serverHandle == 0 || serverHandle > items.size() || items[serverHandle - 1].tag == kNoTag) return false;
  *tag = items[serverHandle - 1].tag;
  items[serverHandle - 1] = WatchedItem();
  while (!items.empty() && items.back().tag == kNoTag) items.pop_back();
  return true;
}

}  // namespace talvern::opc
