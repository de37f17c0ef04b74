// Every test process gets a fresh folder for its hives and drive mappings, so no test reads or writes
// the machine's real configuration and tests cannot see each other's data.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

namespace talvern::testing {
std::string& MutableTestDir();
}

int main(int argc, char** argv) {
  char pattern[] = "/tmp/talvern-test-XXXXXX";
  const char* dir = mkdtemp(pattern);
  if (!dir) return 2;
  const std::string root = dir;
  talvern::testing::MutableTestDir() = root;
  setenv("TALVERN_MACHINE_HIVE", (root + "/machine.hive").c_str(), 1);
  setenv("TALVERN_USER_HIVE", (root + "/user.hive").c_str(), 1);
  setenv("TALVERN_DRIVE_C", (root + "/drive_c").c_str(), 1);
  setenv("TALVERN_DRIVE_D", (root + "/drive_d").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
  setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
  setenv("LC_ALL", "C", 0);
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  setenv("TALVERN_BIN_DIR", TALVERN_TEST_BIN_DIR, 0);
  ::testing::InitGoogleTest(&argc, argv);
  const int rc = RUN_ALL_TESTS();
  std::error_code ignored;
  if (!getenv("TALVERN_KEEP_TEST_DIR")) std::filesystem::remove_all(root, ignored);
  return rc;
}
