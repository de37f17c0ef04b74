#pragma once
// One registry value read or written through a small wrapper: a number (CRegistryDword) or a text
// (CRegistryString). Each instance serves one access; the advanced properties dialog uses them.
#include <string>
#include <vector>

#include "platform/registry/registry.h"

namespace talvern::setbench {

// The whole data of a value, whatever its size, and its type; false when it cannot be read.
bool QueryWholeValue(platform::HKEY key, const std::string& name, platform::DWORD* type,
                     std::vector<platform::BYTE>* data);

// The key path and value name of "key\path\name": backslashes at the ends are dropped.
struct RegistryValuePath {
  std::string keyPath;
  std::string valueName;
};
RegistryValuePath SplitRegistryValuePath(const std::string& path);

template <typename T>
class CRegistryValue {
 public:
  // Reads the value once.
  CRegistryValue(const std::string& path, T defaultValue, bool force, platform::HKEY root);

  // The stored value when loaded (and not forced), else a fresh read; the default when unreadable.
  T get();
  // Writes when the value differs (or always when forced); the store's result, 0 when nothing to do.
  platform::LSTATUS assign(const T& value);
  bool loaded() const { return loaded_; }
  const std::string& keyPath() const { return path_.keyPath; }
  const std::string& valueName() const { return path_.valueName; }

 private:
  T Read();
  platform::LSTATUS Write();

  platform::HKEY root_;
  RegistryValuePath path_;
  T value_{};
  T default_;
  bool loaded_ = false;
  bool force_;
};

using CRegistryDword = CRegistryValue<platform::DWORD>;
using CRegistryString = CRegistryValue<std::string>;

}  // namespace talvern::setbench
