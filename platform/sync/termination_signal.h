#pragma once
// SIGTERM and SIGINT, the way a service manager or a terminal asks a program to end, turned into a
// readable descriptor, so that an event loop can end the program by its own shutdown path instead
// of the signal's default (an end without any of it).

namespace talvern::platform {

// Installs the handlers once per process; returns the descriptor that becomes readable when one of
// the signals arrives, or -1 when it could not be set up.
int WatchTerminationSignals();
// Empties the descriptor after it became readable; returns the signal number read (0 for none).
int TakeTerminationSignal(int fd);

}  // namespace talvern::platform
