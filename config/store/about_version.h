#pragma once
#include <string>

namespace talvern::setbench {
// "Setbench " followed by the Version text of the configuration tree when it can be read into 20
// bytes (19 characters and the terminator), else "Setbench " alone.
std::string AboutVersionLine();
}  // namespace talvern::setbench
