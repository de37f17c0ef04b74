#include "logger/log_files.h"

#include <filesystem>
#include <fstream>
#include <system_error>

#include "logger/logger_texts.h"
#include "platform/paths/replace_file.h"
#include "platform/paths/windows_path.h"

namespace talvern::logger {

namespace fs = std::filesystem;

bool AppendLine(const std::string& windowsPath, const std::string& line) {
  const std::string path = platform::MapWindowsPath(windowsPath);
  if (path.empty()) return false;
  std::ofstream out(path, std::ios::binary | std::ios::app);
  if (!out) return false;
  out << line << "\r\n";
  out.close();
  return !out.fail();
}

bool WriteSavedLog(const std::string& windowsPath, const std::vector<std::string>& firstLog,
                   const std::vector<std::string>& secondLog) {
  const std::string path = platform::MapWindowsPath(windowsPath);
  if (path.empty()) return false;
  std::error_code ec;
  if (fs::is_directory(path, ec)) return false;
  std::string text = std::string(texts::kSavedFirstHeading) + "\r\n";
  for (const auto& line : firstLog) text += line + "\r\n";
  text += std::string("\r\n") + texts::kSavedSecondHeading + "\r\n";
  for (const auto& line : secondLog) text += line + "\r\n";

  // Written whole and on the disk before it takes the target's name: a crash or a second save at
  // the same time leaves either the old log or a complete new one, never a part.
  return platform::ReplaceFileContents(path, text) == 0;
}

namespace {
// Where a write through `windowsPath` lands: its links followed as the save and the appending
// follow them, so a link to a file not made yet stands for that file. "" when it cannot be told.
std::string PlaceWritten(const std::string& windowsPath) {
  const std::string path = platform::MapWindowsPath(windowsPath);
  std::string target;
  if (path.empty() || platform::FollowLinks(path, &target) != 0) return "";
  return target;
}
}  // namespace

bool NamesTheSameFile(const std::string& windowsPathA, const std::string& windowsPathB) {
  const std::string a = PlaceWritten(windowsPathA);
  const std::string b = PlaceWritten(windowsPathB);
  if (a.empty() || b.empty()) return false;
  std::error_code ec;
  const bool aExists = fs::exists(a, ec);
  if (ec) return false;
  const bool bExists = fs::exists(b, ec);
  if (ec) return false;
  if (aExists && bExists) return fs::equivalent(a, b, ec) && !ec;
  if (aExists != bExists) return false;
  const fs::path placeA = fs::weakly_canonical(a, ec);
  if (ec) return false;
  const fs::path placeB = fs::weakly_canonical(b, ec);
  return !ec && placeA == placeB;
}

std::string JoinFolderAndName(const std::string& folder, const std::string& name) {
  if (folder.empty() || folder.back() == '\\' || folder.back() == '/') return folder + name;
  return folder + "\\" + name;
}

}  // namespace talvern::logger
