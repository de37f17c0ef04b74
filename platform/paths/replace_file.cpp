#include "platform/paths/replace_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>

namespace talvern::platform {
namespace {

namespace fs = std::filesystem;

constexpr int kMaxLinkHops = 40;  // as the kernel's own limit on a path's links
constexpr int kNameTries = 100;

// A new file of our own in `folder`, under a short name so that any target name fits beside it.
int CreateFresh(const std::string& folder, std::string* name, int* fd) {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<size_t> pick(0, sizeof kLetters - 2);
  for (int attempt = 0; attempt < kNameTries; ++attempt) {
    *name = folder + "/.talvern-";
    for (int i = 0; i < 6; ++i) *name += kLetters[pick(random)];
    // Exclusive and not through a link: a name someone else made or planted is never ours.
    *fd = open(name->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (*fd >= 0) return 0;
    if (errno != EEXIST) return errno;
  }
  return EEXIST;
}

int WriteAll(int fd, std::string_view contents) {
  for (size_t done = 0; done < contents.size();) {
    const ssize_t n = write(fd, contents.data() + done, contents.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    done += static_cast<size_t>(n);
  }
  return 0;
}

// The rename itself reaches the disk only with its folder.
void SyncFolder(const std::string& folder) {
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

const char* KindOf(mode_t mode) {
  if (S_ISFIFO(mode)) return "a pipe";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISSOCK(mode)) return "a socket";
  return nullptr;
}

}  // namespace

int FollowLinks(const std::string& path, std::string* target) {
  *target = path;
  for (int hops = 0;; ++hops) {
    struct stat st {};
    if (lstat(target->c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return 0;
    if (hops == kMaxLinkHops) return ELOOP;
    std::error_code error;
    const fs::path link = fs::read_symlink(*target, error);
    if (error) return error.value();
    *target = (link.is_absolute() ? link : fs::path(*target).parent_path() / link).string();
  }
}

int ReplaceFileContents(const std::string& path, std::string_view contents) {
  std::string target;
  if (const int fault = FollowLinks(path, &target)) return fault;
  struct stat st {};
  const bool exists = stat(target.c_str(), &st) == 0;
  if (!exists && errno != ENOENT) return errno;
  if (exists && S_ISDIR(st.st_mode)) return EISDIR;
  // A rename would put a regular file in place of a pipe or a device node (/dev/null, run as root).
  if (exists && !S_ISREG(st.st_mode)) return kNotRegularFile;
  // Read-only means read-only for every user, as the file's attribute does on Windows.
  if (exists && (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return EACCES;
  if (exists && access(target.c_str(), W_OK) != 0) return errno;
  const fs::path parent = fs::path(target).parent_path();
  const std::string folder = parent.empty() ? "." : parent.string();

  std::string fresh;
  int fd = -1;
  if (const int fault = CreateFresh(folder, &fresh, &fd)) return fault;
  int fault = exists && fchmod(fd, st.st_mode & 07777) != 0 ? errno : 0;
  if (!fault) fault = WriteAll(fd, contents);
  // On the disk before it takes the target's place, so a crash cannot leave an empty target.
  if (!fault && fsync(fd) != 0) fault = errno;
  if (close(fd) != 0 && !fault) fault = errno;
  if (!fault && rename(fresh.c_str(), target.c_str()) != 0) fault = errno;
  if (fault) {
    unlink(fresh.c_str());
    return fault;
  }
  SyncFolder(folder);
  return 0;
}

std::string ReplaceFileFaultText(const std::string& path, int fault) {
  if (fault != kNotRegularFile) return std::strerror(fault);
  std::string target;
  struct stat st {};
  const char* kind = FollowLinks(path, &target) == 0 && stat(target.c_str(), &st) == 0 ? KindOf(st.st_mode) : nullptr;
  const std::string what = kind ? std::string(kind) + ", not a regular file" : "not a regular file";
  return target == path ? "it is " + what : "it names " + target + ", " + what;
}

}  // namespace talvern::platform
