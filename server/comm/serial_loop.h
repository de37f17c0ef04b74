#pragma once
// The polling loop of a communication device that is a PC serial port (kind 3): it opens and sets
// up the port, then walks the device's items, writing each request and reading its reply, and
// publishes values and qualities through the kit. SerialThreadProc (polling_threads.h) runs it.
#include "server/comm/comm_server.h"
#include "server/comm/serial_link.h"

namespace talvern::server {

// Wait after a request that holds a reset command.
inline constexpr int kResetWaitMs = 3000;

// The link settings of a device.
SerialLinkSettings SerialLinkSettingsOf(const CommSettings& device);

// Runs until the device's stop event is set, or until the device turns out to have no items.
// A port that cannot be opened or set up is tried again every ReadInterval (at most once a
// second) meanwhile.
void SerialPollLoop(CommServer& device);

}  // namespace talvern::server
