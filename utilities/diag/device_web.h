#pragma once
// The device server's reading page over HTTP: which page answered, its title and the reading.
#include <cstdint>
#include <string>

#include "platform/sync/waitable.h"
#include "utilities/diag/output_lines.h"
#include "utilities/diag/page_scan.h"

namespace talvern::diag {

inline constexpr std::uint16_t kHttpPort = 80;
inline constexpr int kWebTimeoutMs = 10000;
// The connect, send and receive time-outs added up: one access ends by then, all its tries together.
inline constexpr int kWebDeadlineMs = 30000;

struct WebLimits {
  int waitMs = kWebTimeoutMs;       // each wait: the connect, and each time the reply pauses
  int overallMs = kWebDeadlineMs;   // one access, however slowly the device server answers
};

enum class WebAccess { kDirect, kPreconfigured };

// 1 when the device server answered in a way the test recognises, else 0. A wait that runs out,
// or the overall limit, shows "Timeout occurred when trying to access URL."; `stop` (may be null)
// ends the access without another line.
int ReadDevicePage(OutputLines& out, const std::string& hostText, WebAccess access, const WebLimits& limits = {},
                   platform::Waitable* stop = nullptr);
// Direct access first, then the preconfigured one.
void TestDeviceWeb(OutputLines& out, const std::string& hostText, const WebLimits& limits = {},
                   platform::Waitable* stop = nullptr);

}  // namespace talvern::diag
