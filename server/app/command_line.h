#pragma once
// The server's command line: only the two registration switches mean anything to it.
#include <string>
#include <string_view>
#include <vector>

namespace talvern::server {

enum class RegistrationSwitch { kNone, kRegServer, kUnregServer };

// The arguments after the program name joined by blanks, as the command line would read.
std::string JoinCommandLine(const std::vector<std::string>& arguments);

// A switch starts after each '-' or '/'; the whole rest of the line from there must equal
// "UnregServer" or "RegServer" (any case), so a switch counts only as the last thing on the line.
RegistrationSwitch FindRegistrationSwitch(std::string_view commandLine);

}  // namespace talvern::server
