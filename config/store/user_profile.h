#pragma once
// The tool's per-user profile under HKEY_CURRENT_USER\Software\TALVERN Electronics\Setbench: the
// recent-file list (four entries, newest first) and the main window's placement.
#include <optional>
#include <string>
#include <vector>

namespace talvern::setbench {

inline constexpr char kProfileKey[] = "Software\\TALVERN Electronics\\Setbench";
inline constexpr int kRecentFileCount = 4;

std::vector<std::string> RecentFiles();
// Puts the path first; an entry equal to it (case-sensitively, as paths are) moves up, the oldest
// entry beyond four drops off.
void AddRecentFile(const std::string& path);

struct WindowPlacement {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool maximized = false;
};
std::optional<WindowPlacement> ReadWindowPlacement();
void WriteWindowPlacement(const WindowPlacement& placement);

}  // namespace talvern::setbench
