#pragma once
// Everything below a key as text, in enumeration order: key classes, value names, types and the
// exact bytes, so tests compare what a writer stored byte for byte.
#include <string>

#include "platform/registry/registry.h"

namespace talvern::setbench::testing {

inline std::string DumpKey(platform::HKEY key, const std::string& indent = "") {
  using namespace platform;
  std::string out;
  char name[256];
  for (DWORD i = 0;; ++i) {
    BYTE data[512];
    DWORD length = sizeof name, size = sizeof data, type = 0;
    if (RegEnumValue(key, i, name, &length, &type, data, &size) != ERROR_SUCCESS) break;
    out += indent + std::string(name, length) + " " + std::to_string(type) + " [";
    if (type == REG_DWORD && size == 4) {
      DWORD n = 0;
      std::copy_n(data, 4, reinterpret_cast<BYTE*>(&n));
      out += std::to_string(n);
    } else {
      out += std::string(reinterpret_cast<char*>(data), size);
    }
    out += "]\n";
  }
  for (DWORD i = 0;; ++i) {
    char keyClass[64];
    DWORD length = sizeof name, classLength = sizeof keyClass;
    if (RegEnumKeyEx(key, i, name, &length, keyClass, &classLength) != ERROR_SUCCESS) break;
    const std::string child(name, length);
    out += indent + child + " (" + std::string(keyClass, classLength) + ")\n";
    ScopedKey sub;
    if (RegOpenKeyEx(key, child, KEY_READ, sub.out()) == ERROR_SUCCESS) out += DumpKey(sub.get(), indent + "  ");
  }
  return out;
}

// The dump of a path below HKEY_LOCAL_MACHINE; "<missing>" when it cannot be opened.
inline std::string DumpPath(const std::string& path) {
  platform::ScopedKey key;
  if (platform::RegOpenKeyEx(platform::HKEY_LOCAL_MACHINE, path, platform::KEY_READ, key.out()) != 0)
    return "<missing>";
  return DumpKey(key.get());
}

}  // namespace talvern::setbench::testing
