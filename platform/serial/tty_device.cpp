/*
 * Decides whether a path names a terminal device without opening it. stat follows links, and the
 * path must be a character device. Its major number is then looked up in /proc/tty/drivers, and
 * its minor number must fall inside that driver's range.
 */
#include "platform/serial/tty_device.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <fstream>
#include <sstream>

namespace talvern::platform {

bool IsTerminalDevice(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) return false;
    const unsigned major = ::major(st.st_rdev);
    const unsigned minor = ::minor(st.st_rdev);
    std::ifstream drivers("/proc/tty/drivers");
    // If the driver table cannot be read, the path does not count as a terminal.
    if (!drivers) return false;
    // Lines: name  /dev/node  major  minor-range  type
    std::string line;
    while (std::getline(drivers, line)) {
        std::istringstream fields(line);
        std::string name, node, range;
        unsigned driverMajor = 0;
        // Lines without four fields, or whose third field is not a number, are skipped.
        if (!(fields >> name >> node >> driverMajor >> range)) continue;
        if (driverMajor != major) continue;
        unsigned low = 0, high = 0;
        // A range is either one number or low-high: "64-111" gives 64 and 111, and "0" gives 0 and
        // 0.
        const auto dash = range.find('-');
        try {
            low = static_cast<unsigned>(std::stoul(range.substr(0, dash)));
            high = dash == std::string::npos ? low : static_cast<unsigned>(std::stoul(range.substr(dash + 1)));
        } catch (...) {
            continue;
        }
        if (minor >= low && minor <= high) return true;
    }
    return false;
}

}  // namespace talvern::platform
