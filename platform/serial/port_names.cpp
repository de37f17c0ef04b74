/*
 * Resolves the port names callers use to Linux device paths. EnumerateSerialPorts reads every
 * string value of the SERIALCOMM key and returns name/device pairs in key order.
 * ResolveSerialPortName reads that list afresh on each "COMn" lookup, and uses /dev/ttyS when no
 * entry matches.
 */
#include "platform/serial/port_names.h"

#include <cctype>

#include "platform/com/c_locale_text.h"

namespace talvern::platform {
namespace {

// The number of "COMn", or 0 when the name is not of that form.
unsigned long ComNumber(std::string_view name) {
  // A length of 4 to 12 allows at most nine digits, so n fits even a 32-bit unsigned long. "COM0"
  // also yields 0, so it is treated as not of this form.
  if (name.size() < 4 || name.size() > 12 || !EqualsNoCase(name.substr(0, 3), "COM")) return 0;
  unsigned long n = 0;
  for (char c : name.substr(3)) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return 0;
    n = n * 10 + static_cast<unsigned>(c - '0');
  }
  return n;
}

}  // namespace

std::vector<SerialPortEntry> EnumerateSerialPorts() {
  std::vector<SerialPortEntry> ports;
  ScopedKey key;
  if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, kSerialCommKey, KEY_READ, key.out()) != ERROR_SUCCESS)
    return ports;
  for (DWORD index = 0;; ++index) {
    char name[1024];
    BYTE data[256];
    DWORD nameLength = sizeof name;
    DWORD dataSize = sizeof data;
    DWORD type = REG_NONE;
    const LSTATUS rc = RegEnumValue(key.get(), index, name, &nameLength, &type, data, &dataSize);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    // The index still advances, so a value that fails to read or is not a string is skipped and
    // enumeration goes on to the next one.
    if (rc != ERROR_SUCCESS || type != REG_SZ) continue;  // not a port entry we can use
    std::string portName(reinterpret_cast<const char*>(data), dataSize);
    while (!portName.empty() && portName.back() == '\0') portName.pop_back();
    ports.push_back({std::move(portName), std::string(name, nameLength)});
  }
  return ports;
}

DWORD ResolveSerialPortName(std::string_view name, std::string* devicePath) {
  if (!devicePath) return ERROR_INVALID_PARAMETER;
  // "\\.\COM3" is handled as "COM3".
  if (name.starts_with("\\\\.\\")) name.remove_prefix(4);
  if (name.starts_with('/')) {
    *devicePath = std::string(name);
    return ERROR_SUCCESS;
  }
  const unsigned long number = ComNumber(name);
  if (number == 0) return ERROR_FILE_NOT_FOUND;
  for (const SerialPortEntry& port : EnumerateSerialPorts()) {
    if (EqualsNoCase(port.name, name)) {
      *devicePath = port.device;
      return ERROR_SUCCESS;
    }
  }
  *devicePath = "/dev/ttyS" + std::to_string(number - 1);
  return ERROR_SUCCESS;
}

}  // namespace talvern::platform
