#pragma once
// Backslash escapes of request and equation texts, the printable form of raw replies, and the
// comma-list splitter of equation arguments. Plain functions on byte strings; no state.
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace talvern::server {

// '0'..'9' for 0..9, 'A'..'F' for 10..15.
char HexDigitChar(int value);

// Decodes "\r", "\n" and "\x" + two digits; every other backslash pair is dropped. At most `limit`
// bytes are written. Returns the number of bytes in `destination`.
// In both decoders "\x" takes the next two characters whatever they are ('0'-'9', 'A'-'F' and
// 'a'-'f' as hex digits, any other character its code minus 55, the byte the low eight bits),
// and a "\x" with fewer than two characters left writes nothing.
std::size_t UnescapeText(std::string& destination, std::string_view source, std::size_t limit = 100);

// Text a client writes to a text item of device types 20 and above: "\r", "\n", "\\" and "\x" + two
// digits decode as above; any other backslash is dropped and the character after it kept.
// At most `limit` bytes.
std::string ExpandClientText(std::string_view source, std::size_t limit = 99);

// Printable form of raw reply bytes: "\\", "\r", "\n", "\xHH" for bytes outside 32..127. Stops at a
// NUL, after `inputLimit` bytes, or once the output holds 190 characters (an escape is never cut).
std::string EscapeText(std::string_view source, std::size_t inputLimit = 50);

// Splits at commas; a comma right after a comma does not split. Empty fields become "0". Fields
// beyond outputs.size() are counted but dropped; outputs past the count keep what they held.
int SplitCommaList(std::string_view text, std::span<std::string> outputs);

}  // namespace talvern::server
