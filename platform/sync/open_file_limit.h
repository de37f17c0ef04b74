#pragma once
// The process's limit of open descriptors. Every communication device holds several (its events,
// its thread's end, its socket or port), and the usual soft limit of 1024 would end the polling
// threads of a large plant long before the system runs short.
#include <cstdint>

namespace talvern::platform {

// Raises the soft limit of open files to the hard limit, as servers do at start. Returns the soft
// limit in force afterwards; 0 when it cannot be read.
std::uint64_t RaiseOpenFileLimit();

}  // namespace talvern::platform
