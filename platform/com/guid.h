#pragma once
// GUIDs (class and interface identifiers) and their registry text form
// "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}".
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/com/variant.h"

namespace talvern::platform {

struct GUID {
  std::uint32_t Data1 = 0;
  std::uint16_t Data2 = 0;
  std::uint16_t Data3 = 0;
  std::uint8_t Data4[8] = {};
};
using CLSID = GUID;
using IID = GUID;

bool operator==(const GUID& a, const GUID& b);
inline bool operator!=(const GUID& a, const GUID& b) { return !(a == b); }

constexpr GUID GUID_NULL{};

// Upper-case hexadecimal digits, with braces, as the registry holds them.
std::string FormatGuid(const GUID& guid);
// The braced form only; hexadecimal digits of either case. On failure *guid is left alone.
bool ParseGuid(std::string_view text, GUID* guid);
// A new random (version 4) GUID from /dev/urandom; E_FAIL when no random bytes could be read.
HRESULT CoCreateGuid(GUID* guid);

}  // namespace talvern::platform
