/*
 * Table tests for the escape helpers. UnescapeText and ExpandClientText share one decoder and
 * differ only in what a backslash pair other than \r, \n and \x gives. EscapeText turns reply
 * bytes into printable text and stops near 190 output characters. SplitCommaList splits equation
 * arguments under its comma and empty-field rules.
 */
#include "server/protocol/text_escapes.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace talvern::server {
namespace {

// Digits above 9 are the value plus 55, so 10 gives 'A' and 15 gives 'F'.
TEST(TextEscapes, hex_digit_char_covers_all_sixteen_values) {
  EXPECT_EQ(HexDigitChar(0), '0');
  EXPECT_EQ(HexDigitChar(9), '9');
  EXPECT_EQ(HexDigitChar(10), 'A');
  EXPECT_EQ(HexDigitChar(15), 'F');
}

// In "\xZZ", EscapeDigit('Z') is 90-55=35, and 16*35+35=595, whose low eight bits are 0x53, 'S'.
// The pair "\\" and "\Y" are dropped whole, so "\Y41" leaves "41".
TEST(TextEscapes, unescape_decodes_the_equation_subset) {
  struct Case {
    std::string source;
    std::size_t limit;
    std::string expected;
  };
  const Case cases[] = {
      {"A\\x0DB", 100, std::string("A\rB")},
      {"A\\qB", 100, "AB"},
      {"A\\\\B", 100, "AB"},
      {"x41", 100, "x41"},
      {"ABCDEF", 3, "ABC"},
      {"", 100, ""},
      {"a\\r\\nb", 100, "a\r\nb"},
      {"\\Y41", 100, "41"},
      // Lower-case hex digits read as the request loader reads them.
      {"\\x4a\\x0d", 100, "J\r"},
      {"A\\xZZB", 100, "ASB"},
      // Incomplete escapes at the end never read past the text.
      {"AB\\x4", 100, "AB"},
      {"AB\\", 100, "AB"},
  };
  for (const auto& c : cases) {
    // out starts as "junk" to show that the decoder replaces destination rather than appending to
    // it.
    std::string out = "junk";
    EXPECT_EQ(UnescapeText(out, c.source, c.limit), c.expected.size()) << c.source;
    EXPECT_EQ(out, c.expected) << c.source;
  }
}

// The same decoder, but other pairs keep their second character: "\\" gives one backslash and "\Y"
// gives "Y". Decoding stops at a NUL, and the default limit is 99 bytes.
TEST(TextEscapes, client_text_expansion_decodes_its_own_subset) {
  const std::pair<std::string, std::string> cases[] = {
      {"A\\r\\nB", "A\r\nB"},
      {"A\\\\B", "A\\B"},
      {"\\x41\\x6a", "Aj"},           // either case of hex digit
      {"\\Y41", "Y41"},                // the backslash dropped, the rest kept
      {"\\qB", "qB"},
      // Any two characters after "\x" make the byte by the digit rule; fewer are dropped.
      {"A\\xZZB", "ASB"},
      {"\\xZ1", "1"},
      {"AB\\x4", "AB"},
      {"AB\\x", "AB"},
      {"AB\\", "AB"},
      {std::string("AB\0CD", 5), "AB"},
  };
  for (const auto& [source, expected] : cases) EXPECT_EQ(ExpandClientText(source), expected) << source;
  EXPECT_EQ(ExpandClientText(std::string(150, 'x')).size(), 99u);
  EXPECT_EQ(ExpandClientText("abc", 2), "ab");
}

// Bytes 32 to 127 pass unchanged, including 0x7F. 0x07 and 0xE9 become \x07 and \xE9 from their
// high and low nibbles, and the NUL ends the output.
TEST(TextEscapes, escape_gives_printable_form_of_reply_bytes) {
  EXPECT_EQ(EscapeText(std::string("A\r\n\0Z", 5)), "A\\r\\n");
  EXPECT_EQ(EscapeText(std::string("\x07\xE9")), "\\x07\\xE9");
  EXPECT_EQ(EscapeText("\\"), "\\\\");
  EXPECT_EQ(EscapeText("plain text 127\x7F"), "plain text 127\x7F");
}

// Each 0x01 adds four characters. After 47 bytes the output is 188, and the 48th makes 192, the
// first size at or past 190, so the escape stays whole. Eighty letters stop at the 50-byte input
// limit.
TEST(TextEscapes, escape_stops_near_190_characters_without_cutting_an_escape) {
  const std::string ones(50, '\x01');
  const std::string out = EscapeText(ones);
  EXPECT_EQ(out.size(), 192u);
  EXPECT_EQ(out.substr(out.size() - 4), "\\x01");
  EXPECT_EQ(EscapeText(std::string(80, 'a')).size(), 50u);
}

// "1,,2": the first comma is at 1, so "1" is stored and ",2" remains; the next search starts at
// index 1 and finds no comma, so ",2" is one field. ",5" starts with a comma and never splits.
// "5," and "" store an empty field as "0".
TEST(TextEscapes, split_comma_list_follows_the_argument_rules) {
  struct Case {
    std::string text;
    int count;
    std::vector<std::string> fields;
  };
  const Case cases[] = {
      {"", 1, {"0"}},
      {"3,5", 2, {"3", "5"}},
      {"5,", 2, {"5", "0"}},
      {"1,,2", 2, {"1", ",2"}},
      {",5", 1, {",5"}},
      {"a,b,c", 3, {"a", "b", "c"}},
  };
  for (const auto& c : cases) {
    std::array<std::string, 10> out;
    out.fill("keep");
    EXPECT_EQ(SplitCommaList(c.text, out), c.count) << c.text;
    for (std::size_t i = 0; i < c.fields.size(); ++i) EXPECT_EQ(out[i], c.fields[i]) << c.text;
    // The slot after the last field must still hold "keep".
    EXPECT_EQ(out[c.fields.size()], "keep") << c.text;
  }
}

// count keeps rising past outputs.size(); only the first ten, or eight, fields are stored.
TEST(TextEscapes, split_comma_list_counts_fields_beyond_the_outputs) {
  const std::string twelve = "1,2,3,4,5,6,7,8,9,10,11,12";
  std::array<std::string, 10> ten;
  EXPECT_EQ(SplitCommaList(twelve, ten), 12);
  EXPECT_EQ(ten[9], "10");
  std::array<std::string, 8> eight;
  EXPECT_EQ(SplitCommaList(twelve, eight), 12);
  EXPECT_EQ(eight[7], "8");
}

}  // namespace
}  // namespace talvern::server
