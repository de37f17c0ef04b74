#pragma once
// A serial port opened for the exclusive use of one thread, with the line settings, time-outs,
// purge and error-clear operations the polling loops and the diagnostics tool use. Results are
// Win32 error numbers (0 success, 2 no such port, 5 port busy or not permitted, 87 bad parameter).
#include <string>
#include <string_view>

#include <termios.h>

#include "platform/registry/registry.h"
#include "platform/serial/comm_settings.h"

namespace talvern::platform {

constexpr DWORD MAXDWORD = 0xFFFFFFFF;

// Read: a read ends when the buffer is full, when more than ReadIntervalTimeout passes between two
// bytes (after the first), or when ReadTotalTimeoutMultiplier * bytes asked + ReadTotalTimeoutConstant
// has passed; 0 turns a limit off. ReadIntervalTimeout MAXDWORD with both totals 0 returns at once
// with what has arrived; with the multiplier also MAXDWORD and a constant, it waits up to the
// constant for the first byte and returns as soon as there is one.
// Write: ends after WriteTotalTimeoutMultiplier * bytes + WriteTotalTimeoutConstant (0: no limit).
// A read or write that ends by a time-out completes with the bytes it moved.
struct COMMTIMEOUTS {
  DWORD ReadIntervalTimeout = 0;
  DWORD ReadTotalTimeoutMultiplier = 0;
  DWORD ReadTotalTimeoutConstant = 0;
  DWORD WriteTotalTimeoutMultiplier = 0;
  DWORD WriteTotalTimeoutConstant = 0;
};

// PurgeComm flags. The abort flags have nothing to cancel: reads and writes never outlive their call.
constexpr DWORD PURGE_TXABORT = 0x0001;
constexpr DWORD PURGE_RXABORT = 0x0002;
constexpr DWORD PURGE_TXCLEAR = 0x0004;
constexpr DWORD PURGE_RXCLEAR = 0x0008;

// ClearCommError bits.
constexpr DWORD CE_RXOVER = 0x0001;
constexpr DWORD CE_OVERRUN = 0x0002;
constexpr DWORD CE_RXPARITY = 0x0004;
constexpr DWORD CE_FRAME = 0x0008;
constexpr DWORD CE_BREAK = 0x0010;
constexpr DWORD CE_IOE = 0x0400;
constexpr DWORD CE_MODE = 0x8000;

struct COMSTAT {
  DWORD cbInQue = 0;   // bytes received and not yet read
  DWORD cbOutQue = 0;  // bytes written and not yet sent
};

enum class IoStatus {
  kCompleted,    // done, or ended by the port's own time-outs: `bytes` may be short (even 0)
  kStopped,      // the stop descriptor became readable
  kWaitExpired,  // the caller's wait limit ran out before the port's own time-outs
  kFailed,       // `error` holds the Win32 number
};

struct IoResult {
  IoStatus status = IoStatus::kCompleted;
  DWORD bytes = 0;  // moved before the call ended, whatever the status
  DWORD error = 0;
};

class SerialPort {
 public:
  SerialPort() = default;
  SerialPort(const SerialPort&) = delete;
  SerialPort& operator=(const SerialPort&) = delete;
  ~SerialPort() { Close(); }

  // `name` is "COMn", "\\.\COMn" or an absolute device path (see port_names.h). The port is opened
  // exclusively (a second opener gets 5) and put in raw mode with no time-outs.
  DWORD Open(std::string_view name);
  // Puts back the line settings the port had before Open, then releases it.
  void Close();
  bool IsOpen() const { return fd_ >= 0; }
  // The descriptor, for waits on the port together with other objects.
  int Fd() const { return fd_; }
  const std::string& DevicePath() const { return path_; }

  // 87 for a speed, size, parity or stop-bit combination the line cannot do; the port then keeps
  // its settings. Modem lines (DTR, RTS) are set where the device has them.
  DWORD SetCommState(const DCB& dcb);
  DWORD GetCommTimeouts(COMMTIMEOUTS* timeouts) const;
  DWORD SetCommTimeouts(const COMMTIMEOUTS& timeouts);

  // `stopFd`: a descriptor that becomes readable to stop the call (an event of platform/sync, an
  // eventfd or a pipe; -1 for none); it is only polled, never read. `waitLimitMs`: the longest the
  // caller waits (-1: until the port's own time-outs end the call).
  IoResult Read(void* buffer, DWORD size, int stopFd = -1, int waitLimitMs = -1);
  IoResult Write(const void* data, DWORD size, int stopFd = -1, int waitLimitMs = -1);

  DWORD PurgeComm(DWORD flags);
  // Reports and clears the line errors seen since the last call (framing, parity, overrun and
  // break where the driver counts them; I/O error after a failed read or write), and the queue
  // sizes. Either output may be null.
  DWORD ClearCommError(DWORD* errors, COMSTAT* status);

 private:
  struct LineCounts {
    long frame = 0, parity = 0, overrun = 0, breaks = 0, bufferOverrun = 0;
  };
  bool ReadLineCounts(LineCounts* counts) const;

  int fd_ = -1;
  std::string path_;
  termios original_{};
  COMMTIMEOUTS timeouts_{};
  LineCounts counted_{};
  bool ioError_ = false;
};

}  // namespace talvern::platform
