#pragma once
// What the benchmarks read about another process: its CPU time and its system calls.
#include <sys/types.h>

#include <string>

namespace talvern::bench {

// CPU time of all the process's threads so far, in seconds (from the scheduler's own count).
double ProcessCpuSeconds(pid_t pid);
// System calls the process makes within the next `seconds` (perf stat on the syscall tracepoint);
// -1 when perf is missing or may not count.
long CountSystemCalls(pid_t pid, double seconds);
// This program's own path, to start it again in another role.
std::string SelfPath();

}  // namespace talvern::bench
