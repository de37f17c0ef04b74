/*
 * Builds the per-user service file path from XDG_DATA_HOME, else from HOME/.local/share, and
 * writes or removes the file that gives the bus name and the Exec line. Without either variable,
 * writing fails and removing succeeds.
 */
#include "platform/bus/service_file.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace talvern::platform {
namespace {

// The bus reads Exec as a shell would: quote a path with blanks or quotes.
std::string QuoteExec(const std::string& path) {
  // Such a path is used bare; any other is wrapped in double quotes with each quote and backslash
  // escaped, e.g. /opt/my app/srv becomes "/opt/my app/srv".
  if (path.find_first_of(" \t\"'\\") == std::string::npos) return path;
  std::string quoted = "\"";
  for (char c : path) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

}  // namespace

std::string BusServiceFile(const std::string& busName) {
  std::filesystem::path base;
  if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data)
    base = data;
  else if (const char* home = std::getenv("HOME"); home && *home)
    base = std::filesystem::path(home) / ".local/share";
  else
    return {};
  return (base / "dbus-1" / "services" / (busName + ".service")).string();
}

bool WriteBusServiceFile(const std::string& busName, const std::string& exePath, const std::string& arguments) {
  const std::string file = BusServiceFile(busName);
  if (file.empty()) return false;
  std::error_code error;
  // A failure here is not checked; the ofstream below then cannot open the file, and the write
  // reports false.
  std::filesystem::create_directories(std::filesystem::path(file).parent_path(), error);
  std::ofstream out(file, std::ios::trunc);
  out << "[D-BUS Service]\nName=" << busName << "\nExec=" << QuoteExec(exePath)
      << (arguments.empty() ? "" : " " + arguments) << "\n";
  out.close();
  // Checked after close, so a failed final flush also counts as a failed write.
  return static_cast<bool>(out);
}

bool RemoveBusServiceFile(const std::string& busName) {
  const std::string file = BusServiceFile(busName);
  if (file.empty()) return true;
  std::error_code error;
  std::filesystem::remove(file, error);
  return !error;
}

}  // namespace talvern::platform
