/*
 * Locates programs installed beside the running executable. ProgramDirectory reads the
 * /proc/self/exe link, and ProgramPath cuts a Windows-style name down to its base name before
 * joining it to that folder.
 */
#include "platform/paths/program_path.h"

#include <filesystem>

namespace talvern::platform {

std::string ProgramDirectory() {
  std::error_code error;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::string();
  return exe.parent_path().string();
}

std::string ProgramPath(std::string_view name) {
  const std::size_t slash = name.find_last_of("\\/");
  if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
  // Only a name longer than four characters loses the suffix, so ".exe" alone stays as it is,
  // while "Setbench.EXE" becomes "Setbench".
  if (name.size() > 4) {
    const std::string_view ext = name.substr(name.size() - 4);
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (ext[0] == '.' && lower(ext[1]) == 'e' && lower(ext[2]) == 'x' && lower(ext[3]) == 'e') {
      name.remove_suffix(4);
    }
  }
  return ProgramDirectory() + "/" + std::string(name);
}

}  // namespace talvern::platform
