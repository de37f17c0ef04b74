#pragma once
// How a group grants its update rate and hands out server handles for its items.
#include <cstdint>
#include <vector>

#include "kits/opcserver/tag_table.h"

namespace talvern::opc {

// A multiple of the base rate, at least the base rate (0 asks for the fastest) and at most the
// largest multiple a millisecond timer can hold.
std::uint32_t GrantedRate(std::uint32_t requested, std::uint32_t baseRate);

// Puts an item into the group's first free slot, else at the end; its server handle is slot + 1.
// The handles of the other items never change.
std::uint32_t PlaceItem(std::vector<WatchedItem>& items, const WatchedItem& item);

// Frees the slot of a server handle and gives back the tag it held; false when it held none.
// Free slots at the end are dropped, so add and remove cycles do not grow the list.
bool ReleaseItem(std::vector<WatchedItem>& items, std::uint32_t serverHandle, TagHandle* tag);

}  // namespace talvern::opc
