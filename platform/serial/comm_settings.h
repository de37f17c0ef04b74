#pragma once
// Line settings of a serial port as the system's code handles them: a device control block built
// from a settings text such as "9600,o,7,1" and later applied to an open port.
#include <string_view>

#include "platform/registry/registry.h"

namespace talvern::platform {

constexpr BYTE NOPARITY = 0;
constexpr BYTE ODDPARITY = 1;
constexpr BYTE EVENPARITY = 2;
constexpr BYTE MARKPARITY = 3;
constexpr BYTE SPACEPARITY = 4;

constexpr BYTE ONESTOPBIT = 0;
constexpr BYTE ONE5STOPBITS = 1;
constexpr BYTE TWOSTOPBITS = 2;

constexpr DWORD DTR_CONTROL_DISABLE = 0;
constexpr DWORD DTR_CONTROL_ENABLE = 1;
constexpr DWORD DTR_CONTROL_HANDSHAKE = 2;

constexpr DWORD RTS_CONTROL_DISABLE = 0;
constexpr DWORD RTS_CONTROL_ENABLE = 1;
constexpr DWORD RTS_CONTROL_HANDSHAKE = 2;
constexpr DWORD RTS_CONTROL_TOGGLE = 3;

struct DCB {
  DWORD DCBlength = sizeof(DCB);
  DWORD BaudRate = 0;
  bool fBinary = false;
  bool fParity = false;         // check parity of received bytes
  bool fOutxCtsFlow = false;
  bool fOutxDsrFlow = false;
  DWORD fDtrControl = DTR_CONTROL_DISABLE;
  bool fOutX = false;           // XON/XOFF on output
  bool fInX = false;            // XON/XOFF on input
  DWORD fRtsControl = RTS_CONTROL_DISABLE;
  bool fAbortOnError = false;
  BYTE ByteSize = 0;            // 5 to 8
  BYTE Parity = NOPARITY;
  BYTE StopBits = ONESTOPBIT;
};

// Parses "baud[,parity[,data[,stop[,x|p]]]]", optionally after "COMn:". Parity is one of n o e m s
// in either case, data 5 to 8, stop 1, 1.5 or 2; the last field asks for XON/XOFF (x) or hardware
// (p) handshaking, otherwise flow control is off with DTR and RTS on. The two-digit baud forms of
// the mode command (96 for 9600 ...) are understood; 110 baud without a stop field gets 2 stop bits.
// Only the members the text names change. A text it cannot read gives 87 and leaves *dcb as it was.
DWORD BuildCommDCB(std::string_view text, DCB* dcb);

}  // namespace talvern::platform
