#include "kits/opcserver/group_rules.h"

#include <gtest/gtest.h>

namespace talvern::opc {
namespace {

TEST(GroupRules, grants_multiples_of_the_base_rate_that_a_timer_can_hold) {
  struct Case {
    std::uint32_t requested, base, granted;
  } cases[] = {
      {0, 50, 50},           {1, 50, 50},           {50, 50, 50},
      {51, 50, 100},         {180, 50, 200},        {2147483600u, 50, 2147483600u},
      {2147483601u, 50, 2147483600u},  // rounding up would pass the largest timer interval
      {3000000000u, 50, 2147483600u},  {4294967295u, 50, 2147483600u},
      {4294967295u, 1, 2147483647u},   {7, 0, 7},  // no base rate: any whole millisecond
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GrantedRate(c.requested, c.base), c.granted) << c.requested << " on base " << c.base;
  }
}

TEST(GroupRules, reuses_freed_item_slots_and_keeps_other_handles) {
  std::vector<WatchedItem> items;
  EXPECT_EQ(PlaceItem(items, {10, 0, 100}), 1u);
  EXPECT_EQ(PlaceItem(items, {11, 0, 101}), 2u);
  EXPECT_EQ(PlaceItem(items, {12, 0, 102}), 3u);
  TagHandle tag = kNoTag;
  ASSERT_TRUE(ReleaseItem(items, 2, &tag));
  EXPECT_EQ(tag, 11);
  EXPECT_FALSE(ReleaseItem(items, 2, &tag));
  EXPECT_FALSE(ReleaseItem(items, 0, &tag));
  EXPECT_FALSE(ReleaseItem(items, 9, &tag));
  EXPECT_EQ(items[2].clientHandle, 102u);  // the others keep their handles
  EXPECT_EQ(PlaceItem(items, {13, 0, 103}), 2u);
  EXPECT_EQ(items[1].clientHandle, 103u);
  // Many add and remove cycles in one group stay within the items it holds at once.
  for (int i = 0; i < 1000; ++i) {
    const std::uint32_t h = PlaceItem(items, {20, 5, 200});
    ASSERT_TRUE(ReleaseItem(items, h, &tag));
  }
  EXPECT_EQ(items.size(), 3u);
  for (std::uint32_t h = 3; h >= 1; --h) ASSERT_TRUE(ReleaseItem(items, h, &tag));
  EXPECT_TRUE(items.empty());
}

}  // namespace
}  // namespace talvern::opc
