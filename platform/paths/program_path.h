#pragma once
// Paths of the system's programs, which live side by side in one folder.
#include <string>
#include <string_view>

namespace talvern::platform {

// The folder of the running program's executable; "" when it cannot be found.
std::string ProgramDirectory();

// A program named as on Windows ("Setbench.exe") in the running program's folder: the ".exe"
// (any case) is dropped and any folder in the name is ignored.
std::string ProgramPath(std::string_view name);

}  // namespace talvern::platform
