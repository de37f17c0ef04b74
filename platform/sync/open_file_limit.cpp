#include "platform/sync/open_file_limit.h"

#include <sys/resource.h>

#include <fstream>

namespace talvern::platform {
namespace {

// An unlimited hard limit cannot be the soft one: the kernel caps descriptors at fs.nr_open.
rlim_t CeilingOf(rlim_t hard) {
  if (hard != RLIM_INFINITY) return hard;
  std::ifstream in("/proc/sys/fs/nr_open");
  unsigned long long ceiling = 0;
  if (in >> ceiling && ceiling > 0) return static_cast<rlim_t>(ceiling);
  return RLIM_INFINITY;
}

}  // namespace

std::uint64_t RaiseOpenFileLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  const rlim_t ceiling = CeilingOf(limit.rlim_max);
  if (ceiling != RLIM_INFINITY && limit.rlim_cur < ceiling) {
    rlimit raised = limit;
    raised.rlim_cur = ceiling;
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  return static_cast<std::uint64_t>(limit.rlim_cur);
}

}  // namespace talvern::platform
