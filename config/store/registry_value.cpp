/*
 * Reads and writes single registry values through CRegistryValue, built here for DWORD and
 * std::string only. The constructor splits the path once into key path and value name and reads at
 * once. get serves the cached value unless force is set or nothing was loaded, and reads again
 * otherwise. assign skips the store only when a loaded value equals the new one and force is off;
 * any other assign goes through Write, which creates the key and marks the value loaded on
 * success. A failed read returns the default and leaves loaded_ false.
 */
#include "config/store/registry_value.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace talvern::setbench {

using namespace platform;

namespace {

// Drops backslashes at both ends, so "\\Name\\" gives "Name"; an empty or all-backslash text gives
// "".
std::string TrimBackslashes(std::string text) {
  const auto first = text.find_first_not_of('\\');
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of('\\');
  return text.substr(first, last - first + 1);
}

// Text up to the first NUL, or the whole buffer when it holds none, so a stored terminator and
// anything after it are dropped.
std::string AsText(const std::vector<BYTE>& data) {
  const auto* begin = reinterpret_cast<const char*>(data.data());
  return std::string(begin, std::find(begin, begin + data.size(), '\0'));
}

}  // namespace

// The first query passes no buffer and only learns the size; the second fills a buffer of that
// size. False when either query fails.
bool QueryWholeValue(HKEY key, const std::string& name, DWORD* type, std::vector<BYTE>* data) {
  DWORD size = 0;
  if (RegQueryValueEx(key, name, type, nullptr, &size) != ERROR_SUCCESS) return false;
  data->assign(size, 0);
  // The comma expression trims the buffer to the size the second query reports, and only after it
  // succeeded.
  return RegQueryValueEx(key, name, type, data->data(), &size) == ERROR_SUCCESS && (data->resize(size), true);
}

// Leading backslashes go first, then the last backslash parts key from name: "Key\\Sub\\\\Name"
// splits at the final backslash, and the key part "Key\\Sub\\" loses its trailing backslash to
// become "Key\\Sub". Without any backslash the whole text is the value name and the key path is
// empty.
RegistryValuePath SplitRegistryValuePath(const std::string& path) {
  const auto first = path.find_first_not_of('\\');
  const std::string rest = first == std::string::npos ? std::string() : path.substr(first);
  const auto last = rest.rfind('\\');
  if (last == std::string::npos) return {{}, TrimBackslashes(rest)};
  std::string keyPath = rest.substr(0, last);
  while (!keyPath.empty() && keyPath.back() == '\\') keyPath.pop_back();
  return {keyPath, TrimBackslashes(rest.substr(last + 1))};
}

template <typename T>
CRegistryValue<T>::CRegistryValue(const std::string& path, T defaultValue, bool force, HKEY root)
    : root_(root), path_(SplitRegistryValuePath(path)), default_(std::move(defaultValue)), force_(force) {
  // Reading here lets loaded() tell at once whether the value exists.
  Read();
}

template <typename T>
T CRegistryValue<T>::get() {
  // Unforced, a loaded value is never read again, so later changes in the store go unseen.
  if (loaded_ && !force_) return value_;
  return Read();
}

template <typename T>
LSTATUS CRegistryValue<T>::assign(const T& value) {
  // A value that could not be read is not "unchanged": typing 0 for a missing number stores it.
  if (loaded_ && value == value_ && !force_) return ERROR_SUCCESS;
  value_ = value;
  return Write();
}

template <>
DWORD CRegistryValue<DWORD>::Read() {
  ScopedKey key;
  // Any failure returns the default without touching value_ or loaded_.
  if (RegOpenKeyEx(root_, path_.keyPath, KEY_READ, key.out()) != ERROR_SUCCESS) return default_;
  DWORD type = 0;
  std::vector<BYTE> data;
  if (!QueryWholeValue(key.get(), path_.valueName, &type, &data)) return default_;
  if (type == REG_SZ || type == REG_EXPAND_SZ) {
    // A number kept as text (as the tool itself writes some rows) is read as that number, not as
    // its first four bytes.
    const std::string text = AsText(data);
    // Base 10 with sign: "-1" becomes 0xFFFFFFFF through the cast, "12x" becomes 12, and "fast"
    // has no digits, so end stays at the start.
    char* end = nullptr;
    const long long number = std::strtoll(text.c_str(), &end, 10);
    if (end == text.c_str()) return default_;
    value_ = static_cast<DWORD>(number);
  } else {
    DWORD number = 0;
    // At most four bytes are copied; shorter data leaves the remaining bytes of number at 0.
    std::memcpy(&number, data.data(), std::min<size_t>(data.size(), sizeof number));
    value_ = number;
  }
  loaded_ = true;
  return value_;
}

template <>
std::string CRegistryValue<std::string>::Read() {
  ScopedKey key;
  if (RegOpenKeyEx(root_, path_.keyPath, KEY_READ, key.out()) != ERROR_SUCCESS) return default_;
  DWORD type = 0;
  std::vector<BYTE> data;
  if (!QueryWholeValue(key.get(), path_.valueName, &type, &data)) return default_;
  value_ = AsText(data);
  loaded_ = true;
  return value_;
}

template <>
LSTATUS CRegistryValue<DWORD>::Write() {
  ScopedKey key;
  // The status of creating or opening the key is returned as it is.
  if (const LSTATUS created = RegCreateKeyEx(root_, path_.keyPath, "", KEY_WRITE, key.out(), nullptr);
      created != ERROR_SUCCESS)
    return created;
  const LSTATUS written = RegSetDword(key.get(), path_.valueName, value_);
  // Only a successful store marks the value loaded, so a later equal assign can skip the write.
  if (written == ERROR_SUCCESS) loaded_ = true;
  return written;
}

template <>
LSTATUS CRegistryValue<std::string>::Write() {
  ScopedKey key;
  if (const LSTATUS created = RegCreateKeyEx(root_, path_.keyPath, "", KEY_WRITE, key.out(), nullptr);
      created != ERROR_SUCCESS)
    return created;
  const LSTATUS written = RegSetString(key.get(), path_.valueName, value_, true);
  if (written == ERROR_SUCCESS) loaded_ = true;
  return written;
}

// The members are defined in this file, so only these two instantiations link.
template class CRegistryValue<DWORD>;
template class CRegistryValue<std::string>;

}  // namespace talvern::setbench
