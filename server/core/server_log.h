#pragma once
// The server's support log: one line per event, appended while the Logging setting is on and the
// file is below its size limit. No rotation.
#include <cstdint>
#include <ctime>
#include <mutex>
#include <string>
#include <string_view>
#include <sys/types.h>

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
  ~ServerLog();
  ServerLog(const ServerLog&) = delete;
  ServerLog& operator=(const ServerLog&) = delete;

  void LogMessage(std::string_view text);
  void LogDeviceEvent(std::string_view deviceName, std::int32_t code, std::int32_t error,
                      std::string_view text, std::string_view extra = {});
  // A line that ends the server (its store cannot be used): written whatever the Logging switch
  // says, as the switch itself may be what cannot be read.
  void LogFatal(std::string_view text);

  const std::string& path() const { return path_; }

 private:
  void WriteLine(std::string_view line, bool always = false);
  bool LoggingEnabled();

  // What the machine hive's file looked like when the switch was last read: the switch is read
  // again only when the hive has changed since, so a line costs no store transaction and never
  // waits on a writer that holds the store.
  struct HiveStamp {
    std::string path;
    bool present = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    std::int64_t modified = 0, changed = 0;
    mode_t mode = 0, folderMode = 0;
    std::uint32_t changeCounter = 0;  // bumped by every commit
    bool operator==(const HiveStamp&) const = default;
  };
  static HiveStamp StampOf(const std::string& path);

  const std::string path_;
  // Lines come from the UI thread, the polling threads and the kit's threads; one at a time, so
  // none is lost to a colliding open. Guards the file and the switch's cache below; never held
  // while the store is read.
  std::mutex mutex_;
  // A descriptor held in reserve and given up for a line that finds none free: what ran out of
  // descriptors (a device's thread) must still be able to say so.
  int spareDescriptor_ = -1;
  bool switchKnown_ = false;
  bool switchOn_ = false;
  HiveStamp stamp_;
};

}  // namespace talvern::server
