#pragma once
// Facts about the machine as Linux gives them (uname, os-release, /proc), in the shape the
// diagnostics tool shows them.
#include <cstdint>
#include <string>

namespace talvern::platform {

struct OsVersionInfo {
    std::string system;        // "Linux"
    std::string release;       // kernel release, "6.1.0-18-amd64"
    std::string build;         // kernel build text, "#1 SMP PREEMPT_DYNAMIC Debian ..."
    std::string machine;       // "x86_64"
    std::string distribution;  // os-release PRETTY_NAME; empty when unknown
};
// False when the kernel cannot be asked.
bool GetOsVersion(OsVersionInfo* info);

struct ProcessorInfo {
    std::string model;  // /proc/cpuinfo "model name" (or the machine type); empty when unknown
    long count = 0;     // processors online
};
ProcessorInfo GetProcessorInfo();

// Bytes. Virtual memory is the memory and swap together, as far as the system may hand it out.
struct MemoryStatus {
    std::uint64_t totalPhys = 0;
    std::uint64_t availPhys = 0;
    std::uint64_t totalVirtual = 0;
    std::uint64_t availVirtual = 0;
};
// False when /proc/meminfo cannot be read.
bool GetMemoryStatus(MemoryStatus* status);

// This machine's name; empty when it cannot be had.
std::string LocalHostName();

}  // namespace talvern::platform
