#pragma once
// How a device control block becomes Linux line settings.
#include <termios.h>

#include "platform/serial/comm_settings.h"

namespace talvern::platform {

// Sets speed, size, parity, stop bits and flow control of *t from the block, leaving the rest of
// *t alone. 87, with *t unchanged, for what a line cannot do: an unknown speed, a size outside 5 to
// 8, 1.5 stop bits with more than 5 data bits or 2 with 5 (a UART sends 1.5 in place of 2 there).
DWORD LineSettingsFromDcb(const DCB& dcb, termios* t);

}  // namespace talvern::platform
