/*
 * Fills the diagnostics structs from uname, the os-release files, /proc/cpuinfo, /proc/meminfo and
 * gethostname, with fallbacks or false when data is missing.
 */
#include "platform/sysinfo/system_info.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <sstream>

namespace talvern::platform {
namespace {

// Strips one pair of matching outer quotes, so "Abc 1" becomes Abc 1; a value opening and closing
// with different quotes stays as it is.
std::string Unquote(std::string text) {
    if (text.size() >= 2 && (text.front() == '"' || text.front() == '\'') && text.back() == text.front())
        return text.substr(1, text.size() - 2);
    return text;
}

std::string ReadDistribution() {
    for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
        std::ifstream in(path);
        std::string line;
        // The first file holding PRETTY_NAME wins, and an unreadable file yields no lines, so the
        // next path is tried; 12 is the length of PRETTY_NAME=.
        while (std::getline(in, line))
            if (line.rfind("PRETTY_NAME=", 0) == 0) return Unquote(line.substr(12));
    }
    return {};
}

}  // namespace

bool GetOsVersion(OsVersionInfo* info) {
    utsname u{};
    if (uname(&u) != 0) return false;
    info->system = u.sysname;
    info->release = u.release;
    info->build = u.version;
    info->machine = u.machine;
    info->distribution = ReadDistribution();
    return true;
}

ProcessorInfo GetProcessorInfo() {
    ProcessorInfo p;
    std::ifstream in("/proc/cpuinfo");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("model name", 0) != 0) continue;
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        // Takes the text after the colon without leading spaces or tabs; a colon followed only by
        // blanks gives an empty model, then the uname fallback.
        p.model = line.substr(line.find_first_not_of(" \t", colon + 1) == std::string::npos
                                  ? line.size() : line.find_first_not_of(" \t", colon + 1));
        break;
    }
    if (p.model.empty()) {
        utsname u{};
        if (uname(&u) == 0) p.model = u.machine;
    }
    p.count = sysconf(_SC_NPROCESSORS_ONLN);
    if (p.count < 1) p.count = 1;
    return p;
}

bool GetMemoryStatus(MemoryStatus* status) {
    std::ifstream in("/proc/meminfo");
    if (!in) return false;
    std::map<std::string, std::uint64_t> kb;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string name;
        std::uint64_t value = 0;
        // Each line splits into a name such as MemTotal:, colon included, and a number in kB.
        if (fields >> name >> value) kb[name] = value;
    }
    if (!kb.count("MemTotal:")) return false;
    // Missing keys count as 0; multiplying by 1024 turns kB into bytes.
    const auto get = [&](const char* n) { return kb.count(n) ? kb[n] * 1024 : 0; };
    status->totalPhys = get("MemTotal:");
    status->availPhys = kb.count("MemAvailable:") ? get("MemAvailable:") : get("MemFree:");
    status->totalVirtual = status->totalPhys + get("SwapTotal:");
    status->availVirtual = status->availPhys + get("SwapFree:");
    return true;
}

std::string LocalHostName() {
    char name[256] = {};
    // The buffer starts zeroed and gethostname gets all but its last byte, so a truncated name
    // still ends with a terminator.
    if (gethostname(name, sizeof name - 1) != 0) return {};
    return name;
}

}  // namespace talvern::platform
