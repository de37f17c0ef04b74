#include "testing/own_loopback_network.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>

namespace talvern::testing {

namespace {

std::string ErrorText(const std::string& what, int error) { return what + ": " + std::strerror(error); }

// Counts the entries of /proc/self/task, skipping "." and ".."; -1 when the folder cannot be
// opened.
int ThreadCount() {
  DIR* tasks = opendir("/proc/self/task");
  if (!tasks) return -1;
  int count = 0;
  while (const dirent* entry = readdir(tasks)) count += entry->d_name[0] != '.';
  closedir(tasks);
  return count;
}

bool WriteProcFile(const char* path, const std::string& text, std::string* why) {
  const int fd = open(path, O_WRONLY | O_CLOEXEC);
  const bool written = fd >= 0 && write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  // errno is taken before close, which could overwrite it.
  const int error = errno;
  if (fd >= 0) close(fd);
  if (!written) *why = ErrorText(std::string("writing ") + path, error);
  return written;
}

bool BringLoopbackUp(std::string* why) {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *why = ErrorText("socket", errno);
    return false;
  }
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  // Reads the current flags and writes them back with IFF_UP added, so the other flags are kept;
  // in a new network namespace lo starts down.
  bool up = ioctl(fd, SIOCGIFFLAGS, &request) == 0;
  if (up) {
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
    up = ioctl(fd, SIOCSIFFLAGS, &request) == 0;
  }
  if (!up) *why = ErrorText("bringing the loopback interface up", errno);
  close(fd);
  return up;
}

// The new user namespace gave this process every right over its own files and network; it keeps
// the one it needs, so the rest of the test sees the file modes as the user it is.
bool KeepOnlyLowPorts(std::string* why) {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
  // Only the first word is set because CAP_NET_BIND_SERVICE is below 32; inheritable stays zero.
  data[0].effective = data[0].permitted = 1u << CAP_NET_BIND_SERVICE;
  if (syscall(SYS_capset, &header, data) == 0) return true;
  *why = ErrorText("capset", errno);
  return false;
}

}  // namespace

bool MayListenOn(std::uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const int rc = bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  const int error = errno;
  close(fd);
  // Taken by another program is no lack of rights.
  return rc == 0 || error == EADDRINUSE;
}

bool EnterOwnLoopbackNetwork(std::string* why) {
  const uid_t uid = geteuid();
  const gid_t gid = getegid();
  if (unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
    const int error = errno;
    const int threads = ThreadCount();
    *why = ErrorText("no network of its own (unshare)", error);
    // The kernel refuses a new user namespace with EINVAL when the process has more than one
    // thread.
    if (error == EINVAL && threads > 1)
      *why += ", as the process runs " + std::to_string(threads) + " threads already: run the test on its own";
    return false;
  }
  // "deny" must be written to setgroups before gid_map can be written without privilege. The &&
  // chain stops at the first failing step, whose message stays in why.
  return WriteProcFile("/proc/self/setgroups", "deny", why) &&
         WriteProcFile("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1", why) &&
         WriteProcFile("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1", why) &&
         BringLoopbackUp(why) && KeepOnlyLowPorts(why);
}

}  // namespace talvern::testing
