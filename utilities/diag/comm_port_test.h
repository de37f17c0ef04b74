#pragma once
// The comm-port test: the device test request sent four times at 9600 baud, 7 data bits, odd
// parity, 1 stop bit, each reply shown with its timing and whether it is an error reply.
#include <string>
#include <string_view>

#include "platform/serial/serial_port.h"
#include "platform/sync/waitable.h"
#include "utilities/diag/device_settings.h"
#include "utilities/diag/output_lines.h"

namespace talvern::diag {

inline constexpr int kCommPasses = 4;

// "COMn" (any case, a digit after "COM") gets the "\\.\" prefix; anything else stands as it is.
std::string CommPortPath(std::string_view portName);

// The port as one pass uses it: the serial port in the program, a script in tests.
class CommPassPort {
 public:
  enum class PauseEnd { kElapsed, kStopped, kFailed };

  virtual ~CommPassPort() = default;
  // Overlapped-style write and read, each waited for at most `waitLimitMs`.
  virtual platform::IoResult Write(const void* data, platform::DWORD size, int waitLimitMs) = 0;
  virtual platform::IoResult Read(void* buffer, platform::DWORD size, int waitLimitMs) = 0;
  // A wait on what nothing completes, which only a stop ends early.
  virtual PauseEnd Pause(platform::DWORD ms) = 0;
  // The wall clock in milliseconds, for the timing line.
  virtual long long NowMs() = 0;
};

// One pass: the pause before it, the request shown and sent, the reply read and shown. False once
// the test was stopped.
bool RunCommPass(OutputLines& out, CommPassPort& port, const std::string& escapedRequest);

// `stop` (may be null) ends the test within its current wait; the port is put back as it was.
void TestCommPort(OutputLines& out, const DeviceSettings& settings, platform::Waitable* stop = nullptr);

}  // namespace talvern::diag
