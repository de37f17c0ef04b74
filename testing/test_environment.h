#pragma once
#include <string>

namespace talvern::testing {

// The private folder of this test process: hives and drive folders live below it.
const std::string& TestDir();

// A program of the build (TAKyrelOPC, talreg, ...), found through TALVERN_BIN_DIR.
std::string ProgramPath(const std::string& name);

}  // namespace talvern::testing
