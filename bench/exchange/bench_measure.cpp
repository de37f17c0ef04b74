/*
 * Reads figures about another process from the Linux /proc tree and from the perf tool: CPU time
 * summed over the scheduler's per-thread counts, the number of system calls counted by a short
 * perf stat run attached to the process, and this program's own path through /proc/self/exe.
 */
#include "bench/exchange/bench_measure.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace talvern::bench {

double ProcessCpuSeconds(pid_t pid) {
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR* dir = opendir(tasks.c_str());
  // Gives 0 when the process is gone or its task folder cannot be read.
  if (dir == nullptr) return 0;
  double total = 0;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    std::ifstream in(tasks + "/" + entry->d_name + "/schedstat");
    unsigned long long runNs = 0;
    if (in >> runNs) total += static_cast<double>(runNs) / 1e9;
  }
  closedir(dir);
  return total;
}

long CountSystemCalls(pid_t pid, double seconds) {
  char command[200];
  // The redirection order sends perf's report, written on stderr, into the pipe, while sleep's
  // stdout goes to /dev/null.
  std::snprintf(command, sizeof command,
                "perf stat -x, -e raw_syscalls:sys_enter -p %d -- sleep %.2f 2>&1 >/dev/null", pid,
                seconds);
  FILE* out = popen(command, "r");
  if (out == nullptr) return -1;
  long count = -1;
  char line[512];
  while (std::fgets(line, sizeof line, out) != nullptr) {
    const std::string text = line;
    if (text.find("raw_syscalls:sys_enter") == std::string::npos) continue;
    char* end = nullptr;
    // With -x, the count is the first comma-separated field and strtol stops at the comma; a
    // non-numeric first field leaves end at line, so count keeps -1.
    const long n = std::strtol(line, &end, 10);
    if (end != line) count = n;
  }
  pclose(out);
  return count;
}

std::string SelfPath() {
  char path[4096];
  // readlink writes no terminator, so the string is built from the returned length.
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  return n > 0 ? std::string(path, static_cast<std::size_t>(n)) : std::string();
}

}  // namespace talvern::bench
