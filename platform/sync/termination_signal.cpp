/*
 * Turns SIGTERM and SIGINT into a readable pipe. The handler writes the signal number as one byte
 * into a non-blocking pipe. WatchTerminationSignals creates the pipe and installs the handlers
 * once, then returns the read end. TakeTerminationSignal drains that end.
 */
#include "platform/sync/termination_signal.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

namespace talvern::platform {
namespace {

// Global because the signal handler can reach only static state.
int pipeEnds[2] = {-1, -1};

// Only async-signal-safe calls: one byte with the signal number into the pipe.
void OnTerminationSignal(int number) {
  // The handler interrupts arbitrary code, and write may change errno.
  const int savedErrno = errno;
  const auto byte = static_cast<unsigned char>(number);
  [[maybe_unused]] const ssize_t n = write(pipeEnds[1], &byte, 1);
  errno = savedErrno;
}

}  // namespace

int WatchTerminationSignals() {
  static std::once_flag once;
  static int readEnd = -1;
  std::call_once(once, [] {
    // With O_NONBLOCK the handler never blocks on a full pipe. A lost byte leaves the pipe
    // readable anyway.
    if (pipe2(pipeEnds, O_CLOEXEC | O_NONBLOCK) != 0) return;
    struct sigaction action {};
    action.sa_handler = OnTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    if (sigaction(SIGTERM, &action, nullptr) != 0 || sigaction(SIGINT, &action, nullptr) != 0) return;
    // Published only after both handlers are installed. Because of call_once, a failed setup is
    // never retried, and every call returns -1.
    readEnd = pipeEnds[0];
  });
  return readEnd;
}

int TakeTerminationSignal(int fd) {
  int last = 0;
  unsigned char byte = 0;
  while (read(fd, &byte, 1) == 1) last = byte;
  return last;
}

}  // namespace talvern::platform
