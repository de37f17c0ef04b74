/*
 * Checks the per-user profile through the registry itself. The recent-file list must keep at most
 * four distinct paths, newest first, stored as exactly four values. A window placement must
 * survive a write and a read, and malformed stored text must read back as nothing.
 */
#include "config/store/user_profile.h"

#include <gtest/gtest.h>

#include "platform/registry/registry.h"

namespace talvern::setbench {
namespace {

using namespace platform;

TEST(UserProfile, recent_files_keep_four_newest_first_without_doubles) {
  EXPECT_TRUE(RecentFiles().empty());
  // Traced: after d the list is d,c,b,a; the second b moves to the front, giving b,d,c,a; e then
  // pushes a off, leaving e,b,d,c.
  for (const char* file : {"/r/a.txt", "/r/b.txt", "/r/c.txt", "/r/d.txt", "/r/b.txt", "/r/e.txt"})
    AddRecentFile(file);
  EXPECT_EQ(RecentFiles(), (std::vector<std::string>{"/r/e.txt", "/r/b.txt", "/r/d.txt", "/r/c.txt"}));
  // Under the current user's own profile key, as File1..File4.
  ScopedKey key;
  ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, std::string(kProfileKey) + "\\Recent File List", KEY_READ, key.out()), 0);
  DWORD values = 0;
  RegQueryInfoKey(key.get(), nullptr, &values);
  EXPECT_EQ(values, 4u);
}

TEST(UserProfile, window_placement_round_trips_and_rejects_damaged_text) {
  EXPECT_FALSE(ReadWindowPlacement());
  WriteWindowPlacement({-8, 20, 900, 600, true});
  const auto placement = ReadWindowPlacement();
  ASSERT_TRUE(placement);
  EXPECT_EQ(placement->x, -8);
  EXPECT_EQ(placement->width, 900);
  EXPECT_TRUE(placement->maximized);
  // Each fails a different check: only three fields, a zero width, no numbers at all, and trailing
  // text after the fifth field.
  for (const char* damaged : {"1,2,3", "1,2,0,4,0", "a,b,c,d,e", "1,2,3,4,0,junk"}) {
    ScopedKey key;
    RegCreateKeyEx(HKEY_CURRENT_USER, std::string(kProfileKey) + "\\Settings", "", KEY_ALL_ACCESS, key.out(), nullptr);
    RegSetString(key.get(), "WindowPlacement", damaged, true);
    EXPECT_FALSE(ReadWindowPlacement()) << damaged;
  }
}

}  // namespace
}  // namespace talvern::setbench
