/*
 * Checks that RaiseOpenFileLimit lifts the descriptor soft limit to the hard limit and returns the
 * hard limit, and that the hard limit itself stays unchanged.
 */
#include "platform/sync/open_file_limit.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

namespace talvern::platform {
namespace {

TEST(OpenFileLimit, the_soft_limit_is_raised_to_the_hard_one_and_a_raised_one_stays) {
  rlimit start{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &start), 0);
  ASSERT_GT(start.rlim_max, 64u);
  // 64 starts from a lowered soft limit; the hard limit starts from one that is already raised.
  for (const rlim_t soft : {static_cast<rlim_t>(64), start.rlim_max}) {
    rlimit lowered = start;
    lowered.rlim_cur = soft;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
    EXPECT_EQ(RaiseOpenFileLimit(), start.rlim_max) << "soft " << soft;
    rlimit now{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &now), 0);
    EXPECT_EQ(now.rlim_cur, start.rlim_max);
    EXPECT_EQ(now.rlim_max, start.rlim_max);
  }
}

}  // namespace
}  // namespace talvern::platform
