/*
 * Checks that ProgramPath resolves names beside the test binary, which must sit in
 * PATHS_TESTS_DIR, dropping any folder and any ".exe".
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/paths/program_path.h"

namespace talvern::platform {
namespace {

TEST(ProgramPath, looks_in_the_running_program_folder_without_exe) {
  const std::string dir = ProgramDirectory();
  EXPECT_EQ(std::filesystem::canonical(dir), std::filesystem::canonical(PATHS_TESTS_DIR));
  EXPECT_EQ(ProgramPath("Setbench.exe"), dir + "/Setbench");
  EXPECT_EQ(ProgramPath("TAKYRELOPC.EXE"), dir + "/TAKYRELOPC");
  EXPECT_EQ(ProgramPath("Keyrig"), dir + "/Keyrig");
  EXPECT_EQ(ProgramPath("C:\\Program Files\\Talvern\\Setbench.exe"), dir + "/Setbench");
  // The test's own binary, named as on Windows, must resolve to a file that exists.
  EXPECT_TRUE(std::filesystem::exists(ProgramPath("paths_tests.exe")));
}

}  // namespace
}  // namespace talvern::platform
