#pragma once
// The server's support log: one line per event, appended while the Logging setting is on and the
// file is below its size limit. No rotation.
#include <cstdint>
#include <ctime>
#include <mutex>
#include <string>
#include <string_view>

namespace talvern::server {

inline constexpr char kLogFileWindowsPath[] = "C:\\TAOPC.txt";
inline constexpr std::uint64_t kMaxLogBytes = 1'000'000;
// A device line is built in a 200-byte buffer: at most 199 characters before its CR LF.
inline constexpr std::size_t kMaxDeviceLineChars = 199;

// Codes that callers log but that are never written.
bool IsSilentLogCode(std::int32_t code);

// "<name> <code> ,error= <error> <text> <MM/DD/YY HH:MM:SS> <extra>" cut to 199 characters.
std::string FormatDeviceEventLine(std::string_view deviceName, std::int32_t code, std::int32_t error,
                                  std::string_view text, std::string_view extra, std::time_t when);

class ServerLog {
 public:
  // filePath: where the log goes (the mapped C:\TAOPC.txt in the server).
  explicit ServerLog(std::string filePath);

  void LogMessage(std::string_view text);
  void LogDeviceEvent(std::string_view deviceName, std::int32_t code, std::int32_t error,
                      std::string_view text, std::string_view extra = {});

  const std::string& path() const { return path_; }

 private:
  void WriteLine(std::string_view line);

  const std::string path_;
  // Lines come from the UI thread, the polling threads and the kit's threads; one at a time, so
  // none is lost to a colliding open.
  std::mutex mutex_;
};

}  // namespace talvern::server
