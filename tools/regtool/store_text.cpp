/*
 * Converts between the UTF-8 text a person types and the store's one-byte-a-character form.
 * ToStoreText passes input through BytesToBstr, refuses the first character above U+00FF, and
 * otherwise narrows it to Latin-1. FromStoreText widens stored bytes back to UTF-8.
 */
#include "tools/regtool/store_text.h"

#include "platform/com/text_encoding.h"

namespace talvern::regfile {

bool ToStoreText(std::string_view text, std::string* stored, std::string* unfit) {
  const std::string utf8 = platform::BytesToBstr(text);
  // In valid UTF-8 a character beyond U+00FF starts with a byte of C4 or above.
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    // Continuation bytes (80 to BF) are skipped, and a lead byte gives the length: U+0101, bytes
    // C4 81, yields a two-byte unfit.
    if (lead < 0xC4 || (lead & 0xC0) == 0x80) continue;
    const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    *unfit = utf8.substr(i, length);
    return false;
  }
  *stored = platform::Utf8ToLatin1(utf8);
  return true;
}

std::string FromStoreText(std::string_view stored) { return platform::Latin1ToUtf8(stored); }

std::string UnfitTextMessage(std::string_view text, std::string_view unfit) {
  return "\"" + platform::BytesToBstr(text) + "\" holds \"" + std::string(unfit) +
         "\", which the registry cannot store: it keeps 8-bit (Latin-1) text only.";
}

}  // namespace talvern::regfile
