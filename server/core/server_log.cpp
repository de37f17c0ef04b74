#include "server/core/server_log.h"

#include <cstdio>
#include <cstring>

#include "platform/registry/registry.h"
#include "server/config/config_tree.h"

namespace talvern::server {
namespace pf = talvern::platform;

bool IsSilentLogCode(std::int32_t code) { return code == -10 || code == -11 || code == -12; }

std::string FormatDeviceEventLine(std::string_view deviceName, std::int32_t code, std::int32_t error,
                                  std::string_view text, std::string_view extra, std::time_t when) {
  char stamp[32] = {};
  std::tm local{};
  localtime_r(&when, &local);
  std::strftime(stamp, sizeof stamp, "%D %H:%M:%S", &local);
  std::string line;
  line.reserve(96 + deviceName.size() + text.size() + extra.size());
  line.append(deviceName).append(" ").append(std::to_string(code)).append(" ,error= ");
  line.append(std::to_string(error)).append(" ").append(text).append(" ").append(stamp).append(" ");
  line.append(extra);
  if (line.size() > kMaxDeviceLineChars) line.resize(kMaxDeviceLineChars);
  return line;
}

ServerLog::ServerLog(std::string filePath) : path_(std::move(filePath)) {}

void ServerLog::LogMessage(std::string_view text) { WriteLine(text); }

void ServerLog::LogDeviceEvent(std::string_view deviceName, std::int32_t code, std::int32_t error,
                               std::string_view text, std::string_view extra) {
  if (IsSilentLogCode(code)) return;
  WriteLine(FormatDeviceEventLine(deviceName, code, error, text, extra, std::time(nullptr)));
}

namespace {

// The Logging switch is read before every line through a key opened for writing, so a user who may
// not write the Server key gets no log. The key is created on the way, as a first run needs.
bool LoggingEnabled() {
  pf::ScopedKey key;
  if (pf::RegCreateKeyEx(pf::HKEY_LOCAL_MACHINE, tree::kServerKey, tree::kClassServer,
                         pf::KEY_ALL_ACCESS, key.out(), nullptr) != pf::ERROR_SUCCESS)
    return false;
  pf::BYTE data[100];
  pf::DWORD size = sizeof data;
  pf::DWORD type = 0;
  if (pf::RegQueryValueEx(key.get(), tree::kLogging, &type, data, &size) != pf::ERROR_SUCCESS)
    return false;
  if (type != pf::REG_DWORD || size != sizeof(pf::DWORD)) return false;
  pf::DWORD value = 0;
  std::memcpy(&value, data, sizeof value);
  return value != 0;
}

}  // namespace

void ServerLog::WriteLine(std::string_view line) {
  std::lock_guard lock(mutex_);
  if (!LoggingEnabled()) return;
  std::FILE* file = std::fopen(path_.c_str(), "ab");
  if (!file) return;
  std::fseek(file, 0, SEEK_END);
  const long size = std::ftell(file);
  if (size >= 0 && static_cast<std::uint64_t>(size) < kMaxLogBytes) {
    // One buffered write with the CR LF, so a line from another process never splits it.
    std::string out(line);
    out.append("\r\n");
    std::fwrite(out.data(), 1, out.size(), file);
  }
  std::fclose(file);
}

}  // namespace talvern::server
