#pragma once
// Opening a document with the desktop's program for it (the help pages), as a double click would.
#include <QString>
#include <functional>

namespace talvern::platform {

// Hands `path` to the desktop's opener, xdg-open, and returns at once. `ended` runs later, on the
// calling thread's event loop: with false when the opener could not be started or ended saying that
// it could not open the document (no program for it, no browser), with true when it ended content.
// The opener is neither waited for nor stopped: it may stay with the viewer it started, beyond the
// end of the program that asked, and `ended` then never runs.
void OpenWithDesktop(const QString& path, std::function<void(bool opened)> ended);

}  // namespace talvern::platform
