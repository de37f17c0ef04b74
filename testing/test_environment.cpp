/*
 * Keeps the process folder and the current test folder in function-local statics, and points the
 * hive, drive and XDG variables of the environment at whichever folder was entered last.
 * EnterPrivateFolder must come first: EnterTestFolder builds below ProcessDir and refuses while it
 * is empty.
 */
#include "testing/test_environment.h"

#include <stdlib.h>

#include <filesystem>
#include <vector>

namespace talvern::testing {

namespace {

// A function-local static is made on its first call, so the folders can be read from any point of
// the program.
std::string& MutableTestDir() {
  static std::string dir;
  return dir;
}

std::string& MutableProcessDir() {
  static std::string dir;
  return dir;
}

void PointEnvironmentAt(const std::string& root) {
  MutableTestDir() = root;
  setenv("TALVERN_MACHINE_HIVE", (root + "/machine.hive").c_str(), 1);
  setenv("TALVERN_USER_HIVE", (root + "/user.hive").c_str(), 1);
  setenv("TALVERN_DRIVE_C", (root + "/drive_c").c_str(), 1);
  setenv("TALVERN_DRIVE_D", (root + "/drive_d").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
  setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
}

}  // namespace

const std::string& TestDir() { return MutableTestDir(); }

const std::string& ProcessDir() { return MutableProcessDir(); }

std::string ProgramPath(const std::string& name) {
  const char* bin = std::getenv("TALVERN_BIN_DIR");
  return std::string(bin ? bin : ".") + "/" + name;
}

bool EnterPrivateFolder(const std::string& prefix) {
  // mkdtemp needs a writable, NUL-terminated buffer ending in six X's; it replaces them in place
  // before it makes the folder, and returns null when it cannot.
  std::string pattern = "/tmp/" + prefix + "-XXXXXX";
  std::vector<char> path(pattern.begin(), pattern.end());
  path.push_back('\0');
  const char* dir = mkdtemp(path.data());
  if (!dir) return false;
  MutableProcessDir() = dir;
  PointEnvironmentAt(dir);
  return true;
}

bool EnterTestFolder(const std::string& name) {
  if (ProcessDir().empty()) return false;
  const std::string root = ProcessDir() + "/" + name;
  std::error_code error;
  // An existing folder is no error here, so entering the same name twice reuses what is already in
  // it.
  std::filesystem::create_directories(root, error);
  if (error) return false;
  PointEnvironmentAt(root);
  return true;
}

void RemovePrivateFolder() {
  if (ProcessDir().empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(ProcessDir(), ignored);
}

}  // namespace talvern::testing
