/*
 * Turns a mode-style settings text such as "COM2:96,e,7,1,x" into a device control block. The text
 * is trimmed, a "COMn:" prefix is dropped, and the rest is split at commas into up to five fields.
 * Each field is checked by its own parser. All results are written into a copy of the caller's
 * block, and the copy replaces *dcb only after every field has been read. A text that fails at any
 * field therefore leaves the block as it was.
 */
#include "platform/serial/comm_settings.h"

#include <cctype>
#include <string>
#include <vector>

#include "platform/com/c_locale_text.h"

namespace talvern::platform {
namespace {

// Strips only spaces and tabs, so "  96 " becomes "96"; any other whitespace stays in the field
// and fails the later checks.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool AllDigits(std::string_view s) {
  // An empty field counts as not numeric, so a missing baud as in ",n,8,1" is rejected.
  if (s.empty()) return false;
  for (char c : s)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

// "COM2:9600,n,8,1" is read as "9600,n,8,1".
std::string_view SkipPortPrefix(std::string_view text) {
  // The size check needs something after "COM". The colon position must be past index 3, so at
  // least one digit is required: "COM:9600" keeps its prefix and then fails as a baud.
  if (text.size() > 3 && EqualsNoCase(text.substr(0, 3), "COM")) {
    const auto colon = text.find(':');
    if (colon != std::string_view::npos && colon > 3 && AllDigits(text.substr(3, colon - 3)))
      return text.substr(colon + 1);
  }
  return text;
}

bool ParseBaud(std::string_view field, DWORD* baud) {
  // Ten digits at most keeps the sum below 10^10, well inside 64 bits; the next check then rejects
  // anything over 32 bits, such as "4294967296".
  if (!AllDigits(field) || field.size() > 10) return false;
  unsigned long long value = 0;
  for (char c : field) value = value * 10 + static_cast<unsigned>(c - '0');
  if (value > 0xFFFFFFFFull) return false;
  // Only these exact values are mapped. "9600" passes unchanged, and any other number, such as
  // 57600 or 13, is taken as the rate itself.
  switch (value) {  // the mode command's short forms
    case 11: value = 110; break;
    case 15: value = 150; break;
    case 30: value = 300; break;
    case 60: value = 600; break;
    case 12: value = 1200; break;
    case 24: value = 2400; break;
    case 48: value = 4800; break;
    case 96: value = 9600; break;
    case 19: value = 19200; break;
    default: break;
  }
  *baud = static_cast<DWORD>(value);
  return true;
}

bool ParseParity(std::string_view field, BYTE* parity) {
  // A single letter in either case; "no" or "" fails.
  if (field.size() != 1) return false;
  switch (AsciiLower(field[0])) {
    case 'n': *parity = NOPARITY; return true;
    case 'o': *parity = ODDPARITY; return true;
    case 'e': *parity = EVENPARITY; return true;
    case 'm': *parity = MARKPARITY; return true;
    case 's': *parity = SPACEPARITY; return true;
    default: return false;
  }
}

bool ParseStopBits(std::string_view field, BYTE* stop) {
  // Compared as exact text, so "1.0", "01" or "2.0" fail.
  if (field == "1") *stop = ONESTOPBIT;
  else if (field == "1.5") *stop = ONE5STOPBITS;
  else if (field == "2") *stop = TWOSTOPBITS;
  else return false;
  return true;
}

}  // namespace

DWORD BuildCommDCB(std::string_view text, DCB* dcb) {
  if (!dcb) return ERROR_INVALID_PARAMETER;
  // A text with no comma gives one field. "9600,,8" and "9600," give empty fields, which the
  // parsers below reject. The loop pushes before it checks, so fields always has at least one
  // entry and fields[0] exists.
  std::vector<std::string_view> fields;
  std::string_view rest = SkipPortPrefix(Trim(text));
  for (;;) {
    const auto comma = rest.find(',');
    fields.push_back(Trim(rest.substr(0, comma)));
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  if (fields.size() > 5) return ERROR_INVALID_PARAMETER;

  DCB out = *dcb;
  if (!ParseBaud(fields[0], &out.BaudRate)) return ERROR_INVALID_PARAMETER;
  if (fields.size() > 1) {
    if (!ParseParity(fields[1], &out.Parity)) return ERROR_INVALID_PARAMETER;
    // Parity checking follows the letter: on for o, e, m and s, off for n.
    out.fParity = out.Parity != NOPARITY;
  }
  if (fields.size() > 2) {
    // One digit from '5' to '8'; '7' becomes ByteSize 7.
    if (fields[2].size() != 1 || fields[2][0] < '5' || fields[2][0] > '8')
      return ERROR_INVALID_PARAMETER;
    out.ByteSize = static_cast<BYTE>(fields[2][0] - '0');
  }
  if (fields.size() > 3) {
    if (!ParseStopBits(fields[3], &out.StopBits)) return ERROR_INVALID_PARAMETER;
  } else if (out.BaudRate == 110) {
    out.StopBits = TWOSTOPBITS;
  }

  // Stays 0 when there is no fifth field. The flow-control members and fBinary below are written
  // on every success, whatever the text contains.
  char handshake = 0;
  if (fields.size() > 4) {
    if (fields[4].size() != 1) return ERROR_INVALID_PARAMETER;
    handshake = AsciiLower(fields[4][0]);
    if (handshake != 'x' && handshake != 'p') return ERROR_INVALID_PARAMETER;
  }
  out.fBinary = true;
  // "x": XON/XOFF both ways, no CTS/DSR, DTR and RTS enabled. "p": CTS and DSR output flow with
  // DTR and RTS in handshake mode. No field: all of these off, DTR and RTS enabled.
  out.fOutX = out.fInX = handshake == 'x';
  out.fOutxCtsFlow = out.fOutxDsrFlow = handshake == 'p';
  out.fDtrControl = handshake == 'p' ? DTR_CONTROL_HANDSHAKE : DTR_CONTROL_ENABLE;
  out.fRtsControl = handshake == 'p' ? RTS_CONTROL_HANDSHAKE : RTS_CONTROL_ENABLE;
  *dcb = out;
  return ERROR_SUCCESS;
}

}  // namespace talvern::platform
