#include "server/core/server_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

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

namespace {

int OpenSpareDescriptor() { return open("/dev/null", O_RDONLY | O_CLOEXEC); }

}  // namespace

ServerLog::ServerLog(std::string filePath) : path_(std::move(filePath)), spareDescriptor_(OpenSpareDescriptor()) {}

ServerLog::~ServerLog() {
  if (spareDescriptor_ >= 0) close(spareDescriptor_);
}

void ServerLog::LogMessage(std::string_view text) { WriteLine(text); }

void ServerLog::LogDeviceEvent(std::string_view deviceName, std::int32_t code, std::int32_t error,
                               std::string_view text, std::string_view extra) {
  if (IsSilentLogCode(code)) return;
  WriteLine(FormatDeviceEventLine(deviceName, code, error, text, extra, std::time(nullptr)));
}

namespace {

// The Logging switch, through a key opened with full access, so a user who may not write the
// Server key gets no log. Opening takes no write transaction; only a first run, without the key,
// creates it (with its class).
bool ReadLoggingSwitch() {
  pf::ScopedKey key;
  pf::LSTATUS status = pf::RegOpenKeyEx(pf::HKEY_LOCAL_MACHINE, tree::kServerKey, pf::KEY_ALL_ACCESS, key.out());
  if (status == pf::ERROR_FILE_NOT_FOUND)
    status = pf::RegCreateKeyEx(pf::HKEY_LOCAL_MACHINE, tree::kServerKey, tree::kClassServer, pf::KEY_ALL_ACCESS,
                                key.out(), nullptr);
  if (status != pf::ERROR_SUCCESS) return false;
  pf::BYTE data[100];
  pf::DWORD size = sizeof data;
  pf::DWORD type = 0;
  if (pf::RegQueryValueEx(key.get(), tree::kLogging, &type, data, &size) != pf::ERROR_SUCCESS) return false;
  if (type != pf::REG_DWORD || size != sizeof(pf::DWORD)) return false;
  pf::DWORD value = 0;
  std::memcpy(&value, data, sizeof value);
  return value != 0;
}

std::int64_t Nanoseconds(const timespec& t) { return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec; }

}  // namespace

ServerLog::HiveStamp ServerLog::StampOf(const std::string& path) {
  HiveStamp stamp;
  stamp.path = path;
  struct stat st {};
  const std::string folder = std::filesystem::path(path).parent_path().string();
  if (stat(folder.empty() ? "." : folder.c_str(), &st) == 0) stamp.folderMode = st.st_mode;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0 || fstat(fd, &st) != 0) {
    if (fd >= 0) close(fd);
    return stamp;
  }
  stamp.present = true;
  stamp.device = st.st_dev;
  stamp.inode = st.st_ino;
  stamp.size = st.st_size;
  stamp.modified = Nanoseconds(st.st_mtim);
  stamp.changed = Nanoseconds(st.st_ctim);
  stamp.mode = st.st_mode;
  unsigned char counter[4] = {};
  if (pread(fd, counter, sizeof counter, 24) == static_cast<ssize_t>(sizeof counter))
    stamp.changeCounter = (std::uint32_t{counter[0]} << 24) | (std::uint32_t{counter[1]} << 16) |
                          (std::uint32_t{counter[2]} << 8) | counter[3];
  close(fd);
  return stamp;
}

bool ServerLog::LoggingEnabled() {
  HiveStamp stamp = StampOf(pf::RegHivePath(pf::HKEY_LOCAL_MACHINE));
  {
    std::lock_guard lock(mutex_);
    if (switchKnown_ && stamp == stamp_) return switchOn_;
  }
  // Read with no lock of the log held: a thread that holds the store (the loader's read batch)
  // logs too, and waiting for each other's lock would hang both.
  const bool on = ReadLoggingSwitch();
  std::lock_guard lock(mutex_);
  switchOn_ = on;
  switchKnown_ = true;
  stamp_ = std::move(stamp);  // taken before the read: a change meanwhile reads it again next time
  return on;
}

void ServerLog::LogFatal(std::string_view text) { WriteLine(text, true); }

void ServerLog::WriteLine(std::string_view line, bool always) {
  if (!always && !LoggingEnabled()) return;
  std::lock_guard lock(mutex_);
  std::FILE* file = std::fopen(path_.c_str(), "ab");
  if (!file && (errno == EMFILE || errno == ENFILE) && spareDescriptor_ >= 0) {
    // Best effort: another thread may take the freed number first.
    close(spareDescriptor_);
    spareDescriptor_ = -1;
    file = std::fopen(path_.c_str(), "ab");
  }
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
  if (spareDescriptor_ < 0) spareDescriptor_ = OpenSpareDescriptor();
}

}  // namespace talvern::server
