/*
 * Maps a device control block onto Linux termios. The whole combination is checked first, before
 * anything is touched. The code then edits a copy of *t: it clears the size, parity, stop and flow
 * bits, sets them again from the block, and copies back only on success. SpeedFor turns a numeric
 * rate into its B-constant by table lookup.
 */
#include "platform/serial/line_settings.h"

namespace talvern::platform {
namespace {

// Exact match only: 9600 gives B9600, while 14400 is not in the table and gives false, so such
// rates are rejected and never rounded.
bool SpeedFor(DWORD baud, speed_t* speed) {
  static constexpr struct { DWORD baud; speed_t speed; } kSpeeds[] = {
      {50, B50}, {75, B75}, {110, B110}, {134, B134}, {150, B150}, {200, B200}, {300, B300},
      {600, B600}, {1200, B1200}, {1800, B1800}, {2400, B2400}, {4800, B4800}, {9600, B9600},
      {19200, B19200}, {38400, B38400}, {57600, B57600}, {115200, B115200}, {230400, B230400},
      {460800, B460800}, {500000, B500000}, {576000, B576000}, {921600, B921600},
      {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000}, {2000000, B2000000},
      {2500000, B2500000}, {3000000, B3000000}, {3500000, B3500000}, {4000000, B4000000},
  };
  for (const auto& entry : kSpeeds) {
    if (entry.baud == baud) {
      *speed = entry.speed;
      return true;
    }
  }
  return false;
}

}  // namespace

DWORD LineSettingsFromDcb(const DCB& dcb, termios* t) {
  speed_t speed;
  if (!t || !SpeedFor(dcb.BaudRate, &speed)) return ERROR_INVALID_PARAMETER;
  // These checks also catch raw values beyond the named constants. The ByteSize range keeps the
  // kSizes index below within 0 to 3.
  if (dcb.ByteSize < 5 || dcb.ByteSize > 8 || dcb.Parity > SPACEPARITY || dcb.StopBits > TWOSTOPBITS)
    return ERROR_INVALID_PARAMETER;
  if (dcb.StopBits == ONE5STOPBITS && dcb.ByteSize != 5) return ERROR_INVALID_PARAMETER;
  if (dcb.StopBits == TWOSTOPBITS && dcb.ByteSize == 5) return ERROR_INVALID_PARAMETER;
#ifndef CMSPAR
  // Without CMSPAR, mark and space parity cannot be expressed, so the block is refused rather than
  // sent with other parity.
  if (dcb.Parity == MARKPARITY || dcb.Parity == SPACEPARITY) return ERROR_INVALID_PARAMETER;
#endif

  termios out = *t;
  cfsetispeed(&out, speed);
  cfsetospeed(&out, speed);

  static constexpr tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
  // Clearing before setting keeps old bits from leaking: going from 8E1 to 7N1 would otherwise
  // keep PARENB set.
  out.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
#ifdef CMSPAR
  out.c_cflag &= ~static_cast<tcflag_t>(CMSPAR);
#endif
  // ByteSize 7 selects kSizes[2], which is CS7. CLOCAL ignores the modem status lines, and CREAD
  // keeps the receiver on.
  out.c_cflag |= kSizes[dcb.ByteSize - 5] | CLOCAL | CREAD;
  switch (dcb.Parity) {
    case ODDPARITY: out.c_cflag |= PARENB | PARODD; break;
    case EVENPARITY: out.c_cflag |= PARENB; break;
#ifdef CMSPAR
    // With CMSPAR the parity bit is fixed: PARODD makes it always 1 (mark), and without PARODD it
    // is always 0 (space).
    case MARKPARITY: out.c_cflag |= PARENB | CMSPAR | PARODD; break;
    case SPACEPARITY: out.c_cflag |= PARENB | CMSPAR; break;
#endif
    default: break;
  }
  if (dcb.StopBits != ONESTOPBIT) out.c_cflag |= CSTOPB;  // 1.5 with 5 data bits
  // termios has one flag for RTS/CTS in both directions, so either request turns it on.
  if (dcb.fOutxCtsFlow || dcb.fRtsControl == RTS_CONTROL_HANDSHAKE) out.c_cflag |= CRTSCTS;

  out.c_iflag &= ~static_cast<tcflag_t>(INPCK | IGNPAR | IXON | IXOFF | IXANY);
  // Checking needs both members: a block with EVENPARITY but fParity false sends parity without
  // checking received bytes.
  if (dcb.fParity && dcb.Parity != NOPARITY) out.c_iflag |= INPCK;
  if (dcb.fOutX) out.c_iflag |= IXON;
  if (dcb.fInX) out.c_iflag |= IXOFF;
  *t = out;
  return ERROR_SUCCESS;
}

}  // namespace talvern::platform
