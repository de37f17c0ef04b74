/*
 * Checks the value codec against fixed cases. Each encoder writes six hex digits and a carriage
 * return and returns a code; when the value does not fit it returns nonzero and leaves the text
 * empty. Decoders turn a word back into a number, and range tables and bit-field insert and
 * extract are checked too. The round-trip test pairs each encoder with its decoder and requires
 * the value to read back, so an encoder must round to the nearest step and not cut it off.
 */
#include "server/protocol/value_codec.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace talvern::server {
namespace {

// Drops the carriage return the encoders add; an empty text stays empty.
std::string Bare(const std::string& text) { return text.empty() ? text : text.substr(0, text.size() - 1); }

// Each row gives the encoder and its inputs, the hex expected without the final '\r', and the
// return code. The zero cases of Word3Clipped and Word3Scaled write text yet return 3.
TEST(ValueCodec, encoders_give_the_worked_examples) {
  struct Case {
    const char* name;
    std::function<int(std::string&)> encode;
    const char* text;
    int result;
  };
  const Case cases[] = {
      {"Word1 12.5 d2", [](std::string& t) { return EncodeWord1(12.5, 2, t); }, "20007D", 0},
      {"Word1 -3.25 d3", [](std::string& t) { return EncodeWord1(-3.25, 3, t); }, "B00145", 0},
      {"Word1 9999 d1", [](std::string& t) { return EncodeWord1(9999, 1, t); }, "10270F", 0},
      {"Word1Wide 999999 d1", [](std::string& t) { return EncodeWord1Wide(999999, 1, t); }, "1F423F", 0},
      {"Word2 12.5", [](std::string& t) { return EncodeWord2(12.5, t); }, "61E848", 0},
      {"Word2 -0.5", [](std::string& t) { return EncodeWord2(-0.5, t); }, "F0C350", 0},
      {"Word2 0", [](std::string& t) { return EncodeWord2(0, t); }, "700000", 0},
      {"Word3Range 123.456", [](std::string& t) { return EncodeWord3Range(123.456, 0, 1, 0, t); }, "41E240", 0},
      {"Word3Range 1000", [](std::string& t) { return EncodeWord3Range(1000, 0, 1, 0, t); }, "000064", 0},
      {"Word3Range -2.5", [](std::string& t) { return EncodeWord3Range(-2.5, 0, 1, 0, t); }, "280019", 0},
      {"Word3Range 0", [](std::string& t) { return EncodeWord3Range(0, 0, 1, 0, t); }, "000000", 0},
      {"Word3Clipped 0", [](std::string& t) { return EncodeWord3Clipped(0, 0, 1, 0, t); }, "200000", 3},
      {"Word3Scaled 0", [](std::string& t) { return EncodeWord3Scaled(0, 0, 1, 15, t); }, "200000", 3},
      {"Word2Point 12.5", [](std::string& t) { return EncodeWord2Point(12.5, 1, 0, t); }, "30007D", 0},
      {"Word2Point 7 mode1 d3", [](std::string& t) { return EncodeWord2Point(7, 3, 1, t); }, "2002BC", 0},
  };
  for (const auto& c : cases) {
    std::string text;
    EXPECT_EQ(c.encode(text), c.result) << c.name;
    EXPECT_EQ(Bare(text), c.text) << c.name;
    EXPECT_EQ(text.back(), '\r') << c.name;
  }
}

// The text starts as "stale" and must come back empty for every failing encode, whatever nonzero
// code comes back (39, 1, 2 or 42). The Word1 rows mark the upper edge: 9999 at one decimal
// encodes, while 9999.5 and 10000 fail, as do 999.95 at two decimals and 99.995 at three.
TEST(ValueCodec, values_that_do_not_fit_send_nothing) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    std::function<int(std::string&)> encode;
    int result;
  };
  const Case cases[] = {
      {"Word1 9999.5 d1", [](std::string& t) { return EncodeWord1(9999.5, 1, t); }, 39},
      {"Word1 10000 d1", [](std::string& t) { return EncodeWord1(10000, 1, t); }, 39},
      {"Word1 999.95 d2", [](std::string& t) { return EncodeWord1(999.95, 2, t); }, 39},
      {"Word1 99.995 d3", [](std::string& t) { return EncodeWord1(99.995, 3, t); }, 39},
      {"Word1 -2000 d1", [](std::string& t) { return EncodeWord1(-2000, 1, t); }, 39},
      {"Word1 d9 overflows field", [](std::string& t) { return EncodeWord1(-0.001, 9, t); }, 39},
      {"Word1 inf", [&](std::string& t) { return EncodeWord1(inf, 1, t); }, 39},
      {"Word1Wide -100000", [](std::string& t) { return EncodeWord1Wide(-100000, 1, t); }, 39},
      {"Word2 tiny", [](std::string& t) { return EncodeWord2(0.000001, t); }, 1},
      {"Word2 huge", [](std::string& t) { return EncodeWord2(2e6, t); }, 2},
      {"Word2 nan", [&](std::string& t) { return EncodeWord2(nan, t); }, 2},
      {"Word2Point 5e6", [](std::string& t) { return EncodeWord2Point(5e6, 1, 0, t); }, 39},
      {"Word2Point 1048575.5", [](std::string& t) { return EncodeWord2Point(1048575.5, 1, 0, t); }, 39},
      {"Word2Scaled neg limit", [](std::string& t) { return EncodeWord2Scaled(-100000, 0, 0, 15, t); }, 2},
      {"Word3Range 1e6", [](std::string& t) { return EncodeWord3Range(1e6, 0, 1, 0, t); }, 39},
      {"Word3Range inf", [&](std::string& t) { return EncodeWord3Range(inf, 0, 1, 0, t); }, 39},
      {"Word3Clipped 524288", [](std::string& t) { return EncodeWord3Clipped(524288, 0, 1, 0, t); }, 2},
      {"Word3Clipped 1e-15", [](std::string& t) { return EncodeWord3Clipped(1e-15, 0, 1, 0, t); }, 1},
      {"Word3Scaled 500000", [](std::string& t) { return EncodeWord3Scaled(500000, 0, 1, 15, t); }, 39},
      {"Word3Scaled 1e-15", [](std::string& t) { return EncodeWord3Scaled(-1e-15, 0, 1, 15, t); }, 42},
  };
  for (const auto& c : cases) {
    std::string text = "stale";
    EXPECT_EQ(c.encode(text), c.result) << c.name;
    EXPECT_TRUE(text.empty()) << c.name;
  }
}

// The same word 0x61E848 decodes to 12.5 through DecodeWord2 with 1,0 and to 0.125 with 3,1, a
// factor of 100 set by those two arguments alone.
TEST(ValueCodec, decoders_give_the_worked_examples) {
  EXPECT_DOUBLE_EQ(DecodeWithItemPoint(0x20007D, 2), 12.5);
  EXPECT_DOUBLE_EQ(DecodeWord1(0x20007D), 12.5);
  EXPECT_DOUBLE_EQ(DecodeWord1(0xB00145), -3.25);
  EXPECT_DOUBLE_EQ(DecodeWord2(0x61E848, 1, 0), 12.5);
  EXPECT_DOUBLE_EQ(DecodeWord2(0x61E848, 3, 1), 0.125);
  EXPECT_DOUBLE_EQ(DecodeWord3Range(0x41E240, 0, 1, 0), 123.456);
  EXPECT_DOUBLE_EQ(DecodeWord3Range(0x000064, 0, 1, 0), 1000);
  EXPECT_DOUBLE_EQ(DecodeWord3Range(0x080019, 0, 1, 0), -250);  // sign bit 19 alone
  EXPECT_DOUBLE_EQ(DecodeWord3Range(0x100005, 1, 2, 1), 5000);   // K 10000 / 10
  EXPECT_DOUBLE_EQ(DecodeWord3Range(0x100005, 7, 3, 1), 5);      // index outside: K 1, d 1
  EXPECT_DOUBLE_EQ(DecodeWord3Range(0x100005, 0, 3, 3), 500);
  EXPECT_DOUBLE_EQ(DecodeWord3Scaled(0x100005, 0, 1, 0x21), 500000);
  EXPECT_DOUBLE_EQ(DecodeWord3Scaled(0x100005, 1, 3, 3), 500);
  EXPECT_DOUBLE_EQ(DecodeWord2Scaled(0x61E848, 0, 0x10, 1, 0), 0.0125);
  EXPECT_DOUBLE_EQ(DecodeWord2Scaled(0x61E848, 0, 0x10, 1, 3), 12.5);
}

// RangeTableA gives 1 for index 4. RangeTableB1 and RangeTableB2 agree on most rows, but for 0x01
// and 0x15 B1 gives 1 and B2 gives 1000.
TEST(ValueCodec, range_tables) {
  EXPECT_EQ(RangeTableA(0), 100);
  EXPECT_EQ(RangeTableA(3), 500);
  EXPECT_EQ(RangeTableA(4), 1);
  const int b[][3] = {{0x20, 1000, 1000}, {0x21, 100000, 100000}, {0x22, 10000, 10000}, {0x23, 1000, 1000},
                      {0x24, 1, 1},       {0x0F, 1, 1},           {0x01, 1, 1000},      {0x15, 1, 1000},
                      {0x30, 1000, 1000}, {0x5F, 1000, 1000},     {0x40, 1, 1},         {0x7A, 1, 1}};
  for (const auto& row : b) {
    EXPECT_EQ(RangeTableB1(row[0]), row[1]) << row[0];
    EXPECT_EQ(RangeTableB2(row[0]), row[2]) << row[0];
  }
}

// Word2 must read back exactly, the others within 1e-9. In binary, 0.29 and 0.57 lie just below
// their decimal values, so an encoder that cut to whole steps would land one step low.
TEST(ValueCodec, written_values_round_to_the_nearest_word_and_read_back) {
  // Each encoder with the decoder the drivers pair it with.
  const double values[] = {0.29, 0.57, 1.1, -7.3, 123.456, 0.001, 4321.5};
  for (double v : values) {
    std::string t;
    ASSERT_EQ(EncodeWord2(v, t), 0) << v;
    // std::stoul stops at the '\r', so t parses without Bare.
    EXPECT_DOUBLE_EQ(DecodeWord2(std::stoul(t, nullptr, 16), 1, 0), v) << v;
    ASSERT_EQ(EncodeWord2Point(v, 2, 1, t), 0) << v;
    EXPECT_NEAR(DecodeWord2(std::stoul(t, nullptr, 16), 2, 1), v, 1e-9) << v;
    ASSERT_EQ(EncodeWord3Range(v, 0, 1, 0, t), 0) << v;
    EXPECT_NEAR(DecodeWord3Range(std::stoul(t, nullptr, 16), 0, 1, 0), v, 1e-9) << v;
    ASSERT_EQ(EncodeWord3Clipped(v, 0, 1, 0, t), 0) << v;
    EXPECT_NEAR(DecodeWord3Range(std::stoul(t, nullptr, 16), 0, 1, 0), v, 1e-9) << v;
    ASSERT_EQ(EncodeWord3Scaled(v, 0, 1, 15, t), 0) << v;
    EXPECT_NEAR(DecodeWord3Scaled(std::stoul(t, nullptr, 16), 0, 1, 15), v, 1e-9) << v;
    ASSERT_EQ(EncodeWord2Scaled(v, 0, 0, 15, t), 0) << v;
    EXPECT_NEAR(DecodeWord2Scaled(std::stoul(t, nullptr, 16), 0, 15, 1, 0), v, 1e-9) << v;
  }
  std::string t;
  EncodeWord2(0.29, t);
  EXPECT_EQ(Bare(t), "707148");  // 29000 at five decimals, not 28999
  EncodeWord3Clipped(0.29, 0, 1, 0, t);
  EXPECT_EQ(Bare(t), "746CD0");  // 290000 at six decimals, not 289999
  // A magnitude that rounds up past 19 bits moves one decimal instead of setting the sign bit.
  ASSERT_EQ(EncodeWord3Range(524287.6, 0, 1, 0, t), 0);
  EXPECT_NEAR(DecodeWord3Range(std::stoul(t, nullptr, 16), 0, 1, 0), 524290, 1e-9);
}

// The word is updated in place and its hex form written to text, here as two lowercase digits.
TEST(ValueCodec, bit_fields) {
  std::uint32_t word = 0x01;
  std::string text;
  EXPECT_EQ(InsertBitField(text, word, 2, 3, 4, 1), 0);
  EXPECT_EQ(word, 0x31u);
  EXPECT_EQ(text, "31");
  EXPECT_EQ(ExtractBitField(0x34, 2, 4), 3u);

  word = 0;
  EXPECT_EQ(InsertBitField(text, word, 1, 7, 3, 1), 0);
  EXPECT_EQ(word, 0x08u);
  EXPECT_EQ(text, "08");

  word = 0xF0;
  // After a misfit the word still changes, from 0xF0 to 0xF1.
  EXPECT_EQ(InsertBitField(text, word, 2, 5, 0, 1), kBitFieldMisfit);
  EXPECT_EQ(word, 0xF1u);  // the field got the value's low bits
  EXPECT_EQ(InsertBitField(text, word, 2, -1, 0, 1), kBitFieldMisfit);
  word = 0x1234;
  EXPECT_EQ(InsertBitField(text, word, 0, 0, 0, 1), kBitFieldMisfit);
  EXPECT_EQ(InsertBitField(text, word, 3, 0xab, 0, 1), kBitFieldMisfit);
  for (char c : text) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << text;
}

}  // namespace
}  // namespace talvern::server
