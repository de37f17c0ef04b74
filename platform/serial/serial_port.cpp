/*
 * Wraps a Linux tty descriptor in Win32-style comm calls. Open resolves the name, opens the device
 * non-blocking, takes an exclusive flock, saves the current termios and switches to raw mode;
 * Close restores the saved settings. SetCommState goes through LineSettingsFromDcb. Time-outs are
 * only stored here and are interpreted by Read and Write, which loop over non-blocking read/write
 * and poll while combining the port time-outs, the caller's wait limit and a stop descriptor.
 * ioError_ and counted_ carry state from I/O calls to ClearCommError, which reports and resets it.
 */
#include "platform/serial/serial_port.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>

#include "platform/serial/line_settings.h"
#include "platform/serial/port_names.h"

namespace talvern::platform {
namespace {

constexpr DWORD kErrorInvalidFunction = 1;
constexpr DWORD kErrorTooManyOpenFiles = 4;

DWORD Win32FromErrno(int error) {
  switch (error) {
    case ENOENT: case ENXIO: case ENODEV: case ENOTDIR: case EISDIR: return ERROR_FILE_NOT_FOUND;
    // EWOULDBLOCK is what a LOCK_NB flock returns while another descriptor holds the lock, so a
    // busy port reports 5.
    case EACCES: case EPERM: case EBUSY: case EWOULDBLOCK: case EROFS: return ERROR_ACCESS_DENIED;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case EMFILE: case ENFILE: return kErrorTooManyOpenFiles;
    // ENOTTY comes from terminal calls made on a file that is not a terminal.
    case ENOTTY: return kErrorInvalidFunction;
    default: return ERROR_GEN_FAILURE;
  }
}

using Clock = std::chrono::steady_clock;

// Milliseconds until `deadline`, clamped for poll; -1 when there is none.
int MillisecondsUntil(const Clock::time_point* deadline, Clock::time_point now) {
  if (!deadline) return -1;
  // Rounding up turns 0.2 ms left into 1, so poll does not spin with 0 while time remains. A past
  // deadline clamps to 0, and the upper clamp keeps the value within int.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - now).count();
  return static_cast<int>(std::clamp<long long>(left, 0, 1'000'000'000));
}

Clock::time_point After(Clock::time_point from, std::uint64_t ms) {
  // A limit of some 49 days at most; no overflow of the clock.
  return from + std::chrono::milliseconds(std::min<std::uint64_t>(ms, 0xFFFFFFFFull * 2));
}

void SetModemLine(int fd, int line, bool on) {
  // Pseudo-terminals and some adapters have no modem lines; the port still works.
  (void)ioctl(fd, on ? TIOCMBIS : TIOCMBIC, &line);
}

// Waits for `events` on the port or for the stop descriptor, at most `timeoutMs` (-1: no limit).
// False when that ends the call: the result then says stopped or failed. True when the port is
// ready or the time ran out; the caller's next turn sees which.
bool WaitPort(int fd, short events, int stopFd, int timeoutMs, IoResult* result) {
  pollfd fds[2] = {{fd, events, 0}, {stopFd, POLLIN, 0}};
  // With no stop descriptor only the port entry is passed to poll.
  const nfds_t count = stopFd >= 0 ? 2 : 1;
  for (;;) {
    const int rc = poll(fds, count, timeoutMs);
    if (rc < 0 && errno == EINTR) continue;  // a signal is no reason to end the I/O early
    if (rc < 0) {
      result->status = IoStatus::kFailed;
      result->error = Win32FromErrno(errno);
      return false;
    }
    // Checked before the port's readiness, so a stop wins over data arriving at the same moment.
    // POLLERR or POLLHUP on the port returns true, and the caller's next read or write reports the
    // failure.
    if (count == 2 && fds[1].revents) {
      result->status = IoStatus::kStopped;
      return false;
    }
    return true;
  }
}

}  // namespace

DWORD SerialPort::Open(std::string_view name) {
  if (IsOpen()) return ERROR_ACCESS_DENIED;
  std::string path;
  const DWORD resolved = ResolveSerialPortName(name, &path);
  if (resolved != ERROR_SUCCESS) return resolved;

  // O_NONBLOCK keeps open from waiting for carrier and makes read and write return EAGAIN, so Read
  // and Write do all their waiting through poll. O_NOCTTY keeps the port from becoming the
  // controlling terminal.
  const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return Win32FromErrno(errno);
  // flock keeps out every other opener, also root, which TIOCEXCL lets through.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    close(fd);
    return Win32FromErrno(error);
  }
  // Taken only after the lock is held. These are the settings Close puts back.
  termios original{};
  if (tcgetattr(fd, &original) != 0) {
    close(fd);
    return ERROR_FILE_NOT_FOUND;  // not a serial device
  }
  (void)ioctl(fd, TIOCEXCL);

  termios raw = original;
  // Bytes pass unchanged in both directions. Software flow control stays off until SetCommState
  // asks for it.
  raw.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL |
                                        IXON | IXOFF | IXANY);
  raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  raw.c_cflag |= CLOCAL | CREAD;
  // With VMIN 1 an empty line reads as EAGAIN and a read of 0 bytes means the line hung up.
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  if (tcsetattr(fd, TCSANOW, &raw) != 0) {
    const int error = errno;
    close(fd);
    return Win32FromErrno(error);
  }

  // Members are set only after every step has succeeded, so a failed Open leaves the object
  // closed. Time-outs reset to all zero, which means no limits.
  fd_ = fd;
  path_ = std::move(path);
  original_ = original;
  timeouts_ = {};
  ioError_ = false;
  counted_ = {};
  // The snapshot makes the first ClearCommError report only errors after Open; where the driver
  // has no counters, counted_ stays zero.
  ReadLineCounts(&counted_);
  return ERROR_SUCCESS;
}

void SerialPort::Close() {
  // Closing twice is harmless, so the destructor can follow an explicit Close.
  if (fd_ < 0) return;
  (void)tcsetattr(fd_, TCSANOW, &original_);
  (void)ioctl(fd_, TIOCNXCL);
  close(fd_);  // also drops the flock
  fd_ = -1;
  path_.clear();
}

DWORD SerialPort::SetCommState(const DCB& dcb) {
  if (!IsOpen()) return ERROR_INVALID_HANDLE;
  // Starts from the current settings, so the raw-mode flags set by Open survive; only line bits
  // change.
  termios t{};
  if (tcgetattr(fd_, &t) != 0) return Win32FromErrno(errno);
  const DWORD built = LineSettingsFromDcb(dcb, &t);
  if (built != ERROR_SUCCESS) return built;
  if (tcsetattr(fd_, TCSANOW, &t) != 0) return Win32FromErrno(errno);

  // Linux has no DTR/DSR handshake: DTR stays on. RTS under handshake belongs to the driver;
  // toggle mode is left to RS-485 adapters that switch on their own.
  SetModemLine(fd_, TIOCM_DTR, dcb.fDtrControl != DTR_CONTROL_DISABLE);
  // Under handshake, CRTSCTS (set by LineSettingsFromDcb) lets the driver own RTS.
  if (dcb.fRtsControl != RTS_CONTROL_HANDSHAKE)
    SetModemLine(fd_, TIOCM_RTS, dcb.fRtsControl != RTS_CONTROL_DISABLE);
  return ERROR_SUCCESS;
}

DWORD SerialPort::GetCommTimeouts(COMMTIMEOUTS* timeouts) const {
  if (!IsOpen()) return ERROR_INVALID_HANDLE;
  if (!timeouts) return ERROR_INVALID_PARAMETER;
  *timeouts = timeouts_;
  return ERROR_SUCCESS;
}

DWORD SerialPort::SetCommTimeouts(const COMMTIMEOUTS& timeouts) {
  if (!IsOpen()) return ERROR_INVALID_HANDLE;
  // Not checked; the values apply from the next Read or Write.
  timeouts_ = timeouts;
  return ERROR_SUCCESS;
}

IoResult SerialPort::Read(void* buffer, DWORD size, int stopFd, int waitLimitMs) {
  IoResult result;
  if (!IsOpen()) return {IoStatus::kFailed, 0, ERROR_INVALID_HANDLE};
  // A zero-size read completes at once with 0 bytes, before the buffer is checked.
  if (size == 0) return result;
  if (!buffer) return {IoStatus::kFailed, 0, ERROR_INVALID_PARAMETER};

  const COMMTIMEOUTS& to = timeouts_;
  // The inter-byte limit is active only for values other than 0 and MAXDWORD.
  const bool interval = to.ReadIntervalTimeout != 0 && to.ReadIntervalTimeout != MAXDWORD;
  const bool atOnce = to.ReadIntervalTimeout == MAXDWORD && to.ReadTotalTimeoutMultiplier == 0 &&
                      to.ReadTotalTimeoutConstant == 0;
  const bool firstByteEnds = to.ReadIntervalTimeout == MAXDWORD &&
                             to.ReadTotalTimeoutMultiplier == MAXDWORD &&
                             to.ReadTotalTimeoutConstant != 0 && to.ReadTotalTimeoutConstant != MAXDWORD;

  const Clock::time_point start = Clock::now();
  Clock::time_point totalDeadline{}, waitDeadline{}, lastByte{};
  bool hasTotal = false;
  if (firstByteEnds) {
    totalDeadline = After(start, to.ReadTotalTimeoutConstant);
    hasTotal = true;
  } else if (to.ReadTotalTimeoutMultiplier != 0 || to.ReadTotalTimeoutConstant != 0) {
    // Measured from the start of the call. With multiplier 10, constant 100 and 20 bytes, the read
    // ends after 300 ms. The product is taken in 64 bits, so MAXDWORD * size cannot overflow.
    totalDeadline = After(start, std::uint64_t{to.ReadTotalTimeoutMultiplier} * size +
                                     to.ReadTotalTimeoutConstant);
    hasTotal = true;
  }
  if (waitLimitMs >= 0) waitDeadline = After(start, static_cast<std::uint64_t>(waitLimitMs));

  auto* bytes = static_cast<unsigned char*>(buffer);
  for (;;) {
    const ssize_t n = read(fd_, bytes + result.bytes, size - result.bytes);
    if (n > 0) {
      result.bytes += static_cast<DWORD>(n);
      lastByte = Clock::now();
      if (result.bytes == size) return result;
      continue;  // drain what is already there before waiting
    }
    // VMIN is 1 and the descriptor is non-blocking, so 0 can only mean hang-up. Setting ioError_
    // makes the next ClearCommError report CE_IOE.
    if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
      // A hung-up line reads as end of file.
      ioError_ = true;
      result.status = IoStatus::kFailed;
      result.error = n == 0 ? ERROR_GEN_FAILURE : Win32FromErrno(errno);
      return result;
    }
    if (n < 0 && errno == EINTR) continue;

    // atOnce returns after a single drain, even with 0 bytes; firstByteEnds returns as soon as any
    // byte is in.
    if (atOnce || (firstByteEnds && result.bytes > 0)) return result;
    const Clock::time_point now = Clock::now();
    // When a late wake-up finds several limits passed, the one that ran out first decides, so the
    // outcome does not depend on how late the thread ran.
    std::optional<Clock::time_point> portEnd;
    // portEnd keeps the earliest port limit already passed.
    if (hasTotal && now >= totalDeadline) portEnd = totalDeadline;
    if (interval && result.bytes > 0) {
      const Clock::time_point quiet = After(lastByte, to.ReadIntervalTimeout);
      if (now >= quiet) portEnd = portEnd ? std::min(*portEnd, quiet) : quiet;
    }
    // Total deadline at 40 ms, wait deadline at 50 ms, wake-up at 60 ms: portEnd is 40, which is
    // not later than 50, so the read completes instead of reporting kWaitExpired.
    if (waitLimitMs >= 0 && now >= waitDeadline && (!portEnd || waitDeadline < *portEnd)) {
      result.status = IoStatus::kWaitExpired;
      return result;
    }
    if (portEnd) return result;

    // Poll waits until the nearest of the total, inter-byte and caller limits. It is -1 only when
    // none applies, such as an interval-only read before its first byte.
    int timeout = hasTotal ? MillisecondsUntil(&totalDeadline, now) : -1;
    auto tighten = [&](Clock::time_point deadline) {
      const int ms = MillisecondsUntil(&deadline, now);
      timeout = timeout < 0 ? ms : std::min(timeout, ms);
    };
    if (interval && result.bytes > 0) tighten(After(lastByte, to.ReadIntervalTimeout));
    if (waitLimitMs >= 0) tighten(waitDeadline);

    // After a time-out wake the loop reads again, finds EAGAIN, and the checks above end the call.
    if (!WaitPort(fd_, POLLIN, stopFd, timeout, &result)) return result;
  }
}

IoResult SerialPort::Write(const void* data, DWORD size, int stopFd, int waitLimitMs) {
  IoResult result;
  if (!IsOpen()) return {IoStatus::kFailed, 0, ERROR_INVALID_HANDLE};
  if (size == 0) return result;
  if (!data) return {IoStatus::kFailed, 0, ERROR_INVALID_PARAMETER};

  const Clock::time_point start = Clock::now();
  const bool hasTotal = timeouts_.WriteTotalTimeoutMultiplier != 0 ||
                        timeouts_.WriteTotalTimeoutConstant != 0;
  const Clock::time_point totalDeadline =
      After(start, std::uint64_t{timeouts_.WriteTotalTimeoutMultiplier} * size +
                       timeouts_.WriteTotalTimeoutConstant);
  // The clamp keeps a negative limit out of the cast; waitDeadline is only used when waitLimitMs
  // is 0 or more.
  const Clock::time_point waitDeadline = After(start, static_cast<std::uint64_t>(std::max(waitLimitMs, 0)));

  const auto* bytes = static_cast<const unsigned char*>(data);
  for (;;) {
    const ssize_t n = write(fd_, bytes + result.bytes, size - result.bytes);
    if (n > 0) {
      result.bytes += static_cast<DWORD>(n);
      if (result.bytes == size) return result;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // EAGAIN means the output queue is full, so the loop waits for POLLOUT below.
    if (n < 0 && errno != EAGAIN) {
      ioError_ = true;
      result.status = IoStatus::kFailed;
      result.error = Win32FromErrno(errno);
      return result;
    }
    const Clock::time_point now = Clock::now();
    const bool totalPassed = hasTotal && now >= totalDeadline;
    // The same rule as in Read: when both limits have passed, the one that ran out first decides
    // the status.
    if (waitLimitMs >= 0 && now >= waitDeadline && (!totalPassed || waitDeadline < totalDeadline)) {
      result.status = IoStatus::kWaitExpired;
      return result;
    }
    if (totalPassed) return result;
    int timeout = hasTotal ? MillisecondsUntil(&totalDeadline, now) : -1;
    if (waitLimitMs >= 0) {
      const int ms = MillisecondsUntil(&waitDeadline, now);
      timeout = timeout < 0 ? ms : std::min(timeout, ms);
    }
    if (!WaitPort(fd_, POLLOUT, stopFd, timeout, &result)) return result;
  }
}

// Readiness of the port for reading, with no output events.
short SerialPort::PollEvents() const { return POLLIN; }

// True on hang-up, error or queued input. Nothing is read, so data stays for Read, and the zero
// poll time-out never blocks.
bool SerialPort::ConsumeSignal() {
  if (fd_ < 0) return false;
  pollfd p{fd_, POLLIN, 0};
  if (poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR))) return true;
  int queued = 0;
  return ioctl(fd_, FIONREAD, &queued) == 0 && queued > 0;
}

DWORD SerialPort::PurgeComm(DWORD flags) {
  if (!IsOpen()) return ERROR_INVALID_HANDLE;
  // Unknown bits give 87. The abort flags are accepted and do nothing.
  if (flags & ~(PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR))
    return ERROR_INVALID_PARAMETER;
  const bool input = flags & PURGE_RXCLEAR;
  const bool output = flags & PURGE_TXCLEAR;
  if (!input && !output) return ERROR_SUCCESS;
  // RXCLEAR with TXCLEAR flushes both queues with TCIOFLUSH; either flag alone flushes only its
  // own queue.
  const int queue = input && output ? TCIOFLUSH : input ? TCIFLUSH : TCOFLUSH;
  if (tcflush(fd_, queue) != 0) return Win32FromErrno(errno);
  return ERROR_SUCCESS;
}

bool SerialPort::ReadLineCounts(LineCounts* counts) const {
  serial_icounter_struct icount{};
  // On failure counts is left untouched, and callers keep their old snapshot.
  if (ioctl(fd_, TIOCGICOUNT, &icount) != 0) return false;
  counts->frame = icount.frame;
  counts->parity = icount.parity;
  counts->overrun = icount.overrun;
  counts->breaks = icount.brk;
  counts->bufferOverrun = icount.buf_overrun;
  return true;
}

DWORD SerialPort::ClearCommError(DWORD* errors, COMSTAT* status) {
  if (!IsOpen()) return ERROR_INVALID_HANDLE;
  // The flag is cleared here, so each failed read or write is reported once.
  DWORD bits = ioError_ ? CE_IOE : 0;
  ioError_ = false;
  LineCounts now;
  if (ReadLineCounts(&now)) {
    // Any change since the snapshot sets its bit, however many errors there were. Storing now
    // makes the next call report only newer errors.
    if (now.frame != counted_.frame) bits |= CE_FRAME;
    if (now.parity != counted_.parity) bits |= CE_RXPARITY;
    if (now.overrun != counted_.overrun) bits |= CE_OVERRUN;
    if (now.breaks != counted_.breaks) bits |= CE_BREAK;
    if (now.bufferOverrun != counted_.bufferOverrun) bits |= CE_RXOVER;
    counted_ = now;
  }
  if (status) {
    int in = 0, out = 0;
    // A queue size the driver cannot give reads as 0, and negative values are clamped to 0.
    if (ioctl(fd_, FIONREAD, &in) != 0) in = 0;
    if (ioctl(fd_, TIOCOUTQ, &out) != 0) out = 0;
    status->cbInQue = static_cast<DWORD>(std::max(in, 0));
    status->cbOutQue = static_cast<DWORD>(std::max(out, 0));
  }
  if (errors) *errors = bits;
  return ERROR_SUCCESS;
}

}  // namespace talvern::platform
