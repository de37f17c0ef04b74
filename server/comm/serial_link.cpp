/*
 * Drives a serial port for one request and one reply at a time. Open opens the port by name,
 * builds line settings from the settings text up to its first blank, and sets time-outs chosen
 * from the configured values, first saving the port's own time-outs so Close can put them back.
 * Send drops unread input, then writes with the stop handle. WaitForReply reads one buffer; a
 * failed read waits out the rest of the time. During Open, failedStage_ and failedError_ hold the
 * last failure so that a repeat of it is not logged again.
 */
#include "server/comm/serial_link.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "platform/sync/waitable.h"

namespace talvern::server {

using platform::DWORD;
using platform::IoStatus;

namespace {

// The error given for a failed read that carried no error number of its own, so callers testing
// for a nonzero error still see the failure.
constexpr DWORD kErrorIoIncomplete = 996;

// Passed to FirstOfItsKind; kStageNone is recorded after a successful Open, so the next failure of
// any kind is logged.
enum OpenStage { kStageNone = 0, kStagePort, kStageText, kStateRejected };

}  // namespace

std::string_view SerialSettingsText(std::string_view serial) {
  // With no blank, find gives npos and substr returns the whole text; "9600,o,7,1 RS232 fixed"
  // gives "9600,o,7,1".
  return serial.substr(0, serial.find(' '));
}

platform::COMMTIMEOUTS SerialTimeouts(const SerialLinkSettings& s) {
  platform::COMMTIMEOUTS t;
  // A multipoint line and slow instruments get long fixed read limits, whatever is configured.
  const bool configured = s.responseWaitTime < kSlowResponseWait && !s.rs485;
  // For example, responseWaitTime 5000 or rs485 true makes configured false, giving 200, 80 and 80
  // whatever readIntTO and the others hold.
  t.ReadIntervalTimeout = configured ? SettingWaitMs(s.readIntTO) : 200;
  t.ReadTotalTimeoutMultiplier = configured ? SettingWaitMs(s.readTOFactor) : 80;
  t.ReadTotalTimeoutConstant = configured ? SettingWaitMs(s.readTOConst) : 80;
  t.WriteTotalTimeoutMultiplier = SettingWaitMs(s.writeTOFactor);
  t.WriteTotalTimeoutConstant = SettingWaitMs(s.writeTOConst);
  return t;
}

std::string SystemErrorText(std::uint32_t error) {
  switch (error) {
    case 1: return "Incorrect function.";
    case 2: return "The system cannot find the file specified.";
    case 4: return "The system cannot open the file.";
    case 5: return "Access is denied.";
    case 6: return "The handle is invalid.";
    case 31: return "A device attached to the system is not functioning.";
    case 87: return "The parameter is incorrect.";
    case 121: return "The semaphore timeout period has expired.";
    case 995: return "The I/O operation has been aborted because of either a thread exit or an application request.";
    case 996: return "Overlapped I/O event is not in a signaled state.";
    case 1117: return "The request could not be performed because of an I/O device error.";
    default: return "";
  }
}

SerialLink::SerialLink(SerialLinkSettings settings, platform::Waitable* stop, SerialLogSink log)
    : settings_(std::move(settings)), stop_(stop), log_(std::move(log)) {}

SerialLink::~SerialLink() { Close(); }

void SerialLink::Log(std::int32_t code, std::int32_t error, std::string_view text) {
  if (log_) log_(code, error, text);
}

bool SerialLink::FirstOfItsKind(int stage, DWORD error) {
  // True when the stage or the error differs from the last recorded failure: two port failures in
  // a row with error 5 log only the first.
  const bool first = stage != failedStage_ || error != failedError_;
  failedStage_ = stage;
  failedError_ = error;
  return first;
}

DWORD SerialLink::OpenCommPort() { return port_.Open("\\\\.\\" + settings_.portName); }

DWORD SerialLink::ApplyCommSettings() {
  // Reset so fields from an earlier Open cannot carry into this one.
  dcb_ = platform::DCB{};
  if (const DWORD rejected = platform::BuildCommDCB(SerialSettingsText(settings_.serial), &dcb_)) {
    if (FirstOfItsKind(kStageText, rejected)) {
      Log(3, 0, "Comm Settings incorrect");
      if (const std::string message = SystemErrorText(rejected); !message.empty()) Log(3, 0, message);
    }
    return rejected;
  }
  dcb_.fBinary = true;
  // With fAbortOnError, a line error stops reads and writes until ClearCommError is called, which
  // ReportCommErrors does.
  dcb_.fAbortOnError = true;
  if (const DWORD refused = port_.SetCommState(dcb_)) {
    // A line left at settings other than the instruments' only yields garbage: treated as a port
    // that cannot be set up.
    if (FirstOfItsKind(kStateRejected, refused)) Log(21, static_cast<std::int32_t>(refused), "Error during Initialize of CommPort");
    return refused;
  }
  return 0;
}

int SerialLink::ApplyCommTimeouts() {
  // Recorded before the time-outs are overwritten; Close restores them only when this read
  // succeeded.
  savedValid_ = port_.GetCommTimeouts(&saved_) == 0;
  timeouts_ = SerialTimeouts(settings_);
  port_.SetCommTimeouts(timeouts_);
  return savedValid_ ? 1 : 0;
}

int SerialLink::Open() {
  if (IsOpen()) return 0;
  if (const DWORD error = OpenCommPort()) {
    // The real reason (no such port, port busy or forbidden) rather than a fixed number.
    if (FirstOfItsKind(kStagePort, error)) Log(3, static_cast<std::int32_t>(error), "Error during Initialize of CommPort");
    return static_cast<int>(error);
  }
  if (const DWORD error = ApplyCommSettings()) {
    // Closed so IsOpen is false and the next Open starts over from opening the port.
    port_.Close();
    return static_cast<int>(error);
  }
  ApplyCommTimeouts();
  FirstOfItsKind(kStageNone, 0);
  return 0;
}

int SerialLink::Send(std::string_view request) {
  // Cleared first so LastWrite never reports an earlier write after an early return.
  lastWrite_ = {};
  if (!IsOpen()) {
    lastWrite_ = {IoStatus::kFailed, 0, static_cast<DWORD>(platform::ERROR_INVALID_HANDLE)};
    return platform::ERROR_INVALID_HANDLE;
  }
  // A reply that came after its wait ended is never taken for the reply to this request.
  port_.PurgeComm(platform::PURGE_RXCLEAR);
  lastWrite_ = port_.Write(request.data(), static_cast<DWORD>(request.size()), stop_ ? stop_->PollFd() : -1,
                           std::max(settings_.responseWaitTime, 0));
  return lastWrite_.status == IoStatus::kFailed ? static_cast<int>(lastWrite_.error) : 0;
}

ReplyOutcome SerialLink::WaitForReply(platform::Waitable& stop, DWORD timeoutMs) {
  ReplyOutcome out;
  if (!IsOpen()) {
    out.result = kReplyWaitFailed;
    out.error = platform::ERROR_INVALID_HANDLE;
    return out;
  }
  const auto start = std::chrono::steady_clock::now();
  // A bufSize of 5 reads 20 bytes and one of 1000 reads 500.
  const DWORD size = static_cast<DWORD>(std::clamp<std::int64_t>(settings_.bufSize, kMinBufSize, kMaxBufSize));
  std::string buffer(size, '\0');  // cleared before every read
  // Caps the DWORD before it becomes an int, so 0xFFFFFFFF cannot turn negative.
  const int limit = static_cast<int>(std::min<DWORD>(timeoutMs, 0x7FFFFFFF));
  const platform::IoResult read = port_.Read(buffer.data(), size, stop.PollFd(), limit);
  switch (read.status) {
    case IoStatus::kCompleted:
      out.result = kReplyReceived;
      // read.bytes may be 0, giving an empty reply; longer reads are cut to kMaxReplyBytes.
      out.reply = buffer.substr(0, std::min<std::size_t>(read.bytes, kMaxReplyBytes));
      return out;
    case IoStatus::kStopped: out.result = kReplyStopped; return out;
    case IoStatus::kWaitExpired: out.result = kReplyTimedOut; return out;
    case IoStatus::kFailed: break;
  }
  // A read that fails at once (a hung-up line) is waited out like one that got no reply, so a dead
  // port does not make the loop spin.
  const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  // With a limit of 1000 and 30 ms spent, the wait is 970; time spent beyond the limit gives 0.
  const DWORD left = static_cast<DWORD>(std::max<long long>(0, limit - spent.count()));
  out.result = platform::WaitOrStop(stop, left) ? kReplyStopped : kReplyTimedOut;
  out.error = static_cast<int>(read.error != 0 ? read.error : kErrorIoIncomplete);
  return out;
}

DWORD SerialLink::ReportCommErrors() {
  Log(14, kSerialCommError, "Error in Serial Comm.");
  DWORD bits = 0;
  // If the errors cannot be read and cleared, nothing more is logged and 0 is returned.
  if (port_.ClearCommError(&bits, nullptr) != 0) {
    Log(14, 0, "Error in Serial Comm Err Clear Op");
    return 0;
  }
  static constexpr std::pair<DWORD, const char*> kLines[] = {
      {platform::CE_FRAME, "Serial Comm Err: Framing"},
      {platform::CE_RXPARITY, "Serial Comm Err: Parity"},
      {platform::CE_OVERRUN, "Serial Comm Err: Overrun"},
      {platform::CE_MODE, "Serial Comm Err: Invalid Mode setting"},
      {platform::CE_IOE, "Serial Comm Err: I/O Error"},
  };
  // Each set bit listed here logs its own line; set bits outside the table are returned but not
  // logged.
  for (const auto& [bit, text] : kLines)
    if (bits & bit) Log(14, 0, text);
  return bits;
}

int SerialLink::Close() {
  if (!IsOpen()) return 0;
  // savedValid_ is cleared so a later Close without a new Open does not apply the saved time-outs
  // again.
  if (savedValid_) port_.SetCommTimeouts(saved_);
  savedValid_ = false;
  port_.Close();  // puts the line settings back as they were before Open
  return 0;
}

}  // namespace talvern::server
