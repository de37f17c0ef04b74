/*
 * Tests MapWindowsPath and DriveFolder against drive folders taken from TALVERN_DRIVE_C,
 * TALVERN_DRIVE_D, XDG_DATA_HOME and HOME; the later tests change these with setenv and leave them
 * changed.
 */
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <string>

#include "platform/paths/windows_path.h"
#include "testing/test_environment.h"

namespace talvern::platform {
namespace {

namespace fs = std::filesystem;

// The variables must already be set when the tests run, since a null from getenv cannot build a
// std::string.
std::string Env(const char* name) { return getenv(name); }

// Traced: C:\Logs\\.\old\..\a.txt splits into Logs, "", ".", old, "..", a.txt; the empty and "."
// parts are skipped and ".." drops old, leaving Logs/a.txt.
TEST(MapWindowsPath, maps_drive_paths_and_leaves_others_alone) {
  const std::string c = Env("TALVERN_DRIVE_C");
  const std::string d = Env("TALVERN_DRIVE_D");
  struct Case {
    const char* windows;
    std::string mapped;
  } cases[] = {
      {"C:\\TAOPC.txt", c + "/TAOPC.txt"},
      {"c:\\DataLog.txt", c + "/DataLog.txt"},
      {"D:\\", d},
      {"d:", d},
      {"C:name.txt", c + "/name.txt"},
      {"C:/Logs/day 1.txt", c + "/Logs/day 1.txt"},
      {"C:\\Logs\\\\.\\old\\..\\a.txt", c + "/Logs/a.txt"},
      {"logs\\a.txt", "logs\\a.txt"},
      {"/var/log/x.txt", "/var/log/x.txt"},
      {"", ""},
      {"1:\\x", "1:\\x"},
  };
  for (const Case& k : cases) EXPECT_EQ(MapWindowsPath(k.windows), k.mapped) << k.windows;
}

TEST(MapWindowsPath, refuses_paths_that_climb_out_of_the_drive) {
  // In C:\Logs\..\..\x the first ".." removes Logs and the second finds nothing left, so the
  // result is empty.
  for (const char* path : {"C:\\..\\etc\\passwd", "C:\\Logs\\..\\..\\x", "c:/../..", "D:.."}) {
    EXPECT_EQ(MapWindowsPath(path), "") << path;
  }
}

TEST(MapWindowsPath, creates_the_drive_folder_but_not_the_folders_below) {
  const std::string folder = talvern::testing::TestDir() + "/elsewhere/c";
  setenv("TALVERN_DRIVE_C", folder.c_str(), 1);
  EXPECT_EQ(MapWindowsPath("C:\\Logs\\a.txt"), folder + "/Logs/a.txt");
  EXPECT_TRUE(fs::is_directory(folder));
  // The returned path names Logs, but only the drive folder itself is created.
  EXPECT_FALSE(fs::exists(folder + "/Logs"));
}

TEST(MapWindowsPath, defaults_below_the_user_data_folder) {
  const std::string data = Env("XDG_DATA_HOME");
  EXPECT_EQ(MapWindowsPath("E:\\x.txt"), data + "/talvern/drive_e/x.txt");
  EXPECT_TRUE(fs::is_directory(data + "/talvern/drive_e"));

  // An empty TALVERN_DRIVE_C counts as unset, so the default below the data folder is used.
  setenv("TALVERN_DRIVE_C", "", 1);
  EXPECT_EQ(DriveFolder('C'), data + "/talvern/drive_c");

  const std::string home = talvern::testing::TestDir() + "/home";
  setenv("HOME", home.c_str(), 1);
  // Without XDG_DATA_HOME the data folder becomes HOME/.local/share.
  unsetenv("XDG_DATA_HOME");
  EXPECT_EQ(MapWindowsPath("f:\\x.txt"), home + "/.local/share/talvern/drive_f/x.txt");
  // A relative XDG_DATA_HOME is ignored just as an unset one is.
  setenv("XDG_DATA_HOME", "relative/data", 1);
  EXPECT_EQ(DriveFolder('f'), home + "/.local/share/talvern/drive_f");
  // '#' is not a letter, so no folder is named or made.
  EXPECT_EQ(DriveFolder('#'), "");
}

}  // namespace
}  // namespace talvern::platform
