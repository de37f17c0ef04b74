#pragma once
// A PC serial port as a polling loop's link to its instruments: opened and set up from the
// device's settings text and time-outs, then one request written and one reply read per exchange.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/serial/comm_settings.h"
#include "platform/serial/serial_port.h"
#include "server/comm/reply_link.h"

namespace talvern::server {

// What the link needs of its communication device's settings.
struct SerialLinkSettings {
  std::string portName;  // the device name, "COM2"
  std::string serial;    // the Serial text, "9600,o,7,1 RS232 fixed"
  bool rs485 = false;
  std::int32_t responseWaitTime = 1000;
  std::int32_t readIntTO = 50;
  std::int32_t readTOConst = 10;
  std::int32_t readTOFactor = 40;
  std::int32_t writeTOConst = 0;
  std::int32_t writeTOFactor = 0;
  std::int32_t bufSize = 25;  // bytes each read asks for, 20 to 500
};

// The link's log lines (code, error, text); the device adds its name.
using SerialLogSink = std::function<void(std::int32_t code, std::int32_t error, std::string_view text)>;

inline constexpr std::int32_t kCommPortError = 0x4006;
inline constexpr std::int32_t kSerialCommError = 0x4004;
inline constexpr std::uint32_t kMinBufSize = 20;
inline constexpr std::uint32_t kMaxBufSize = 500;
// ResponseWaitTime from which the port's own read time-outs are the long fixed ones.
inline constexpr std::int32_t kSlowResponseWait = 5000;

// The part of the Serial text the port is set up from: up to its first blank.
std::string_view SerialSettingsText(std::string_view serial);
// The time-outs the link sets: the configured read time-outs, or 200, 80 and 80 on RS-485 and for
// replies allowed 5000 ms or more; the write time-outs as configured.
platform::COMMTIMEOUTS SerialTimeouts(const SerialLinkSettings& settings);
// The system's message for a Win32 error number; "" when it has none.
std::string SystemErrorText(std::uint32_t error);

class SerialLink final : public ReplyLink {
 public:
  // `stop` (may be null) ends a write that is still going; the reply wait gets its own.
  SerialLink(SerialLinkSettings settings, platform::Waitable* stop, SerialLogSink log);
  ~SerialLink() override;
  SerialLink(const SerialLink&) = delete;
  SerialLink& operator=(const SerialLink&) = delete;

  // Opens the port exclusively and sets it up (OpenCommPort, ApplyCommSettings,
  // ApplyCommTimeouts). 0, or the Win32 error with the port closed again. A failure is logged with
  // its error; a retry that fails the same way again logs nothing more.
  int Open() override;
  bool IsOpen() const override { return port_.IsOpen(); }
  // Drops what arrived unasked (a late reply to an earlier request), then writes the request,
  // waiting at most ResponseWaitTime. 0, also for a short, stopped or unfinished write (see
  // LastWrite), or the Win32 error of a failed one.
  int Send(std::string_view request) override;
  // Reads up to BufSize bytes as the port's time-outs end the read, waiting at most timeoutMs:
  // kReplyReceived (possibly empty, when the port's own time-outs ran out first), kReplyTimedOut,
  // kReplyStopped. A failed read waits out the time and gives kReplyTimedOut with its error.
  ReplyOutcome WaitForReply(platform::Waitable& stop, platform::DWORD timeoutMs) override;
  // Puts back the port's time-outs and line settings and releases it.
  int Close() override;

  // How the last Send's write ended.
  const platform::IoResult& LastWrite() const { return lastWrite_; }
  // Logs "Error in Serial Comm." and each line error the port reports, clears them and returns
  // their bits (0 when they cannot be read).
  platform::DWORD ReportCommErrors();

  // What Open applied, for those who check the line.
  const platform::DCB& AppliedDcb() const { return dcb_; }
  const platform::COMMTIMEOUTS& AppliedTimeouts() const { return timeouts_; }
  const SerialLinkSettings& Settings() const { return settings_; }

 private:
  platform::DWORD OpenCommPort();
  // 0, or the error of a settings text the parser rejects or a line that refuses the settings.
  platform::DWORD ApplyCommSettings();
  // 1 when the port's time-outs could be read (and are put back by Close), else 0.
  int ApplyCommTimeouts();
  void Log(std::int32_t code, std::int32_t error, std::string_view text);
  // Logs a failed Open unless the previous attempt failed the same way.
  bool FirstOfItsKind(int stage, platform::DWORD error);

  SerialLinkSettings settings_;
  platform::Waitable* stop_;
  SerialLogSink log_;
  platform::SerialPort port_;
  platform::DCB dcb_{};
  platform::COMMTIMEOUTS timeouts_{};
  platform::COMMTIMEOUTS saved_{};
  bool savedValid_ = false;
  platform::IoResult lastWrite_{};
  int failedStage_ = 0;
  platform::DWORD failedError_ = 0;
};

}  // namespace talvern::server
