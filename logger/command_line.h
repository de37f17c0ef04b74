#pragma once
// The data logger's command line: keys found anywhere in the text, case-sensitive, first
// occurrence, each value running to the next blank.
#include <string>
#include <string_view>

namespace talvern::logger {

struct CommandLine {
  std::string logPath;        // as given (a Windows path), mapped when a file is opened
  bool logToFile = false;
  std::string startupServer;  // empty when the command line is empty
  std::string startupTag;
  bool tagsGiven = false;
};

CommandLine ParseCommandLine(std::string_view line);

// The program's arguments as one text, as the program received them on Windows.
std::string JoinArguments(int argc, const char* const* argv);

}  // namespace talvern::logger
