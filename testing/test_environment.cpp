#include "testing/test_environment.h"

#include <cstdlib>

namespace talvern::testing {

std::string& MutableTestDir() {
  static std::string dir;
  return dir;
}

const std::string& TestDir() { return MutableTestDir(); }

std::string ProgramPath(const std::string& name) {
  const char* bin = std::getenv("TALVERN_BIN_DIR");
  return std::string(bin ? bin : ".") + "/" + name;
}

}  // namespace talvern::testing
