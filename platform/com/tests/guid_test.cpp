/*
 * Tests GUID text parsing and formatting, the rejection of malformed text without touching the
 * output, and the creation of distinct version 4 GUIDs that survive a round trip through text.
 */
#include <gtest/gtest.h>

#include <set>

#include "platform/com/guid.h"

namespace talvern::platform {
namespace {

TEST(Guid, formats_and_parses_the_registry_form) {
  GUID g;
  // Digits of mixed case parse, and formatting gives them back in upper case.
  ASSERT_TRUE(ParseGuid("{6764a030-de8c-11ce-ADEC-00aa0044077A}", &g));
  EXPECT_EQ(g.Data1, 0x6764A030u);
  EXPECT_EQ(g.Data2, 0xDE8Cu);
  EXPECT_EQ(g.Data3, 0x11CEu);
  EXPECT_EQ(g.Data4[0], 0xAD);
  EXPECT_EQ(g.Data4[7], 0x7A);
  EXPECT_EQ(FormatGuid(g), "{6764A030-DE8C-11CE-ADEC-00AA0044077A}");
  EXPECT_EQ(FormatGuid(GUID_NULL), "{00000000-0000-0000-0000-000000000000}");
}

TEST(Guid, rejects_malformed_text_and_leaves_the_guid_alone) {
  GUID g;
  g.Data1 = 7;
  // Each string breaks one rule: no text, no braces, no closing brace, a hyphen moved, a
  // non-hexadecimal digit, trailing text, or a leading sign.
  for (const char* bad : {"", "6764A030-DE8C-11CE-ADEC-00AA0044077A", "{6764A030-DE8C-11CE-ADEC-00AA0044077A",
                          "{6764A030-DE8C-11CE-ADEC00AA0044077A0}", "{6764A03G-DE8C-11CE-ADEC-00AA0044077A}",
                          "{6764A030-DE8C-11CE-ADEC-00AA0044077A}x", "{+764A030-DE8C-11CE-ADEC-00AA0044077A}"}) {
    EXPECT_FALSE(ParseGuid(bad, &g)) << bad;
  }
  EXPECT_EQ(g.Data1, 7u);
}

TEST(Guid, creates_distinct_version_4_guids) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    GUID g;
    ASSERT_EQ(CoCreateGuid(&g), S_OK);
    // The version is the top four bits of Data3. The variant requires the top two bits of Data4[0]
    // to be 10.
    EXPECT_EQ(g.Data3 >> 12, 4);
    EXPECT_EQ(g.Data4[0] & 0xC0, 0x80);
    GUID parsed;
    ASSERT_TRUE(ParseGuid(FormatGuid(g), &parsed));
    EXPECT_EQ(parsed, g);
    seen.insert(FormatGuid(g));
  }
  EXPECT_EQ(seen.size(), 50u);
  EXPECT_EQ(CoCreateGuid(nullptr), E_POINTER);
}

}  // namespace
}  // namespace talvern::platform
