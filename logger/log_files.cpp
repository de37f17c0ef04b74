#include "logger/log_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <random>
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

namespace {

// Creates a file of a name no other save uses, beside `path`, as open(O_EXCL) with the usual mode
// does (so the umask applies, unlike mkstemp's 0600). -1 on failure.
int CreateUniqueBeside(const std::string& path, std::string& created) {
  static std::atomic<unsigned> counter{0};
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    created = path + ".saving-" + std::to_string(getpid()) + "-" + std::to_string(counter++) + "-" +
              std::to_string(random());
    const int fd = open(created.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

bool WriteAll(int fd, const std::string& data) {
  for (std::size_t done = 0; done < data.size();) {
    const ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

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
  std::string temp;
  const int fd = CreateUniqueBeside(path, temp);
  if (fd < 0) return false;
  struct stat existing {};
  bool ok = true;
  if (stat(path.c_str(), &existing) == 0) ok = fchmod(fd, existing.st_mode & 07777) == 0;
  ok = ok && WriteAll(fd, text) && fsync(fd) == 0;
  ok = close(fd) == 0 && ok;
  ok = ok && rename(temp.c_str(), path.c_str()) == 0;
  if (!ok) {
    unlink(temp.c_str());
    return false;
  }
  // The new name itself reaches the disk with the folder.
  const std::string folder = fs::path(path).parent_path().string();
  if (const int dir = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    fsync(dir);
    close(dir);
  }
  return true;
}

std::string JoinFolderAndName(const std::string& folder, const std::string& name) {
  if (folder.empty() || folder.back() == '\\' || folder.back() == '/') return folder + name;
  return folder + "\\" + name;
}

}  // namespace talvern::logger
