#pragma once
// 8-bit text and BSTR text. BSTRs are UTF-8. The programs' own 8-bit texts are UTF-8 too, but
// bytes from instruments, device servers and old files may be Latin-1: such bytes are taken as
// Latin-1 wherever they do not form valid UTF-8, so a BSTR is always valid UTF-8.
#include <cstdint>
#include <string>
#include <string_view>

namespace talvern::platform {

bool IsValidUtf8(std::string_view text);

// 8-bit text to a BSTR: valid UTF-8 sequences are kept, every other byte is read as Latin-1.
std::string BytesToBstr(std::string_view bytes);

// Each byte as the character with that code.
std::string Latin1ToUtf8(std::string_view bytes);

// One character as UTF-8; what is no character (a surrogate, beyond U+10FFFF) becomes U+FFFD.
void AppendUtf8(std::string& out, std::uint32_t codePoint);

// Wide characters (the C library's, UTF-32 on Linux) to UTF-8; what is no character becomes U+FFFD.
std::string WideToUtf8(std::wstring_view text);

// Each character as one byte; characters above U+00FF become `unmappable` (as the 8-bit
// conversions of the Windows code pages do). Bytes that are not valid UTF-8 are passed as they are.
std::string Utf8ToLatin1(std::string_view text, char unmappable = '?');

}  // namespace talvern::platform
