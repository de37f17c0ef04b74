#pragma once
// The data logger's text files. Paths are Windows paths ("c:\DataLog.txt") and go through the drive
// mapping; lines end with CR LF.
#include <string>
#include <vector>

namespace talvern::logger {

// Opens the file for appending, writes one line, closes it. false on any failure.
bool AppendLine(const std::string& windowsPath, const std::string& line);

// The "Save Log As" file: both running logs under their headings. The file is written under a name
// of its own beside the target, flushed to the disk and then renamed over the target, so an existing
// log is replaced whole or not at all, also by saves running at the same time. false on any failure.
bool WriteSavedLog(const std::string& windowsPath, const std::vector<std::string>& firstLog,
                   const std::vector<std::string>& secondLog);

// A folder and a file name with one '\' between them.
std::string JoinFolderAndName(const std::string& folder, const std::string& name);

}  // namespace talvern::logger
