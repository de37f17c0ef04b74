#pragma once
// The bus's service files: what lets a client's call start the program that serves a bus name, as
// COM starts a local server ($XDG_DATA_HOME/dbus-1/services/NAME.service).
#include <string>

namespace talvern::platform {

// The file for the bus name; "" when neither XDG_DATA_HOME nor HOME is set.
std::string BusServiceFile(const std::string& busName);
// Writes it: the bus starts `exePath` (quoted as the bus needs) followed by `arguments`. True when
// the whole file was written.
bool WriteBusServiceFile(const std::string& busName, const std::string& exePath, const std::string& arguments = "");
// Removes it; a file already missing counts as removed.
bool RemoveBusServiceFile(const std::string& busName);

}  // namespace talvern::platform
