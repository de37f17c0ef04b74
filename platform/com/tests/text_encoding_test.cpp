/*
 * Tests the text conversions. Raw bytes become UTF-8: valid UTF-8 is kept and any other byte is
 * read as Latin-1. Latin-1 and UTF-8 convert in both directions, with a replacement for characters
 * Latin-1 lacks. Wide strings become UTF-8, and values that are not characters get a fixed
 * substitute.
 */
#include <gtest/gtest.h>

#include "platform/com/text_encoding.h"

namespace talvern::platform {
namespace {

TEST(TextEncoding, keeps_utf8_and_reads_stray_bytes_as_latin1) {
  struct Case {
    std::string bytes;
    std::string bstr;
  } cases[] = {
      {"25.0 C", "25.0 C"},
      {"25\xB0" "C", "25\xC2\xB0" "C"},                // Latin-1 degree sign
      {"25\xC2\xB0" "C", "25\xC2\xB0" "C"},            // already UTF-8
      {"\xE2\x82\xAC 5", "\xE2\x82\xAC 5"},            // euro sign in UTF-8
      {"\xC2", "\xC3\x82"},                            // truncated sequence
      {"\xC0\xAF", "\xC3\x80\xC2\xAF"},                // overlong form is not UTF-8
      {"\xED\xA0\x80", "\xC3\xAD\xC2\xA0\xC2\x80"},    // surrogate is not UTF-8
      {std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  // Whatever the input, the result must itself be valid UTF-8. The embedded NUL passes through
  // because the strings carry their own size.
  for (const Case& c : cases) {
    EXPECT_EQ(BytesToBstr(c.bytes), c.bstr);
    EXPECT_TRUE(IsValidUtf8(BytesToBstr(c.bytes)));
  }
  EXPECT_FALSE(IsValidUtf8("\xFF"));
}

TEST(TextEncoding, converts_between_latin1_and_utf8) {
  const std::string all = [] {
    std::string s;
    // Bytes 1 to 255 cover every Latin-1 value except NUL, so the round trip checks the whole
    // range.
    for (int b = 1; b < 256; ++b) s += static_cast<char>(b);
    return s;
  }();
  EXPECT_EQ(Utf8ToLatin1(Latin1ToUtf8(all)), all);
  // Characters Latin-1 cannot hold become '?' by default or the given replacement. A byte that is
  // not valid UTF-8 passes through unchanged.
  EXPECT_EQ(Utf8ToLatin1("\xE2\x82\xAC\xC3\xA9"), "?\xE9");
  EXPECT_EQ(Utf8ToLatin1("\xF0\x9F\x98\x80", '_'), "_");
  EXPECT_EQ(Utf8ToLatin1("a\xFF" "b"), "a\xFF" "b");
}

TEST(TextEncoding, wide_characters_become_utf8) {
  EXPECT_EQ(WideToUtf8(L"M\u00E4rz \u015Eubat \u20AC \U0001F600"), "M\xC3\xA4rz \xC5\x9E" "ubat \xE2\x82\xAC \xF0\x9F\x98\x80");
  // A lone surrogate and a value above the Unicode range each give the same three-byte output.
  const wchar_t not_characters[] = {static_cast<wchar_t>(0xD800), static_cast<wchar_t>(0x110000), 0};
  EXPECT_EQ(WideToUtf8(not_characters), "\xEF\xBF\xBD\xEF\xBF\xBD");
}

}  // namespace
}  // namespace talvern::platform
