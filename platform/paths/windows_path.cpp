/*
 * Maps Windows drive-letter paths onto per-letter folders. MapWindowsPath splits the text after
 * "X:" on either separator and resolves "." and ".." against a stack of parts. It then appends
 * those parts to DriveFolder's folder, which comes from TALVERN_DRIVE_<upper letter> or a default
 * below the data home. DriveFolder calls create_directories each time it is called.
 */
#include "platform/paths/windows_path.h"

#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <vector>

namespace talvern::platform {
namespace {

bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

std::string NonEmptyEnv(const char* name) {
  const char* value = getenv(name);
  return value ? std::string(value) : std::string();
}

// HOME comes first, then the password entry of the real user id, and "/tmp" as the last resort.
std::string HomeFolder() {
  std::string home = NonEmptyEnv("HOME");
  if (!home.empty()) return home;
  struct passwd entry;
  struct passwd* found = nullptr;
  char buffer[4096];
  if (getpwuid_r(getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found && found->pw_dir) {
    return found->pw_dir;
  }
  return "/tmp";
}

std::string DataHome() {
  const std::string xdg = NonEmptyEnv("XDG_DATA_HOME");
  if (!xdg.empty() && xdg.front() == '/') return xdg;  // relative values are to be ignored
  return HomeFolder() + "/.local/share";
}

}  // namespace

std::string DriveFolder(char letter) {
  if (!IsAsciiLetter(letter)) return std::string();
  // Clearing or setting bit 0x20 switches ASCII case: 'c' gives 'C' for the variable name, and 'C'
  // gives 'c' for the folder name.
  const char upper = static_cast<char>(letter & ~0x20);
  const char lower = static_cast<char>(letter | 0x20);
  std::string folder = NonEmptyEnv((std::string("TALVERN_DRIVE_") + upper).c_str());
  // An unset or empty variable falls back to the data-home folder; either way, trailing slashes
  // are trimmed next, keeping a lone "/".
  if (folder.empty()) folder = DataHome() + "/talvern/drive_" + lower;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  std::error_code ignored;  // a folder that cannot be made shows when the file is opened
  std::filesystem::create_directories(folder, ignored);
  return folder;
}

std::string MapWindowsPath(std::string_view path) {
  // Anything without a letter and a colon first, such as "1:\x" or "/var/log/x.txt", is returned
  // unchanged.
  if (path.size() < 2 || path[1] != ':' || !IsAsciiLetter(path[0])) return std::string(path);
  std::vector<std::string_view> parts;
  std::string_view rest = path.substr(2);
  while (!rest.empty()) {
    const std::size_t end = rest.find_first_of("\\/");
    const std::string_view part = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    // Empty parts from doubled or trailing separators, and ".", add nothing.
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // Climbing above the drive would reach the user's other files: refuse the path.
      if (parts.empty()) return std::string();
      parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  // The drive folder is fetched only once the path is accepted, so a refused path creates no
  // folder.
  std::string mapped = DriveFolder(path[0]);
  for (std::string_view part : parts) {
    mapped += '/';
    mapped += part;
  }
  return mapped;
}

}  // namespace talvern::platform
