#include <gtest/gtest.h>
#include <grp.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/registry/registry.h"
#include "testing/child_process.h"
#include "testing/test_environment.h"
#include "utilities/regsetup/server_keys.h"

namespace talvern::keyrig {
namespace {

using namespace talvern::platform;

constexpr char kProduct[] = "Software\\Talvern Electronics\\KyrelOPC";

std::string HivePath() { return getenv("TALVERN_MACHINE_HIVE"); }

mode_t Mode(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

gid_t Group(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st.st_gid;
}

DWORD ReadDword(const std::string& key, const char* name) {
  ScopedKey k;
  if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, key, KEY_READ, k.out()) != ERROR_SUCCESS) return 0xDEAD;
  DWORD value = 0, size = sizeof value, type = 0;
  if (RegQueryValueEx(k.get(), name, &type, reinterpret_cast<BYTE*>(&value), &size) != ERROR_SUCCESS ||
      type != REG_DWORD)
    return 0xBEEF;
  return value;
}

// The class of every key the tool makes, by its path below HKEY_LOCAL_MACHINE.
std::string ClassOf(const std::string& parent, const std::string& child) {
  ScopedKey k;
  if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, parent, KEY_READ, k.out()) != ERROR_SUCCESS) return "?";
  for (DWORD i = 0;; ++i) {
    char name[256], cls[256];
    DWORD nameLength = sizeof name, classLength = sizeof cls;
    if (RegEnumKeyEx(k.get(), i, name, &nameLength, cls, &classLength) != ERROR_SUCCESS) return "missing";
    if (std::string(name, nameLength) == child) return std::string(cls, classLength);
  }
}

void ExpectAllKeys() {
  EXPECT_EQ(ClassOf("Software", "Talvern Electronics"), "OPCKEY");
  EXPECT_EQ(ClassOf("Software\\Talvern Electronics", "KyrelOPC"), "OPCKEY");
  EXPECT_EQ(ClassOf(kProduct, "CommDevices"), "OPCKEY");
  EXPECT_EQ(ClassOf(kProduct, "Server"), "OPCKEY");
  EXPECT_EQ(ReadDword(std::string(kProduct) + "\\Server", "Logging"), 1u);
  EXPECT_EQ(ReadDword(std::string(kProduct) + "\\Server", "ShowTrayIcon"), 1u);
}

TEST(KeyrigCommandLine, FindsTheGroupSwitch) {
  struct Case {
    const char* line;
    std::optional<std::string> group;
  } cases[] = {
      {"Group=operators", "operators"},
      {"/s Group=plant ops", "plant ops"},  // everything behind the switch
      {"xGroup=a", "a"},                    // anywhere in the line
      {"group=operators", std::nullopt},    // exact case only: the dialog asks
      {"Group=", std::nullopt},             // nothing behind it: the dialog asks
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(GroupFromCommandLine(c.line), c.group) << c.line;

  const char* argv[] = {"Keyrig", "/s", "Group=ops"};
  EXPECT_EQ(JoinArguments(3, argv), "/s Group=ops");
}

TEST(KeyrigCommandLine, DialogTextLosesLeadingBlanksAndFallsBackToEveryone) {
  EXPECT_EQ(GroupFromDialogText("  ops "), "ops ");
  EXPECT_EQ(GroupFromDialogText("   "), "Everyone");
  EXPECT_EQ(GroupFromDialogText(""), "Everyone");
}

TEST(KeyrigKeys, EveryoneOpensTheHiveToEveryLocalUser) {
  std::vector<std::string> errors;
  EXPECT_EQ(CreateServerKeys("", &errors), 0);
  EXPECT_TRUE(errors.empty());
  ExpectAllKeys();
  EXPECT_EQ(Mode(HivePath()) & 0666, 0666u);
}

struct NamedGroup {
  std::string name;
  gid_t gid = 0;
};

// The groups this process belongs to: its primary group and its supplementary ones.
std::vector<gid_t> OwnGroups() {
  std::vector<gid_t> groups(static_cast<std::size_t>(std::max(getgroups(0, nullptr), 0)));
  groups.resize(static_cast<std::size_t>(std::max(getgroups(static_cast<int>(groups.size()), groups.data()), 0)));
  groups.push_back(getegid());
  return groups;
}

bool IsOwnGroup(gid_t gid) {
  const std::vector<gid_t> own = OwnGroups();
  return std::find(own.begin(), own.end(), gid) != own.end();
}

// The first group of the machine's group list that `wanted` accepts; an empty name when none does.
NamedGroup FirstGroup(const std::function<bool(gid_t)>& wanted) {
  NamedGroup chosen;
  setgrent();
  while (const group* g = getgrent()) {
    if (!wanted(g->gr_gid)) continue;
    chosen = {g->gr_name, g->gr_gid};
    break;
  }
  endgrent();
  return chosen;
}

// A group this process may give a file to, other than the one a new hive gets, so that the
// change of owner shows: for root any such group, for a normal user one of its supplementary
// groups. A normal user in no group but its primary one gets that one (only the write access can
// show then; the change of owner is shown where root runs the test below).
NamedGroup GrantableGroup() {
  const gid_t fresh = getegid();
  NamedGroup chosen = FirstGroup([&](gid_t gid) { return gid != fresh && (geteuid() == 0 || IsOwnGroup(gid)); });
  if (chosen.name.empty()) {
    if (const group* g = getgrgid(fresh)) chosen = {g->gr_name, g->gr_gid};
  }
  return chosen;
}

TEST(KeyrigKeys, NamedGroupOwnsTheHiveWithWriteAccess_AndASecondRunResetsTheValues) {
  const NamedGroup g = GrantableGroup();
  ASSERT_FALSE(g.name.empty()) << "the group " << getegid() << " of this process has no name";
  SCOPED_TRACE("group " + g.name);
  std::vector<std::string> errors;
  ASSERT_EQ(CreateServerKeys(g.name, &errors), 0) << (errors.empty() ? "" : errors[0]);
  ExpectAllKeys();
  EXPECT_EQ(Group(HivePath()), g.gid);
  EXPECT_TRUE(Mode(HivePath()) & S_IWGRP);
  EXPECT_FALSE(Mode(HivePath()) & S_IWOTH);

  {
    ScopedKey server;
    ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, std::string(kProduct) + "\\Server", KEY_ALL_ACCESS,
                           server.out()), ERROR_SUCCESS);
    RegSetDword(server.get(), "Logging", 0);
    RegSetDword(server.get(), "ShowTrayIcon", 0);
  }
  EXPECT_EQ(CreateServerKeys(g.name, &errors), 0);
  ExpectAllKeys();
  EXPECT_EQ(Group(HivePath()), g.gid);
}

// Only root may give a file to a group it is not in. Anyone else is told so for every key, and
// the keys and values are written all the same, the hive keeping its owner and mode.
TEST(KeyrigKeys, AGroupTheUserIsNotInIsGrantedByRootAndRefusedToOthers) {
  const NamedGroup g = FirstGroup([](gid_t gid) { return !IsOwnGroup(gid); });
  ASSERT_FALSE(g.name.empty()) << "every group of this machine is one of this user's";
  SCOPED_TRACE("group " + g.name);
  std::vector<std::string> errors;
  if (geteuid() == 0) {
    ASSERT_EQ(CreateServerKeys(g.name, &errors), 0) << (errors.empty() ? "" : errors[0]);
    ExpectAllKeys();
    EXPECT_EQ(Group(HivePath()), g.gid);
    EXPECT_TRUE(Mode(HivePath()) & S_IWGRP);
    EXPECT_FALSE(Mode(HivePath()) & S_IWOTH);
    return;
  }
  {
    ScopedKey software;  // the hive as it is before any grant
    ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, "Software", "", KEY_ALL_ACCESS, software.out(), nullptr),
              ERROR_SUCCESS);
  }
  const mode_t mode = Mode(HivePath());
  const gid_t owner = Group(HivePath());
  EXPECT_EQ(CreateServerKeys(g.name, &errors), 4);
  ExpectAllKeys();
  ASSERT_EQ(errors.size(), 4u);
  EXPECT_EQ(errors[0], "cannot grant group \"" + g.name +
                           "\" access to MACHINE\\Software\\Talvern Electronics: access denied (5)");
  EXPECT_EQ(errors[3], "cannot grant group \"" + g.name +
                           "\" access to MACHINE\\Software\\Talvern Electronics\\KyrelOPC\\Server: access denied (5)");
  EXPECT_EQ(Group(HivePath()), owner);
  EXPECT_EQ(Mode(HivePath()), mode);
}

TEST(KeyrigKeys, UnknownGroupWritesTheKeysButReportsEveryFailedGrant) {
  std::vector<std::string> errors;
  EXPECT_EQ(CreateServerKeys("no-such-group-here", &errors), 4);
  ExpectAllKeys();
  ASSERT_EQ(errors.size(), 4u);
  EXPECT_NE(errors[0].find("no-such-group-here"), std::string::npos);
  EXPECT_NE(errors[0].find("1332"), std::string::npos);

  // Run again, the keys are told apart from new ones: they were only opened.
  std::vector<std::string> written;
  errors.clear();
  EXPECT_EQ(CreateServerKeys("no-such-group-here", &errors, &written), 4);
  ASSERT_EQ(written.size(), 6u);
  EXPECT_EQ(written[0], "key HKEY_LOCAL_MACHINE\\Software\\Talvern Electronics (there already)");
  EXPECT_EQ(written[5], "value ShowTrayIcon = 1 in HKEY_LOCAL_MACHINE\\Software\\Talvern Electronics\\KyrelOPC\\Server");
}

TEST(KeyrigKeys, GroupNamesInMessagesShowControlCharactersEscaped) {
  // A name on the command line must not drive the terminal that shows the error output.
  struct Case {
    std::string group, shown;
  } cases[] = {
      {"\x1b]0;owned\x07", "\"\\x1B]0;owned\\x07\""},
      {"a\tb\x7f", "\"a\\x09b\\x7F\""},
      {"\xc2\x9b" "2J", "\"\\u009B2J\""},  // the one-character CSI, as UTF-8
      {"\x9b" "2J", "\"\\u009B2J\""},       // and as a single byte
      {"Gruppe-\xc3\xa9", "\"Gruppe-\xc3\xa9\""},
  };
  for (const Case& c : cases) {
    std::vector<std::string> errors;
    CreateServerKeys(c.group, &errors);
    ASSERT_FALSE(errors.empty()) << c.shown;
    EXPECT_NE(errors[0].find(c.shown), std::string::npos) << errors[0];
    for (const std::string& e : errors)
      for (const char ch : e) EXPECT_FALSE(static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f) << e;
  }
}

TEST(KeyrigKeys, OverlongGroupIsRefusedAndNothingWritten) {
  std::vector<std::string> errors;
  EXPECT_EQ(CreateServerKeys(std::string(99, 'g'), &errors), 4);  // fits: only the grants fail
  ASSERT_EQ(RegDeleteTree(HKEY_LOCAL_MACHINE, "Software\\Talvern Electronics"), ERROR_SUCCESS);
  errors.clear();
  EXPECT_EQ(CreateServerKeys(std::string(100, 'g'), &errors), 1);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("longer than 99"), std::string::npos);
  EXPECT_EQ(ClassOf("Software", "Talvern Electronics"), "missing");
}

TEST(KeyrigKeys, ReadOnlyHiveFailsAtTheFirstKey) {
  // Make the hive exist, then take every write bit away (the store honours the mode, also for root).
  std::vector<std::string> errors;
  ASSERT_EQ(CreateServerKeys("Everyone", &errors), 0);
  ASSERT_EQ(RegDeleteTree(HKEY_LOCAL_MACHINE, "Software\\Talvern Electronics"), ERROR_SUCCESS);
  ASSERT_EQ(chmod(HivePath().c_str(), 0444), 0);
  EXPECT_EQ(CreateServerKeys("Everyone", &errors), 1);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], "cannot create key HKEY_LOCAL_MACHINE\\Software\\Talvern Electronics: access denied (5)");
}

// The installer's path: no display at all, the result in the exit code and on stderr.
TEST(KeyrigProgram, GroupSwitchNeedsNoDisplay) {
  // Only for the programs started here: the dialog tests after this one need the platform.
  struct NoDisplay {
    NoDisplay() {
      for (const char* name : kNames) {
        if (const char* value = getenv(name)) kept.emplace_back(name, value);
        unsetenv(name);
      }
    }
    ~NoDisplay() {
      for (const auto& [name, value] : kept) setenv(name.c_str(), value.c_str(), 1);
    }
    const char* kNames[3] = {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"};
    std::vector<std::pair<std::string, std::string>> kept;
  } noDisplay;
  {
    testing::ChildProcess ok({testing::ProgramPath("Keyrig"), "Group=Everyone"},
                             testing::ChildProcess::Pipes::kNone);
    EXPECT_EQ(ok.ExitCode(60000), 0);
  }
  ExpectAllKeys();
  testing::ChildProcess bad({testing::ProgramPath("Keyrig"), "Group=" + std::string(100, 'x')},
                            testing::ChildProcess::Pipes::kNone);
  EXPECT_EQ(bad.ExitCode(60000), 1);
}

}  // namespace
}  // namespace talvern::keyrig
