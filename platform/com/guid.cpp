/*
 * Converts GUIDs to and from the braced registry text and makes random ones. ParseGuid first
 * checks the fixed layout of braces and hyphens, then reads each field with ReadHex, which calls
 * HexDigit for each character. It writes the caller's GUID only after every field has parsed.
 * FormatGuid prints the same layout with upper-case digits, so formatting and then parsing gives
 * back an equal GUID. CoCreateGuid fills sixteen bytes from /dev/urandom and sets the version and
 * variant bits.
 */
#include "platform/com/guid.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace talvern::platform {
namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads `digits` hexadecimal digits at text[pos].
bool ReadHex(std::string_view text, std::size_t pos, int digits, std::uint64_t* value) {
  // There is no bounds check here, so the caller must keep pos + digits inside text. ParseGuid
  // does this by requiring 38 characters first. Digits build up most significant first, so "AD"
  // gives 0xA, then 0xAD. On a bad digit *value is not written.
  std::uint64_t v = 0;
  for (int i = 0; i < digits; ++i) {
    const int d = HexDigit(text[pos + static_cast<std::size_t>(i)]);
    if (d < 0) return false;
    v = (v << 4) | static_cast<std::uint64_t>(d);
  }
  *value = v;
  return true;
}

}  // namespace

bool operator==(const GUID& a, const GUID& b) {
  return a.Data1 == b.Data1 && a.Data2 == b.Data2 && a.Data3 == b.Data3 &&
         std::memcmp(a.Data4, b.Data4, sizeof a.Data4) == 0;
}

std::string FormatGuid(const GUID& g) {
  // 38 characters for the braced form plus the terminating NUL.
  char text[39];
  std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                static_cast<unsigned>(g.Data1), g.Data2, g.Data3, g.Data4[0], g.Data4[1],
                g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return text;
}

bool ParseGuid(std::string_view text, GUID* guid) {
  // Length and separator positions are checked before any hexadecimal read, which keeps ReadHex's
  // unchecked indexing inside the 38 characters.
  if (text.size() != 38 || text[0] != '{' || text[37] != '}' || text[9] != '-' || text[14] != '-' ||
      text[19] != '-' || text[24] != '-') {
    return false;
  }
  GUID g;
  std::uint64_t v;
  if (!ReadHex(text, 1, 8, &v)) return false;
  g.Data1 = static_cast<std::uint32_t>(v);
  if (!ReadHex(text, 10, 4, &v)) return false;
  g.Data2 = static_cast<std::uint16_t>(v);
  if (!ReadHex(text, 15, 4, &v)) return false;
  g.Data3 = static_cast<std::uint16_t>(v);
  // These are the start positions of the two-digit bytes of Data4. The jump from 22 to 25 skips
  // the hyphen at 24.
  static const std::size_t bytePos[8] = {20, 22, 25, 27, 29, 31, 33, 35};
  for (int i = 0; i < 8; ++i) {
    if (!ReadHex(text, bytePos[i], 2, &v)) return false;
    g.Data4[i] = static_cast<std::uint8_t>(v);
  }
  *guid = g;
  return true;
}

HRESULT CoCreateGuid(GUID* guid) {
  if (!guid) return E_POINTER;
  std::uint8_t bytes[16];
  const int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return E_FAIL;
  std::size_t got = 0;
  // read may return fewer bytes than asked for. The loop keeps going, retries on EINTR, and stops
  // at end of file or on any other error.
  while (got < sizeof bytes) {
    const ssize_t n = read(fd, bytes + got, sizeof bytes - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  close(fd);
  // A short read returns E_FAIL without touching *guid.
  if (got < sizeof bytes) return E_FAIL;
  GUID g;
  // Bytes are put together most significant first, so the text form shows them in the order they
  // were read.
  g.Data1 = static_cast<std::uint32_t>(bytes[0]) << 24 | static_cast<std::uint32_t>(bytes[1]) << 16 |
            static_cast<std::uint32_t>(bytes[2]) << 8 | bytes[3];
  g.Data2 = static_cast<std::uint16_t>(bytes[4] << 8 | bytes[5]);
  // The top four bits of Data3 become 4, which the text shows as the first digit of its third
  // group.
  g.Data3 = static_cast<std::uint16_t>(((bytes[6] & 0x0F) | 0x40) << 8 | bytes[7]);  // version 4
  std::memcpy(g.Data4, bytes + 8, 8);
  g.Data4[0] = static_cast<std::uint8_t>((g.Data4[0] & 0x3F) | 0x80);  // RFC 4122 variant
  *guid = g;
  return S_OK;
}

}  // namespace talvern::platform
