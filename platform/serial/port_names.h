#pragma once
// Names of serial ports: "COMn" as the system's programs know them, device paths as Linux knows
// them. The map is the registry's HKEY_LOCAL_MACHINE\HARDWARE\DEVICEMAP\SERIALCOMM: each value is
// named after a device path and holds its "COMn" name.
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry/registry.h"

namespace talvern::platform {

constexpr std::string_view kSerialCommKey = "HARDWARE\\DEVICEMAP\\SERIALCOMM";

struct SerialPortEntry {
  std::string name;    // "COM3"
  std::string device;  // "/dev/ttyUSB0"
};

// Accepts "COMn" (any case; the SERIALCOMM entry whose data matches, else /dev/ttyS<n-1>), the
// same after a "\\.\" prefix, or an absolute device path as it stands. Other names give 2.
DWORD ResolveSerialPortName(std::string_view name, std::string* devicePath);

// The SERIALCOMM entries in their order; empty when the key does not exist.
std::vector<SerialPortEntry> EnumerateSerialPorts();

}  // namespace talvern::platform
