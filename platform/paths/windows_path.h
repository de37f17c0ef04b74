#pragma once
// Windows paths with a drive letter ("C:\TAOPC.txt") mapped to a folder of the user who runs the
// program, as Wine's drive_c: TALVERN_DRIVE_<letter> when set, else
// $XDG_DATA_HOME/talvern/drive_<letter> (~/.local/share when XDG_DATA_HOME is unset).
#include <string>
#include <string_view>

namespace talvern::platform {

// The folder that stands for a drive letter (either case), created when missing; "" for a
// character that is not a letter.
std::string DriveFolder(char letter);

// "C:\Logs\a.txt" -> <folder of C>/Logs/a.txt. '\' and '/' both separate; "." and ".." are
// resolved. A path without a drive letter (relative, or already a POSIX path) comes back unchanged.
// A path whose ".." would leave the drive folder gives "" so that opening it fails. Only the drive
// folder itself is created, not the folders below it.
std::string MapWindowsPath(std::string_view path);

}  // namespace talvern::platform
