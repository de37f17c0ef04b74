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

constexpr DWORD kPassWaitMs = 1000;
constexpr int kIoWaitMs = 2500;
constexpr DWORD kReplyBytes = 100;
constexpr char kLineSettings[] = "9600,o,7,1";

struct Stamp {
  long seconds = 0;
  long millis = 0;
  long long Total() const { return static_cast<long long>(seconds) * 1000 + millis; }
};

Stamp Now() {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch()).count();
  return {static_cast<long>(ms / 1000), static_cast<long>(ms % 1000)};
}

std::string TimingLine(const Stamp& request, const Stamp& end) {
  char line[96];
  std::snprintf(line, sizeof line, text::kTimingLine, request.seconds, request.millis, end.seconds, end.millis);
  return line;
}

DWORD TimeoutValue(const std::string& text) { return static_cast<DWORD>(std::strtoul(text.c_str(), nullptr, 10)); }

std::string SystemMessage(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND: return "The system cannot find the file specified.";
    case ERROR_ACCESS_DENIED: return "Access is denied.";
    case ERROR_INVALID_PARAMETER: return "The parameter is incorrect.";
    default: return "The device reported error " + std::to_string(error) + ".";
  }
}

// Opens only an existing terminal device: a plain file or another kind of device is never opened,
// let alone made.
bool OpenTerminal(const std::string& portPath, SerialPort* port) {
  std::string device;
  if (ResolveSerialPortName(portPath, &device) != ERROR_SUCCESS) return false;
  if (!IsTerminalDevice(device)) return false;
  return port->Open(device) == ERROR_SUCCESS;
}

void RunPass(OutputLines& out, SerialPort& port, const DeviceSettings& settings, Event& waitEvent) {
  // Nothing sets the event: only a wait that runs its full time lets the pass go on.
  if (WaitForMultiple({&waitEvent}, kPassWaitMs) != WAIT_TIMEOUT) return;
  std::string request = ExpandEscapes(settings.request);
  request = request.substr(0, request.find('\0'));
  out.AddLine(request);

  const Stamp requestTime = Now();
  const IoResult written = port.Write(request.data(), static_cast<DWORD>(request.size()), -1, kIoWaitMs);
  if (written.status == IoStatus::kFailed) return;
  if (written.status == IoStatus::kWaitExpired)
    out.AddLine(text::kSendFailed);
  else if (written.bytes < request.size())
    out.AddLine(text::kShortWrite);

  char buffer[kReplyBytes] = {};
  const IoResult read = port.Read(buffer, kReplyBytes, -1, kIoWaitMs);
  const Stamp endTime = Now();
  const bool later = endTime.Total() > requestTime.Total();
  if (read.status == IoStatus::kFailed) {
    out.AddLine(SystemMessage(read.error));
    out.AddLine(text::kDeviceError);
    return;
  }
  if (read.status != IoStatus::kCompleted) {
    out.AddLine(text::kReceiveWaitFailed);
    if (later) out.AddLine(TimingLine(requestTime, endTime));
    return;
  }
  std::string reply(buffer, read.bytes);
  reply = reply.substr(0, reply.find('\r'));
  const int replyClass = CheckDeviceReply(reply);
  out.AddLine(reply);
  if (later) out.AddLine(TimingLine(requestTime, endTime));
  if (replyClass != 0) out.AddLine(text::kDeviceReplyError);
}

}  // namespace

std::string CommPortPath(std::string_view portName) {
  const bool comPrefix = portName.size() > 3 && (portName[0] == 'C' || portName[0] == 'c') &&
                         (portName[1] == 'O' || portName[1] == 'o') && (portName[2] == 'M' || portName[2] == 'm') &&
                         portName[3] >= '0' && portName[3] <= '9';
  return comPrefix ? "\\\\.\\" + std::string(portName) : std::string(portName);
}

void TestCommPort(OutputLines& out, const DeviceSettings& settings) {
  Event waitEvent(false, false);
  if (!waitEvent.IsValid()) {
    out.AddLine(text::kTimerFailed);
    return;
  }
  SerialPort port;
  if (!OpenTerminal(CommPortPath(settings.port), &port)) {
    out.AddLine(text::kPortInitFailed);
    return;
  }
  DCB dcb;
  if (BuildCommDCB(kLineSettings, &dcb) != ERROR_SUCCESS) {
    out.AddLine(text::kPortInitFailed);
  } else {
    dcb.fBinary = true;
    dcb.fAbortOnError = true;
    if (port.SetCommState(dcb) != ERROR_SUCCESS) out.AddLine(text::kPortInitFailed);
  }

  COMMTIMEOUTS saved;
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
  for (int pass = 0; pass < kCommPasses; ++pass) {
    RunPass(out, port, settings, waitEvent);
    port.PurgeComm(kPurgeAll);
    out.Repaint();
  }
  port.PurgeComm(kPurgeAll);
  if (haveSaved) port.SetCommTimeouts(saved);
  port.Close();  // puts the line settings back as they were
}

}  // namespace talvern::diag
