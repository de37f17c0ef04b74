/*
 * Joins the program's arguments into one line and scans it for a registration switch.
 */
#include "server/app/command_line.h"

#include "server/app/app_texts.h"
#include "server/config/config_tree.h"

namespace talvern::server {

// Single blanks go between arguments, with no quoting. An empty vector gives an empty line.
std::string JoinCommandLine(const std::vector<std::string>& arguments) {
  std::string line;
  for (const auto& a : arguments) {
    if (!line.empty()) line += ' ';
    line += a;
  }
  return line;
}

RegistrationSwitch FindRegistrationSwitch(std::string_view commandLine) {
  for (std::size_t i = 0; i < commandLine.size(); ++i) {
    // For "x /regserver", at the '/' the rest "regserver" matches. For "/RegServer x", the rest
    // keeps " x" and nothing matches.
    if (commandLine[i] != '-' && commandLine[i] != '/') continue;
    const std::string_view rest = commandLine.substr(i + 1);
    if (tree::EqualsNoCase(rest, kSwitchUnregServer)) return RegistrationSwitch::kUnregServer;
    if (tree::EqualsNoCase(rest, kSwitchRegServer)) return RegistrationSwitch::kRegServer;
  }
  return RegistrationSwitch::kNone;
}

}  // namespace talvern::server
