#pragma once
// Whether a path names a terminal device, found out without opening it: opening some character
// devices (a watchdog, say) has effects of its own, and a plain path must never become a new file.
#include <string>

namespace talvern::platform {

// True for a character device whose major number belongs to a tty driver of /proc/tty/drivers
// (serial ports, USB adapters, pseudo-terminals). Symbolic links are followed.
bool IsTerminalDevice(const std::string& path);

}  // namespace talvern::platform
