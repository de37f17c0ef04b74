#pragma once
// The comm-port test: the device test request sent four times at 9600 baud, 7 data bits, odd
// parity, 1 stop bit, each reply shown with its timing and whether it is an error reply.
#include <string>
#include <string_view>

#include "utilities/diag/device_settings.h"
#include "utilities/diag/output_lines.h"

namespace talvern::diag {

inline constexpr int kCommPasses = 4;

// "COMn" (any case, a digit after "COM") gets the "\\.\" prefix; anything else stands as it is.
std::string CommPortPath(std::string_view portName);

void TestCommPort(OutputLines& out, const DeviceSettings& settings);

}  // namespace talvern::diag
