#pragma once
// The line-based control language of kyrelsim, kept apart from the program so it can be tested.
#include <string>
#include <string_view>
#include <vector>

#include "tools/simulator/simulator.h"

namespace talvern::sim {

// "\r", "\n", "\t", "\\" and "\xHH" become the bytes they name; anything else is kept.
std::string DecodeEscapes(std::string_view text);
// Control characters and backslashes as escapes, so a reply shows on one line.
std::string EncodeEscapes(std::string_view text);

struct ControlResult {
  std::vector<std::string> lines;  // to print; the last is "ok" or begins with "error:"
  bool quit = false;
};

// Runs one control line ("set 1 X01 23.4", "fault 1 noreply 3", "dump", ...); see docs/simulator.md.
ControlResult RunControlLine(Simulator& sim, std::string_view line);

}  // namespace talvern::sim
