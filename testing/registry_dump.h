#pragma once
// Everything below a registry key as text, in enumeration order: key classes, value names, types
// and the stored bytes, so tests compare what a writer stored byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "platform/registry/registry.h"

namespace talvern::testing {

// How a value reads: kReadable as `name type [data]` with a four-byte DWORD as its number,
// kExact as `'name' type [bytes]` with the bytes of every type as stored (an empty name shows).
enum class DumpStyle { kReadable, kExact };

inline std::string DumpKey(platform::HKEY key, DumpStyle style = DumpStyle::kReadable,
                           const std::string& indent = "") {
  using namespace platform;
  std::string out;
  char name[256];
  for (DWORD i = 0;; ++i) {
    BYTE data[512];
    DWORD length = sizeof name, size = sizeof data, type = 0;
    if (RegEnumValue(key, i, name, &length, &type, data, &size) != ERROR_SUCCESS) break;
    const std::string valueName(name, length);
    out += indent + (style == DumpStyle::kExact ? "'" + valueName + "'" : valueName) + " " + std::to_string(type) + " [";
    if (style == DumpStyle::kReadable && type == REG_DWORD && size == 4) {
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
    EXPECT_EQ(RegOpenKeyEx(key, child, KEY_READ, sub.out()), ERROR_SUCCESS) << child;
    out += DumpKey(sub.get(), style, indent + "  ");
  }
  return out;
}

// The readable dump of a path below HKEY_LOCAL_MACHINE; "<missing>" when it cannot be opened.
inline std::string DumpPath(const std::string& path) {
  platform::ScopedKey key;
  if (platform::RegOpenKeyEx(platform::HKEY_LOCAL_MACHINE, path, platform::KEY_READ, key.out()) != 0)
    return "<missing>";
  return DumpKey(key.get());
}

}  // namespace talvern::testing
