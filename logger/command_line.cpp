/*
 * Joins the program's arguments into one line and fills a CommandLine from it. An empty line keeps
 * only the info log path; any other line starts from the data log path and the default server
 * before its keys are read.
 */
#include "logger/command_line.h"

#include "logger/logger_texts.h"

namespace talvern::logger {

namespace {
// From index start (0-based) to the next blank or the end.
std::string ToBlank(std::string_view line, std::size_t start) {
  // A start at or past the end gives an empty value.
  if (start >= line.size()) return {};
  const std::size_t blank = line.find(' ', start);
  return std::string(line.substr(start, blank == std::string_view::npos ? std::string_view::npos : blank - start));
}
}  // namespace

CommandLine ParseCommandLine(std::string_view line) {
  CommandLine cl;
  cl.logPath = texts::kInfoLogPath;
  if (line.empty()) return cl;

  cl.logPath = texts::kDataLogPath;
  if (const auto p = line.find("filelog"); p != std::string_view::npos) {
    // "filelog" without '=' keeps the data log path but still turns file logging on.
    if (p + 7 < line.size() && line[p + 7] == '=') cl.logPath = ToBlank(line, p + 8);
    cl.logToFile = true;
  }

  cl.startupServer = texts::kDefaultServer;
  // The one character after a key (normally '=') is skipped unread.
  if (const auto p = line.find("servername"); p != std::string_view::npos && p + 11 < line.size()) {
    cl.startupServer = ToBlank(line, p + 11);
  }
  if (const auto p = line.find("tags"); p != std::string_view::npos) {
    cl.tagsGiven = true;
    if (p + 5 < line.size()) cl.startupTag = ToBlank(line, p + 5);
  }
  return cl;
}

std::string JoinArguments(int argc, const char* const* argv) {
  std::string line;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) line += ' ';
    line += argv[i];
  }
  return line;
}

}  // namespace talvern::logger
