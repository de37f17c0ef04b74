/*
 * Tests the server switches and the log-on entries against the platform registry layer and the
 * desktop autostart files. The switches are read from the server key as DWORD values and written
 * back as DWORDs. A log-on entry is a Run value in the current-user or all-users hive together
 * with an autostart desktop file, and the tests check that the value and the file appear, move and
 * vanish together. The LogonEntry fixture redirects the all-users autostart folder into the test
 * directory and provides helpers that read both parts back. ExecArguments parses an Exec line the
 * way a desktop would.
 */
#include "config/store/server_options.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "config/store/periphery_texts.h"
#include "platform/registry/registry.h"
#include "server/config/config_tree.h"
#include "testing/child_process.h"
#include "testing/registry_dump.h"
#include "testing/test_environment.h"

namespace talvern::setbench {
namespace {

using namespace platform;
namespace fs = std::filesystem;

// AddRunEntry is given the module path, and the entry it writes names the server in the same
// folder.
const std::string kModule = "/opt/talvern/bin/Setbench";
const std::string kServer = "/opt/talvern/bin/TAKyrelOPC";

class LogonEntry : public ::testing::Test {
 protected:
  void SetUp() override {
    // Points the all-users autostart folder into the test directory before each test. One test
    // later overrides it to make a write fail.
    setenv("TALVERN_SYSTEM_AUTOSTART_DIR", (talvern::testing::TestDir() + "/xdg-autostart").c_str(), 1);
  }
  static std::string RunValue(bool allUsers) {
    ScopedKey key;
    if (RegOpenKeyEx(allUsers ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER, text::kRunKey, KEY_READ, key.out()) != 0)
      return "<no key>";
    char data[1000] = {};
    DWORD type = 0, size = sizeof data;
    if (RegQueryValueEx(key.get(), text::kRunValueName, &type, reinterpret_cast<BYTE*>(data), &size) != 0)
      return "<none>";
    return std::to_string(type) + ":" + std::string(data, size);
  }
  static std::string Autostart(bool allUsers) {
    std::ifstream in(AutostartFile(allUsers));
    if (!in) return "<none>";
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // Plants a raw Run value of any type with no terminating zero, so a test can set up states that
  // AddRunEntry would not write.
  static void SetRunValue(bool allUsers, DWORD type, const std::string& data) {
    ScopedKey key;
    ASSERT_EQ(RegCreateKeyEx(allUsers ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER, text::kRunKey, "OPC", KEY_ALL_ACCESS,
                             key.out(), nullptr),
              ERROR_SUCCESS);
    RegSetValueEx(key.get(), text::kRunValueName, type, reinterpret_cast<const BYTE*>(data.data()),
                  static_cast<DWORD>(data.size()));
  }
};

TEST(ServerOptions, switches_are_read_as_dwords_and_written_back) {
  {
    ScopedKey key;
    ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, tree::kServerKey, "OPCKEY", KEY_ALL_ACCESS, key.out(), nullptr), 0);
    RegSetDword(key.get(), tree::kLogging, 1);
    RegSetString(key.get(), tree::kStayActive, "1", true);  // not a DWORD: unchecked
  }
  const ServerSwitches read = ReadServerSwitches();
  EXPECT_TRUE(read.logging);
  EXPECT_FALSE(read.showTrayIcon);
  EXPECT_FALSE(read.stayActive);
  // StayActive, which was stored as a string, is rewritten as a DWORD. The dump lists all three
  // switches as type 4 (REG_DWORD) with the written values.
  ASSERT_TRUE(WriteServerSwitches({false, true, true}));
  EXPECT_EQ(talvern::testing::DumpPath(tree::kServerKey),
            "Logging 4 [0]\nStayActive 4 [1]\nShowTrayIcon 4 [1]\n");
}

TEST(ServerOptions, a_missing_settings_key_is_created_with_the_servers_class) {
  // The missing server key is created by this read alone. The product key's dump then lists the
  // key with class OPC.
  ReadServerSwitches();
  ScopedKey key;
  ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, tree::kProductKey, KEY_READ, key.out()), 0);
  EXPECT_EQ(talvern::testing::DumpKey(key.get()), "Server (OPC)\n");
}

TEST_F(LogonEntry, entry_and_autostart_file_are_written_and_removed_together_in_both_hives) {
  for (const bool allUsers : {false, true}) {
    ASSERT_EQ(AddRunEntry(kModule, text::kRunValueName, allUsers), 1);
    EXPECT_EQ(RunValue(allUsers), "1:" + kServer);  // no terminating zero counted
    const std::string file = Autostart(allUsers);
    // The file must hold these four lines together, with the server path unquoted.
    EXPECT_NE(file.find("[Desktop Entry]\nType=Application\nName=TALVERN OPC\nExec=" + kServer + "\n"),
              std::string::npos)
        << file;
    int present = 0;
    EXPECT_EQ(QueryRunEntry(text::kRunValueName, allUsers, &present), 1);
    EXPECT_EQ(present, 1);
    EXPECT_EQ(RemoveRunEntry(text::kRunValueName, allUsers), 1);
    EXPECT_EQ(RunValue(allUsers), "<none>");
    EXPECT_EQ(Autostart(allUsers), "<none>");
  }
  // The current user's folder follows XDG_CONFIG_HOME, which this line expects the test
  // environment to have set.
  EXPECT_EQ(AutostartFolder(false), std::string(std::getenv("XDG_CONFIG_HOME")) + "/autostart");
}

// The Exec line of a desktop entry read back as a desktop reads it: the string escapes first, then
// the command line's quoting, then the field codes. None when a desktop would refuse the entry.
std::optional<std::vector<std::string>> ExecArguments(const std::string& entry) {
  // Searching for "\nExec=" finds the key only at the start of a line. The value runs to the next
  // newline or to the end of the text, because substr clamps the oversized length.
  const auto at = entry.find("\nExec=");
  if (at == std::string::npos) return std::nullopt;
  const std::string raw = entry.substr(at + 6, entry.find('\n', at + 6) - at - 6);
  std::string value;
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '\\') {
      value += raw[i];
      continue;
    }
    if (++i == raw.size()) return std::nullopt;
    const std::string_view from = "sntr\\", to = " \n\t\r\\";
    const auto which = from.find(raw[i]);
    if (which == std::string_view::npos) return std::nullopt;
    value += to[which];
  }
  // Outside double quotes these characters reject the entry, so a path that holds them has to be
  // quoted.
  const std::string_view reserved = " \t\n\"'\\><~|&;$*?#`()";
  std::vector<std::string> arguments;
  std::string current;
  bool inArgument = false;
  // The second pass splits on unquoted spaces. inArgument lets a bare "" yield an empty argument,
  // while a run of spaces yields none.
  for (size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (c == ' ') {
      if (inArgument) arguments.push_back(current);
      current.clear();
      inArgument = false;
    } else if (c == '"') {
      inArgument = true;
      for (++i;; ++i) {
        if (i == value.size()) return std::nullopt;
        if (value[i] == '"') break;
        if (value[i] == '\\') {
          if (++i == value.size() || std::string_view("\"`$\\").find(value[i]) == std::string_view::npos)
            return std::nullopt;
        } else if (value[i] == '%') {
          if (++i == value.size() || value[i] != '%') return std::nullopt;
        }
        current += value[i];
      }
    } else if (reserved.find(c) != std::string_view::npos) {
      return std::nullopt;
    } else if (c == '%') {
      if (++i == value.size() || value[i] != '%') return std::nullopt;
      current += '%';
      inArgument = true;
    } else {
      current += c;
      inArgument = true;
    }
  }
  if (inArgument) arguments.push_back(current);
  return arguments;
}

TEST_F(LogonEntry, odd_folder_names_reach_a_desktop_as_the_one_program_path) {
  // The names cover spaces, percent signs, shell metacharacters, both kinds of quote, a backslash,
  // a tab and a newline, and a literal %%f%u. Each must come back as exactly one argument naming
  // the server.
  const std::string folders[] = {
      "/opt/talvern/bin",    "/home/eng/My Tools", "/home/eng/my apps 50%x", "/srv/a&b;c|d",
      "/srv/(x)<y>*?",       "/srv/#1~2",          "/srv/$HOME`id`",         "/srv/say \"hi\" it's",
      "/srv/back\\slash", "/srv/tab\tand\nline", "/srv/%%f%u",
  };
  for (const std::string& folder : folders) {
    ASSERT_EQ(AddRunEntry(folder + "/Setbench", text::kRunValueName, false), 1) << folder;
    EXPECT_EQ(RunValue(false), "1:" + folder + "/TAKyrelOPC");
    const std::string entry = Autostart(false);
    const auto arguments = ExecArguments(entry);
    ASSERT_TRUE(arguments.has_value()) << entry;
    // A path with '%' is run by a shell, which GLib's desktops find (see below).
    const std::string server = folder + "/TAKyrelOPC";
    const std::vector<std::string> expected =
        folder.find('%') == std::string::npos ? std::vector<std::string>{server}
                                              : std::vector<std::string>{"/bin/sh", "-c", "exec \"$0\"", server};
    EXPECT_EQ(*arguments, expected) << entry;
  }
}

// Returns the first executable match among the PATH folders, or an empty string when PATH is unset
// or no folder holds the program. Empty PATH entries are skipped.
std::string FindOnPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::string_view folders = path ? path : "";
  while (!folders.empty()) {
    const auto colon = folders.find(':');
    const std::string candidate = std::string(folders.substr(0, colon)) + "/" + program;
    if (!folders.substr(0, colon).empty() && access(candidate.c_str(), X_OK) == 0) return candidate;
    folders = colon == std::string_view::npos ? std::string_view() : folders.substr(colon + 1);
  }
  return {};
}

// GLib (gio launch, GNOME's autostart) looks the program up before it expands "%%", and refused
// to load the entry of a server under a folder with '%' in its name. A stand-in in the server's
// place records how it was started; the entry names no other program, and no bus is reachable.
TEST_F(LogonEntry, a_glib_desktop_starts_the_server_under_any_folder_name) {
  // The test needs gio on PATH and is skipped otherwise.
  if (FindOnPath("gio").empty()) GTEST_SKIP() << "gio is not installed";
  const std::string names[] = {"50% off \"new\" it's", "My \"Tools\" it's", "%%u %f a=b"};
  int run = 0;
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const std::string folder = talvern::testing::TestDir() + "/launch" + std::to_string(++run) + "/" + name;
    const std::string record = talvern::testing::TestDir() + "/started" + std::to_string(run);
    fs::create_directories(folder);
    {
      std::ofstream standIn(folder + "/TAKyrelOPC");
      standIn << "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > \"$STAND_IN_RECORD.part\"\n"
                 "mv \"$STAND_IN_RECORD.part\" \"$STAND_IN_RECORD\"\n";
    }
    fs::permissions(folder + "/TAKyrelOPC", fs::perms::owner_all);
    ASSERT_EQ(AddRunEntry(folder + "/Setbench", text::kRunValueName, false), 1);

    talvern::testing::ChildProcess gio(
        {"env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY",
         "DBUS_SESSION_BUS_ADDRESS=unix:path=" + talvern::testing::TestDir() + "/no-bus",
         "STAND_IN_RECORD=" + record, "gio", "launch", AutostartFile(false)},
        talvern::testing::ChildProcess::Pipes::kOutput);
    ASSERT_EQ(gio.ExitCode(60000), 0) << Autostart(false);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!fs::exists(record) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::ifstream started(record);
    std::stringstream text;
    text << started.rdbuf();
    EXPECT_EQ(text.str(), folder + "/TAKyrelOPC\n") << "started once, without arguments";
  }
}

TEST_F(LogonEntry, a_program_under_a_long_path_is_entered_whole) {
  // Grows "/srv" by 26-character segments until the path reaches at least 300 characters, which
  // gives 4 + 12 × 26 = 316. This checks that neither the Run value nor the Exec line is cut
  // short.
  std::string folder = "/srv";
  while (folder.size() < 300) folder += "/a-rather-long-folder-name";
  ASSERT_EQ(AddRunEntry(folder + "/Setbench", text::kRunValueName, false), 1);
  EXPECT_EQ(RunValue(false), "1:" + folder + "/TAKyrelOPC");
  EXPECT_NE(Autostart(false).find("\nExec=" + folder + "/TAKyrelOPC\n"), std::string::npos);
}

TEST_F(LogonEntry, only_a_text_with_data_counts_as_present) {
  const std::tuple<DWORD, std::string, int> cases[] = {
      {REG_SZ, "x", 1}, {REG_EXPAND_SZ, kServer, 0}, {REG_SZ, "", 0}};
  for (const auto& [type, data, expected] : cases) {
    SetRunValue(false, type, data);
    // Starts at -1, so a query that leaves it untouched fails the check.
    int present = -1;
    EXPECT_EQ(QueryRunEntry(text::kRunValueName, false, &present), 1);
    EXPECT_EQ(present, expected) << type << " '" << data << "'";
  }
}

TEST_F(LogonEntry, all_users_wins_and_ok_replaces_only_the_entry_found) {
  SetRunValue(false, REG_SZ, kServer);
  EXPECT_EQ(QueryLogonState(), kLogonCurrentUser);
  SetRunValue(true, REG_SZ, kServer);
  EXPECT_EQ(QueryLogonState(), kLogonAllUsers);

  // ApplyLogonChoice(module, found, chosen) returns an empty message on success. Going from all
  // users to none removes only the all-users value and keeps the current user's.
  EXPECT_EQ(ApplyLogonChoice(kModule, kLogonAllUsers, kLogonNone), "");
  EXPECT_EQ(RunValue(true), "<none>");
  EXPECT_EQ(RunValue(false), "1:" + kServer);

  // Current user's entry moved to all users.
  EXPECT_EQ(ApplyLogonChoice(kModule, kLogonCurrentUser, kLogonAllUsers), "");
  EXPECT_EQ(RunValue(false), "<none>");
  EXPECT_EQ(RunValue(true), "1:" + kServer);
  // The move writes the all-users autostart file, and afterwards the current user has no file.
  EXPECT_NE(Autostart(true), "<none>");
  EXPECT_EQ(Autostart(false), "<none>");
}

// Without write access to the machine's store, OK says what changed and what was kept, and the
// entries are as it says.
TEST_F(LogonEntry, without_write_access_ok_says_what_changed_and_what_was_kept) {
  const struct {
    // found is the state passed as already present and chosen is the state asked for. after and
    // currentUser describe the entries expected once OK is applied.
    LogonState found, chosen;
    const char* says;  // part of the message
    LogonState after;
    bool currentUser;  // the current user's entry afterwards
  } cases[] = {
      {kLogonAllUsers, kLogonAllUsers, "still starts at log-on for all users as before", kLogonAllUsers, false},
      {kLogonAllUsers, kLogonNone, "still starts at log-on for all users: its entry could not be removed",
       kLogonAllUsers, false},
      {kLogonAllUsers, kLogonCurrentUser, "now starts at log-on for the current user, and still for all users",
       kLogonAllUsers, true},
      {kLogonCurrentUser, kLogonAllUsers, "It still starts at log-on for the current user.", kLogonCurrentUser, true},
      {kLogonNone, kLogonAllUsers, "Nothing was changed.", kLogonNone, false},
  };
  // The machine store lives at the path in TALVERN_MACHINE_HIVE, and making it mode 0444 denies
  // writes to the all-users hive.
  const char* hive = std::getenv("TALVERN_MACHINE_HIVE");
  ReadServerSwitches();  // the machine's store exists before it is made read-only
  for (const auto& c : cases) {
    if (c.found != kLogonNone) {
      ASSERT_EQ(AddRunEntry(kModule, text::kRunValueName, c.found == kLogonAllUsers), 1);
    }
    // Write access is withdrawn only around the apply and the query, and it is restored before any
    // expectation, so later cases and the cleanup can write again.
    ASSERT_EQ(::chmod(hive, 0444), 0);
    const std::string message = ApplyLogonChoice(kModule, c.found, c.chosen);
    const LogonState state = QueryLogonState();
    ::chmod(hive, 0644);
    SCOPED_TRACE(std::to_string(c.found) + " -> " + std::to_string(c.chosen) + ": " + message);
    EXPECT_NE(message.find(c.says), std::string::npos);
    EXPECT_EQ(state, c.after);
    // The all-users file exists exactly when the all-users entry survives, so the value and the
    // file stay in step even when a write fails. For example, choosing the current user when all
    // users was found keeps the all-users entry and adds the current user's.
    EXPECT_EQ(Autostart(true) != "<none>", c.after == kLogonAllUsers);
    EXPECT_EQ(RunValue(false) != "<none>", c.currentUser);
    EXPECT_EQ(Autostart(false) != "<none>", c.currentUser);
    RemoveRunEntry(text::kRunValueName, true);
    RemoveRunEntry(text::kRunValueName, false);
  }
}

TEST_F(LogonEntry, an_autostart_file_that_cannot_be_removed_keeps_the_run_value) {
  ASSERT_EQ(AddRunEntry(kModule, text::kRunValueName, true), 1);
  fs::remove(AutostartFile(true));
  // The autostart path becomes a folder with a subfolder inside it, and such a folder cannot be
  // removed the way a file would be.
  fs::create_directories(AutostartFile(true) + "/in-the-way");  // a folder with something in it
  // Removal returns 0 and the Run value stays, so the state remains all users and OK reports that
  // the entry was kept.
  EXPECT_EQ(RemoveRunEntry(text::kRunValueName, true), 0);
  EXPECT_EQ(RunValue(true), "1:" + kServer);
  const std::string message = ApplyLogonChoice(kModule, kLogonAllUsers, kLogonNone);
  EXPECT_NE(message.find("still starts at log-on for all users"), std::string::npos) << message;
  EXPECT_EQ(QueryLogonState(), kLogonAllUsers);
}

TEST_F(LogonEntry, an_autostart_file_that_cannot_be_written_takes_the_run_value_back) {
  const std::string blocked = talvern::testing::TestDir() + "/blocked";
  // A regular file stands where the all-users autostart folder should be, so the autostart file
  // cannot be written. AddRunEntry then returns 0 and leaves no Run value behind.
  std::ofstream(blocked) << "a file where the folder should be";
  setenv("TALVERN_SYSTEM_AUTOSTART_DIR", blocked.c_str(), 1);
  EXPECT_EQ(AddRunEntry(kModule, text::kRunValueName, true), 0);
  EXPECT_EQ(RunValue(true), "<none>");
}

TEST_F(LogonEntry, a_pipe_in_the_autostart_files_place_is_named_and_nothing_is_changed) {
  fs::create_directories(AutostartFolder(false));
  // A FIFO takes the place of the current user's file. The message names its path and says it is a
  // pipe, the FIFO is left in place, and no Run value is written.
  ASSERT_EQ(mkfifo(AutostartFile(false).c_str(), 0666), 0);
  const std::string message = ApplyLogonChoice(kModule, kLogonNone, kLogonCurrentUser);
  EXPECT_EQ(message, "The OPC Server could not be set to start at log-on for the current user: its autostart file " +
                         AutostartFile(false) + " could not be written (it is a pipe, not a regular file). " +
                         text::kLogonNothingChanged);
  EXPECT_EQ(fs::status(AutostartFile(false)).type(), fs::file_type::fifo);
  EXPECT_EQ(RunValue(false), "<none>");
}

}  // namespace
}  // namespace talvern::setbench
