#pragma once
// The three information tabs: the socket layer, the system and the protocol list.
#include <cstdint>
#include <string>

#include "utilities/diag/output_lines.h"

namespace talvern::diag {

// What the socket layer reported when it was started; on Linux the kernel's sockets stand for
// the Winsock library, version 2.2.
struct WinsockProbe {
  bool libraryFound = true;
  bool startupFound = true;
  bool startupOk = true;
  int versionMajor = 2;
  int versionMinor = 2;
  bool cleanupFound = true;
};
// Asks the kernel for a TCP socket, as starting the socket layer does.
WinsockProbe ProbeWinsock();

// The Winsock check's lines; its result is 4 or 5 when the sockets can be used.
int ShowWinsockInfo(OutputLines& out, const WinsockProbe& probe);
inline bool WinsockAvailable(int result) { return result > 3; }

// A number in bytes grouped in thousands, as the user's locale writes it without decimals. The
// separator is the locale's own text (UTF-8), which may be more than one byte (U+202F in French).
std::string GroupThousands(std::uint64_t value, const std::string& separator);

void ShowSysInfo(OutputLines& out, const std::string& thousandsSeparator);

// The host's official name, up to two more of its addresses and the TCP entries of the protocol
// catalogue. `hostName` is this machine's name in the program.
void ShowProtocolList(OutputLines& out, const std::string& hostName);

}  // namespace talvern::diag
