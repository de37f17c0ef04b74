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

}  // namespace
}  // namespace talvern::opc
