#pragma once
// Names and addresses as the engineer types them, in the store's 8-bit (Latin-1) characters: text
// that shows nothing, and characters that a name or an address cannot carry.
#include <string>
#include <string_view>

namespace talvern::setbench {

// Digits by their ASCII codes, the same in every locale (isdigit asks the locale's classes).
inline bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }
// Not empty and ASCII digits alone: a whole number as typed, with no sign, group or decimal sign.
bool IsDigitsOnly(std::string_view text);

// True when the text shows nothing: empty, or white space alone of any kind Latin-1 has (blank,
// tab, line breaks, next line U+0085, no-break space U+00A0). Such a name or address is missing.
bool IsWhiteSpaceOnly(std::string_view latin1);

// The refusal for a name or an address holding a control character (U+0000 to U+001F, U+007F to
// U+009F), naming the field as the window labels it and the first such character; empty when there
// is none. A tab pasted into a name was stored inside it; a line feed got the store's bare refusal.
std::string ControlCharacterRefusal(std::string_view field, std::string_view latin1);

}  // namespace talvern::setbench
