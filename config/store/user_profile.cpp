/*
 * Keeps the tool's per-user profile under the current user's hive. The recent-file list is stored
 * as string values File1 to File4, and the window placement as one comma-separated string. Reads
 * go through ReadText and treat a missing key or a missing or non-string value as absent. Writes
 * create the key and give up silently when that fails. AddRecentFile reads the list back through
 * RecentFiles before rewriting all four slots.
 */
#include "config/store/user_profile.h"

#include <algorithm>
#include <cstdio>

#include "platform/registry/registry.h"

namespace talvern::setbench {

using namespace platform;

namespace {

// These paths must equal kProfileKey plus a subkey, since the test opens them through kProfileKey.
constexpr char kRecentKey[] = "Software\\TALVERN Electronics\\Setbench\\Recent File List";
constexpr char kSettingsKey[] = "Software\\TALVERN Electronics\\Setbench\\Settings";
constexpr char kPlacementValue[] = "WindowPlacement";

std::optional<std::string> ReadText(HKEY key, const std::string& name) {
  DWORD type = 0, size = 0;
  if (RegQueryValueEx(key, name, &type, nullptr, &size) != ERROR_SUCCESS || type != REG_SZ) return std::nullopt;
  std::string data(size, '\0');
  if (RegQueryValueEx(key, name, &type, reinterpret_cast<BYTE*>(data.data()), &size) != ERROR_SUCCESS)
    return std::nullopt;
  // The first query gives the size in bytes and the second fetches that many. Cutting at the first
  // zero makes texts stored with or without a terminator read alike.
  data.resize(std::find(data.begin(), data.begin() + size, '\0') - data.begin());
  return data;
}

}  // namespace

std::vector<std::string> RecentFiles() {
  std::vector<std::string> files;
  ScopedKey key;
  if (RegOpenKeyEx(HKEY_CURRENT_USER, kRecentKey, KEY_READ, key.out()) != ERROR_SUCCESS) return files;
  // Missing and empty slots are skipped and the rest close up, so File1 and File3 alone give a
  // two-entry list.
  for (int i = 1; i <= kRecentFileCount; ++i)
    if (auto file = ReadText(key.get(), "File" + std::to_string(i)); file && !file->empty()) files.push_back(*file);
  return files;
}

void AddRecentFile(const std::string& path) {
  std::vector<std::string> files = RecentFiles();
  files.erase(std::remove(files.begin(), files.end(), path), files.end());
  files.insert(files.begin(), path);
  if (files.size() > static_cast<size_t>(kRecentFileCount)) files.resize(kRecentFileCount);
  ScopedKey key;
  if (RegCreateKeyEx(HKEY_CURRENT_USER, kRecentKey, "", KEY_ALL_ACCESS, key.out(), nullptr) != ERROR_SUCCESS) return;
  // Every slot is either written or deleted, so a shorter list leaves no stale File values behind.
  for (int i = 0; i < kRecentFileCount; ++i) {
    const std::string name = "File" + std::to_string(i + 1);
    if (i < static_cast<int>(files.size()))
      RegSetString(key.get(), name, files[static_cast<size_t>(i)], true);
    else
      RegDeleteValue(key.get(), name);
  }
}

std::optional<WindowPlacement> ReadWindowPlacement() {
  ScopedKey key;
  if (RegOpenKeyEx(HKEY_CURRENT_USER, kSettingsKey, KEY_READ, key.out()) != ERROR_SUCCESS) return std::nullopt;
  const auto text = ReadText(key.get(), kPlacementValue);
  if (!text) return std::nullopt;
  WindowPlacement placement;
  int maximized = 0;
  char end = 0;
  // The trailing %c catches anything after the fifth number, so "1,2,3,4,0,junk" scans 6 and is
  // refused. x and y may be negative, but width and height must be positive.
  if (std::sscanf(text->c_str(), "%d,%d,%d,%d,%d%c", &placement.x, &placement.y, &placement.width, &placement.height,
                  &maximized, &end) != 5 ||
      placement.width <= 0 || placement.height <= 0)
    return std::nullopt;
  placement.maximized = maximized != 0;
  return placement;
}

void WriteWindowPlacement(const WindowPlacement& placement) {
  ScopedKey key;
  if (RegCreateKeyEx(HKEY_CURRENT_USER, kSettingsKey, "", KEY_ALL_ACCESS, key.out(), nullptr) != ERROR_SUCCESS) return;
  const std::string text = std::to_string(placement.x) + "," + std::to_string(placement.y) + "," +
                           std::to_string(placement.width) + "," + std::to_string(placement.height) + "," +
                           (placement.maximized ? "1" : "0");
  RegSetString(key.get(), kPlacementValue, text, true);
}

}  // namespace talvern::setbench
