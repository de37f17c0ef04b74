#include "logger/log_files.h"

#include <filesystem>
#include <fstream>
#include <system_error>

#include "logger/logger_texts.h"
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
  const std::string temp = path + ".saving";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out << texts::kSavedFirstHeading << "\r\n";
    for (const auto& line : firstLog) out << line << "\r\n";
    out << "\r\n" << texts::kSavedSecondHeading << "\r\n";
    for (const auto& line : secondLog) out << line << "\r\n";
    out.close();
    if (out.fail()) {
      fs::remove(temp, ec);
      return false;
    }
  }
  fs::rename(temp, path, ec);
  if (ec) {
    fs::remove(temp, ec);
    return false;
  }
  return true;
}

std::string JoinFolderAndName(const std::string& folder, const std::string& name) {
  if (folder.empty() || folder.back() == '\\' || folder.back() == '/') return folder + name;
  return folder + "\\" + name;
}

}  // namespace talvern::logger
