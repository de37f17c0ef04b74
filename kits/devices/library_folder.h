#pragma once
#include <string>

namespace talvern::devices {

// The folder that holds this library's shared object; empty when it cannot be told.
std::string LibraryFolder();

}  // namespace talvern::devices
