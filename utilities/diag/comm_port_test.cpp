/*
 * Runs the comm-port test. The configured port is opened only when it resolves to an existing
 * terminal device; the test then applies fixed line settings and the configured time-outs and runs
 * kCommPasses passes of RunCommPass through a SerialPassPort, purging the port after each pass.
 * RunCommPass talks only to the CommPassPort interface, so another implementation can supply its
 * pauses, writes, reads and clock. Each wait in SerialPassPort includes the optional stop, which
 * makes a pass return false and ends the loop. Afterwards the saved time-outs are put back, if
 * they could be read.
 */
#include "utilities/diag/comm_port_test.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "platform/serial/comm_settings.h"
#include "platform/serial/port_names.h"
#include "platform/serial/serial_port.h"
#include "platform/serial/tty_device.h"
#include "platform/sync/event.h"
#include "utilities/diag/diag_texts.h"

namespace talvern::diag {
namespace {

using namespace talvern::platform;

// Pause before each pass; the full time must pass before the request goes out.
constexpr DWORD kPassWaitMs = 1000;
// Limit for each write and each read, and for the pause after a read that failed before any byte.
constexpr int kIoWaitMs = 2500;
// Reply buffer size: a longer reply is read only up to this many bytes.
constexpr DWORD kReplyBytes = 100;
constexpr char kLineSettings[] = "9600,o,7,1";

// Splits each wall-clock time into seconds and zero-padded milliseconds, so 1234567 ms is shown as
// 1234.567.
std::string TimingLine(long long requestMs, long long endMs) {
  char line[96];
  std::snprintf(line, sizeof line, text::kTimingLine, static_cast<long>(requestMs / 1000),
                static_cast<long>(requestMs % 1000), static_cast<long>(endMs / 1000), static_cast<long>(endMs % 1000));
  return line;
}

// Text that does not start with digits gives 0, so "abc" sets that time-out to 0, while "100ms"
// gives 100.
DWORD TimeoutValue(const std::string& text) { return static_cast<DWORD>(std::strtoul(text.c_str(), nullptr, 10)); }

// Four codes get fixed wording; any other code is shown by number, so 31 gives "The device
// reported error 31."
std::string SystemMessage(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND: return "The system cannot find the file specified.";
    case ERROR_ACCESS_DENIED: return "Access is denied.";
    case ERROR_INVALID_PARAMETER: return "The parameter is incorrect.";
    case ERROR_GEN_FAILURE: return "A device attached to the system is not functioning.";
    default: return "The device reported error " + std::to_string(error) + ".";
  }
}

// Opens only an existing terminal device: a plain file or another kind of device is never opened,
// let alone made.
bool OpenTerminal(const std::string& portPath, SerialPort* port) {
  std::string device;
  // The check below applies to the resolved device, not to the text the user typed.
  if (ResolveSerialPortName(portPath, &device) != ERROR_SUCCESS) return false;
  if (!IsTerminalDevice(device)) return false;
  return port->Open(device) == ERROR_SUCCESS;
}

// The serial port of the test, its wait event and the stop.
class SerialPassPort final : public CommPassPort {
 public:
  // The stop may be null: writes and reads then get -1 as the stop descriptor, and pauses wait on
  // the wait event alone.
  SerialPassPort(SerialPort& port, Event& waitEvent, Waitable* stop) : port_(port), waitEvent_(waitEvent), stop_(stop) {}

  IoResult Write(const void* data, DWORD size, int waitLimitMs) override {
    return port_.Write(data, size, StopFd(), waitLimitMs);
  }
  IoResult Read(void* buffer, DWORD size, int waitLimitMs) override {
    return port_.Read(buffer, size, StopFd(), waitLimitMs);
  }
  PauseEnd Pause(DWORD ms) override {
    // Nothing sets the wait event: only a wait that runs its full time has elapsed.
    const DWORD end = stop_ ? WaitForMultiple({&waitEvent_, stop_}, ms) : WaitForMultiple({&waitEvent_}, ms);
    // The stop is listed second, so index 1 means a stop; any result other than a time-out or the
    // stop counts as failed.
    if (end == WAIT_TIMEOUT) return PauseEnd::kElapsed;
    return end == WAIT_OBJECT_0 + 1 ? PauseEnd::kStopped : PauseEnd::kFailed;
  }
  // Wall clock rather than a steady clock, so a clock step can put the end before the request;
  // RunCommPass checks for that with `later`.
  long long NowMs() override {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
  }

 private:
  int StopFd() const { return stop_ ? stop_->PollFd() : -1; }

  SerialPort& port_;
  Event& waitEvent_;
  Waitable* stop_;
};

}  // namespace

// "com3" becomes "\\.\com3"; "COM" alone, "COMX" or a device path stays as it is.
std::string CommPortPath(std::string_view portName) {
  const bool comPrefix = portName.size() > 3 && (portName[0] == 'C' || portName[0] == 'c') &&
                         (portName[1] == 'O' || portName[1] == 'o') && (portName[2] == 'M' || portName[2] == 'm') &&
                         portName[3] >= '0' && portName[3] <= '9';
  return comPrefix ? "\\\\.\\" + std::string(portName) : std::string(portName);
}

bool RunCommPass(OutputLines& out, CommPassPort& port, const std::string& escapedRequest) {
  // A failed pause returns true, so this pass is skipped but the next one still runs.
  switch (port.Pause(kPassWaitMs)) {
    case CommPassPort::PauseEnd::kElapsed: break;
    case CommPassPort::PauseEnd::kStopped: return false;
    case CommPassPort::PauseEnd::kFailed: return true;  // the pass is skipped
  }
  std::string request = ExpandEscapes(escapedRequest);
  request = request.substr(0, request.find('\0'));
  out.AddLine(request);

  // Taken before the write, so the timing covers both the send and the reply.
  const long long requestTime = port.NowMs();
  const IoResult written = port.Write(request.data(), static_cast<DWORD>(request.size()), kIoWaitMs);
  if (written.status == IoStatus::kStopped) return false;
  if (written.status == IoStatus::kFailed) return true;
  // An expired or short write is reported, but the read still goes ahead.
  if (written.status == IoStatus::kWaitExpired)
    out.AddLine(text::kSendFailed);
  else if (written.bytes < request.size())
    out.AddLine(text::kShortWrite);

  char buffer[kReplyBytes] = {};
  IoResult read = port.Read(buffer, kReplyBytes, kIoWaitMs);
  if (read.status == IoStatus::kStopped) return false;
  if (read.status == IoStatus::kFailed && read.bytes == 0) {
    // Failed before a byte came: shown with the system's message, then waited for like a pending
    // read, which nothing completes, so the wait fails.
    out.AddLine(SystemMessage(read.error));
    // A stop still ends the test here; an elapsed or failed pause carries on as an expired wait.
    if (port.Pause(kIoWaitMs) == CommPassPort::PauseEnd::kStopped) return false;
    read.status = IoStatus::kWaitExpired;
  }
  const long long endTime = port.NowMs();
  // The timing line appears only when the clock moved forward; a reply in the same millisecond, or
  // after a backward step, shows none.
  const bool later = endTime > requestTime;
  if (read.status == IoStatus::kFailed) {
    // Failed while the reply was coming in: the read's result is the failure.
    out.AddLine(text::kDeviceError);
    return true;
  }
  // An expired wait ends up here, including the early failure converted above.
  if (read.status != IoStatus::kCompleted) {
    out.AddLine(text::kReceiveWaitFailed);
    if (later) out.AddLine(TimingLine(requestTime, endTime));
    return true;
  }
  std::string reply(buffer, read.bytes);
  // Only the part before the first carriage return is checked and shown: "?45\r\n" becomes "?45",
  // which CheckDeviceReply classes as 45, so the error line follows.
  reply = reply.substr(0, reply.find('\r'));
  const int replyClass = CheckDeviceReply(reply);
  out.AddLine(reply);
  if (later) out.AddLine(TimingLine(requestTime, endTime));
  if (replyClass != 0) out.AddLine(text::kDeviceReplyError);
  return true;
}

void TestCommPort(OutputLines& out, const DeviceSettings& settings, Waitable* stop) {
  // Nothing sets this event; pauses wait on it so that only their time limit or the stop ends
  // them.
  Event waitEvent(false, false);
  if (!waitEvent.IsValid()) {
    out.AddLine(text::kTimerFailed);
    return;
  }
  SerialPort port;
  // Only a port that cannot be opened ends the test; later setup failures are reported and the
  // passes still run.
  if (!OpenTerminal(CommPortPath(settings.port), &port)) {
    out.AddLine(text::kPortInitFailed);
    return;
  }
  DCB dcb;
  if (BuildCommDCB(kLineSettings, &dcb) != ERROR_SUCCESS) {
    out.AddLine(text::kPortInitFailed);
  } else {
    // These flags are set on top of the parsed settings; if the parse or SetCommState fails, the
    // port keeps its current line settings.
    dcb.fBinary = true;
    dcb.fAbortOnError = true;
    if (port.SetCommState(dcb) != ERROR_SUCCESS) out.AddLine(text::kPortInitFailed);
  }

  COMMTIMEOUTS saved;
  // If this read fails, nothing is restored and the configured time-outs stay on the port after
  // the test.
  const bool haveSaved = port.GetCommTimeouts(&saved) == ERROR_SUCCESS;
  if (!haveSaved) out.AddLine(text::kGetTimeoutsFailed);
  COMMTIMEOUTS timeouts;
  timeouts.ReadIntervalTimeout = TimeoutValue(settings.timeouts[0]);
  timeouts.ReadTotalTimeoutConstant = TimeoutValue(settings.timeouts[1]);
  timeouts.ReadTotalTimeoutMultiplier = TimeoutValue(settings.timeouts[2]);
  timeouts.WriteTotalTimeoutConstant = TimeoutValue(settings.timeouts[3]);
  timeouts.WriteTotalTimeoutMultiplier = TimeoutValue(settings.timeouts[4]);
  if (port.SetCommTimeouts(timeouts) != ERROR_SUCCESS) out.AddLine(text::kSetTimeoutsFailed);

  constexpr DWORD kPurgeAll = PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR;
  SerialPassPort passPort(port, waitEvent, stop);
  // The purge after every pass, the stopped one included, keeps a late reply's bytes out of the
  // next read, and Repaint shows the pass before the next pause.
  for (int pass = 0; pass < kCommPasses; ++pass) {
    const bool goOn = RunCommPass(out, passPort, settings.request);
    port.PurgeComm(kPurgeAll);
    out.Repaint();
    if (!goOn) break;
  }
  port.PurgeComm(kPurgeAll);
  if (haveSaved) port.SetCommTimeouts(saved);
  port.Close();  // puts the line settings back as they were
}

}  // namespace talvern::diag
