#pragma once
// Writing a whole file so that a reader, or the disk after a crash, sees the old file or the whole
// new one, never a part.
#include <string>
#include <string_view>

namespace talvern::platform {

// Replaces the file at `path` with `contents`: a fresh file of our own, made beside the target under
// a short name (never one that exists or is a link), is written, flushed to the disk and renamed over
// the target. A link is followed: the file it names is replaced and the link stays. An existing
// target keeps its permission bits; a read-only one is refused (EACCES) and left as it is, and so
// is one that is not a regular file (kNotRegularFile). A new file gets the process's usual mode.
// 0 on success, else the errno of the step that failed or kNotRegularFile; the target is then
// unchanged.
int ReplaceFileContents(const std::string& path, std::string_view contents);

// The file that ReplaceFileContents writes for `path`: its links followed, a dangling link giving
// the file it would make. 0, or the errno of a link that cannot be followed (ELOOP past the
// kernel's own limit of links).
int FollowLinks(const std::string& path, std::string* target);

// The target (or the file its link names) is a pipe, a device or a socket. Not an errno.
inline constexpr int kNotRegularFile = -1;

// Why `path` could not be replaced, for a message that names the path itself: the system's text
// for an errno, and for kNotRegularFile what is there ("it is a pipe, not a regular file", or
// through a link "it names /dev/null, a device, not a regular file").
std::string ReplaceFileFaultText(const std::string& path, int fault);

}  // namespace talvern::platform
