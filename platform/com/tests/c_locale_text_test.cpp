/*
 * Tests the locale-independent text helpers: formatting and parsing numbers with a decimal point
 * while the thread runs under a decimal-comma locale, ASCII-only case folding under a locale with
 * Turkish case rules, and growing the format buffer for long output. The fixture changes the
 * locale of the calling thread only, with uselocale, and restores the previous one in TearDown.
 */
#include <gtest/gtest.h>

#include <locale.h>
#include <stdlib.h>

#include <cmath>
#include <string>

#include "platform/com/c_locale_text.h"
#include "testing/user_locale.h"

namespace talvern::platform {
namespace {

class CLocaleText : public ::testing::Test {
 protected:
  // newlocale with uselocale switches only this thread, so other tests keep their locale. The
  // probe proves the locale really prints "1,5" before any test relies on it.
  void SetUp() override {
    comma_ = newlocale(LC_ALL_MASK, talvern::testing::kGermanLocale, static_cast<locale_t>(0));
    ASSERT_TRUE(comma_) << "the test locale " << talvern::testing::kGermanLocale << " is missing";
    previous_ = uselocale(comma_);
    char probe[16];
    snprintf(probe, sizeof probe, "%.1f", 1.5);
    ASSERT_STREQ(probe, "1,5") << "the test locale does not use a decimal comma";
  }
  void TearDown() override {
    // An ASSERT in SetUp can return before uselocale runs. comma_ is then null, and nothing is
    // restored or freed.
    if (comma_) {
      uselocale(previous_);
      freelocale(comma_);
    }
  }

 private:
  locale_t comma_ = static_cast<locale_t>(0);
  locale_t previous_ = static_cast<locale_t>(0);
};

TEST_F(CLocaleText, formats_with_a_point_under_a_comma_locale) {
  EXPECT_EQ(FormatDouble("%.3f", 12.5), "12.500");
  EXPECT_EQ(FormatDouble("%g", 0.25), "0.25");
  // One pattern mixes %02X, %s and %.1f, and all of them follow the C locale. -3.75 prints as
  // -3.8.
  EXPECT_EQ(FormatC("*%02X%s%.1f\r", 0x1F, "W", -3.75), "*1FW-3.8\r");
  // The helpers must not leave the C locale set on this thread after they return.
  char after[16];
  snprintf(after, sizeof after, "%.1f", 1.5);
  EXPECT_STREQ(after, "1,5") << "the caller's locale must be restored";
}

TEST_F(CLocaleText, parses_with_a_point_under_a_comma_locale) {
  double value = 0.0;
  // The count includes leading blanks: two spaces plus "-12.75" make 8 characters, and " mV" is
  // left unread.
  EXPECT_EQ(ParseDoubleC("  -12.75 mV", &value), 8u);
  EXPECT_EQ(value, -12.75);
  // The comma ends the number, so only "3" is consumed.
  EXPECT_EQ(ParseDoubleC("3,5", &value), 1u);
  EXPECT_EQ(value, 3.0);

  int a = 0, b = 0, c = 0;
  float r = 0.0f;
  char unit[12] = {};
  // ScanC returns the number of fields it assigned. %11s leaves room for the terminator in the
  // 12-byte buffer.
  ASSERT_EQ(ScanC("1 2 3 4.5 degC", "%d %d %d %f %11s", &a, &b, &c, &r, unit), 5);
  EXPECT_EQ(r, 4.5f);
  EXPECT_STREQ(unit, "degC");
}

TEST(ParseDoubleC, reports_what_strtod_consumed) {
  struct Case {
    const char* text;
    std::size_t consumed;
    double value;
  } cases[] = {
      {"", 0, 0.0},        {"abc", 0, 0.0},      {"   ", 0, 0.0},     {"+1e3x", 4, 1000.0},
      {".5", 2, 0.5},      {"7.", 2, 7.0},       {"1e", 1, 1.0},     {"\t42\r", 3, 42.0},
  };
  // value starts at -1, so the expected 0.0 for unparsable text shows that the helper writes 0 and
  // does not leave the output alone. "1e" consumes only "1" because an exponent needs digits.
  for (const Case& c : cases) {
    double value = -1.0;
    EXPECT_EQ(ParseDoubleC(c.text, &value), c.consumed) << c.text;
    EXPECT_EQ(value, c.value) << c.text;
  }
  double value = 0.0;
  // An overflowing exponent still consumes all five characters and gives infinity.
  EXPECT_EQ(ParseDoubleC(std::string("1e999"), &value), 5u);
  EXPECT_TRUE(std::isinf(value));
}

// Under Turkish case rules the C library's tolower and strcasecmp leave 'I' as it is; names fold
// their ASCII letters in every locale and leave every other byte alone.
TEST(NoCase, folds_ascii_letters_only_under_turkish_rules) {
  talvern::testing::UserLocale turkish(talvern::testing::kTurkishLocale);
  ASSERT_TRUE(turkish.Active());
  ASSERT_TRUE(talvern::testing::LeavesCapitalIAsItIs()) << "the locale does not have Turkish case rules";

  EXPECT_EQ(AsciiLower("127_0_0_1.K100_1.READING"), "127_0_0_1.k100_1.reading");
  EXPECT_EQ(AsciiLower("\xC9t\xC9 \xC4\xB0Z"), "\xC9t\xC9 \xC4\xB0z");  // Latin-1 and UTF-8 bytes stay
  EXPECT_TRUE(EqualsNoCase("HOST.INVALID", "host.invalid"));
  const struct {
    const char* a;
    const char* b;
    int sign;
  } orders[] = {
      {"READING", "reading", 0}, {"IOTA", "gamma", 1},  {"Inlet", "hopper", 1}, {"a_b", "AB", -1},
      {"Kiln", "KILN2", -1},     {"Z", "\xC9", -1},     {"", "", 0},
  };
  // Only the sign is compared, and every pair is tried both ways round, so any magnitude the
  // helper returns passes.
  const auto sign = [](int n) { return (n > 0) - (n < 0); };
  for (const auto& o : orders) {
    EXPECT_EQ(sign(CompareNoCase(o.a, o.b)), o.sign) << o.a << " / " << o.b;
    EXPECT_EQ(sign(CompareNoCase(o.b, o.a)), -o.sign) << o.b << " / " << o.a;
  }
}

TEST(FormatC, grows_past_its_small_buffer) {
  // 500 characters are more than the helper's first buffer holds, so the exact result shows that
  // it formats again into a larger one.
  const std::string long_text(500, 'x');
  EXPECT_EQ(FormatC("%s|%.2f", long_text.c_str(), 1.005e3), long_text + "|1005.00");
}

}  // namespace
}  // namespace talvern::platform
