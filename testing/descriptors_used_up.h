#pragma once
// What a process meets when its open files run out: every descriptor it may have is taken, but for
// `spare` of them, until the object goes. The soft limit is lowered first (and put back at the end),
// so that taking them all is quick whatever the machine's limit.
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace talvern::testing {

class DescriptorsUsedUp {
 public:
  explicit DescriptorsUsedUp(int spare = 0) {
    getrlimit(RLIMIT_NOFILE, &saved_);
    rlimit low = saved_;
    low.rlim_cur = std::min<rlim_t>(saved_.rlim_cur, static_cast<rlim_t>(HighestOpen() + 64));
    setrlimit(RLIMIT_NOFILE, &low);
    for (;;) {
      const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
      if (fd < 0) break;
      held_.push_back(fd);
    }
    Free(spare);
  }
  ~DescriptorsUsedUp() {
    Free(static_cast<int>(held_.size()));
    setrlimit(RLIMIT_NOFILE, &saved_);
  }
  DescriptorsUsedUp(const DescriptorsUsedUp&) = delete;
  DescriptorsUsedUp& operator=(const DescriptorsUsedUp&) = delete;

  // Gives n of the taken descriptors back.
  void Free(int n) {
    for (; n > 0 && !held_.empty(); --n) {
      close(held_.back());
      held_.pop_back();
    }
  }
  bool Ok() const { return !held_.empty(); }

 private:
  static int HighestOpen() {
    int highest = 2;
    if (DIR* dir = opendir("/proc/self/fd")) {
      while (const dirent* entry = readdir(dir)) highest = std::max(highest, std::atoi(entry->d_name));
      closedir(dir);
    }
    return highest;
  }

  rlimit saved_{};
  std::vector<int> held_;
};

}  // namespace talvern::testing
