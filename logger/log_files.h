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

// Both paths name one file: the same device and inode, however each is written (another case of
// the drive letter, a relative name, "." or "..", a link, a second hard link). A file that does not
// exist yet is the same when both paths lead to the same place once the links on the way are
// followed, a link to a file not made yet included (a write through it makes that file). false
// when either path is empty or cannot be resolved.
bool NamesTheSameFile(const std::string& windowsPathA, const std::string& windowsPathB);

// A folder and a file name with one '\' between them.
std::string JoinFolderAndName(const std::string& folder, const std::string& name);

}  // namespace talvern::logger
