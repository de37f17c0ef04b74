#include "server/protocol/equations.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace talvern::server {
namespace {

struct ReadCase {
  const char* equation;
  std::string reply;
  int error;
  double number = NAN;  // checked when the error is 0
};

TEST(Equations, read_equations_on_passing_failing_and_short_replies) {
  const ReadCase cases[] = {
      {"A0,5", "12.345xyz", 0, 12.34},
      {"A3,0", "ABC42.5", 0, 42.5},
      {"A2,x0D", "XY25.5\rZ", 0, 25.5},
      {"A2,x0D", "XY25.5Z", 0, 25.5},      // terminator missing: the field stays whole
      {"A2,x0d", "XY25.5\rZ", 0, 25.5},
      {"A2,x0D", "XY", kEqNoField},
      {"A2,x0D", "\r", kEqNoField},         // Pos beyond the end of a short reply
      {"A-4,3", "123456", 0, 123},          // a negative Pos counts as 0
      {"A2,3,0,AB", "AB123", 0, 123},
      {"A2,3,0,AB", "XY123", kEqCheckFailed},
      {"A2,3,0,AB", "A", kEqCheckFailed},   // check text cut by the end of the reply
      {"A2,3,9,AB", "AB123", kEqCheckFailed},  // check position beyond the reply
      {"A2,3,0", "AB123", kEqIncompleteCheck},
      {"A2,3,-1,AB", "AB123", kEqIncompleteCheck},
      {"A2,x0D,0", "AB12\r", 0, 12},        // a terminated field needs no complete check
      {"A2,3,0,AB,5,Z", "AB123Z", 0, 123},
      {"A2,3,0,AB,5,Z", "AB123Q", kEqCheckFailed + 1},
      {"A2,3,0,AB,5,Z,6,!", "AB123Z?", kEqCheckFailed + 2},
      {"A2,3,0,XX,5,Z", "AB123Z", kEqCheckFailed},  // only the failing check decides
      {"B0,4", "01FF", 0, 511},
      {"B0,6", "-0x1fz", 0, -31},
      {"B0,40", std::string(32, 'f'), 0, 9.2233720e18},  // too long for 64 bits: the largest number
      {"C0,3,10", "12345", 0, 123},
      {"C0,0,10", "12345", kEqBadLength},
      {"C0,x0D,16", "FF\r", 0, 255},
      {"C5,x0D,16", "FF\r", kEqNoField},
      // A terminator is searched for, but the number is read up to its first non-digit.
      {"C0,x31,10", "2315", 0, 2315},
      {"C0,x41,16", "12AB;", 0, 0x12AB},
      {"C0,2,2,3,1", "1011", 0, 2},
      {"C0,2,10,2,34", "1234", 0, 12},
      {"C0,2,10,2,35", "1234", kEqCheckFailed},
      {"C0,1,0", std::string("\x01\x02", 2), 0, 0x0201},
      {"C0,1,0", "12345", kEqTooManyBytes},
      {"C9,1,0", "1", kEqNoField},
      {"D", "anything", kEqBadForm},
      {"D12", "anything", 0},
      {"0", "12345", kEqBadForm},
      {"Q0,5", "12345", kEqBadForm},
  };
  for (const auto& c : cases) {
    float number = -1.0f;
    EXPECT_EQ(RunReadEquation(c.equation, c.reply, static_cast<int>(c.reply.size()), number), c.error)
        << c.equation << " on " << c.reply;
    if (c.error == 0 && !std::isnan(c.number)) {
      EXPECT_FLOAT_EQ(number, static_cast<float>(c.number)) << c.equation;
    }
    if (c.error != 0) {
      EXPECT_EQ(number, -1.0f) << "nothing delivered on error: " << c.equation;
    }
  }
}

TEST(Equations, byte_count_bounds_the_reply) {
  float number = 0;
  const std::string reply = "12\r34";
  EXPECT_EQ(RunReadEquation("C3,2,10", reply, 3, number), 0);
  EXPECT_EQ(number, 0.0f);  // nothing of "34" is read beyond the count
  EXPECT_EQ(RunReadEquation("A0,x0D", reply, 2, number), 0);
  EXPECT_EQ(number, 12.0f);
}

TEST(Equations, per_letter_operations_refuse_other_letters) {
  float number = 0;
  EXPECT_EQ(ReadEquationA("A0,2", "42", number), 0);
  EXPECT_EQ(number, 42.0f);
  EXPECT_EQ(ReadEquationB("B0,2", "2A", number), 0);
  EXPECT_EQ(number, 42.0f);
  EXPECT_EQ(ReadEquationC("C0,2,8", "52", number, 2), 0);
  EXPECT_EQ(number, 42.0f);
  EXPECT_EQ(ReadEquationA("B0,2", "42", number), kEqBadForm);
}

struct WriteCase {
  const char* equation;
  const char* value;  // as the write hand-over formats it
  int error;
  std::string produced;
};

TEST(Equations, write_equations_build_the_command) {
  const WriteCase cases[] = {
      {"B*01W0,4,\\r", "    26.700", 0, "*01W0001A\r"},
      {"C*01W1,3,10,\\r", "    -7.900", 0, "*01W1-07\r"},
      {"C*01W1,3,12,\\r", "    -7.900", 0, "*01W1\r"},
      {"C*01W1,3,16,\\r", "   255.000", 0, "*01W10FF\r"},
      {"C*01W1,0,10,\\r", "  1234.000", 0, "*01W11234\r"},
      {"C*01W1,2,10,\\r", "  1234.000", 0, "*01W11234\r"},  // wider than Digits: in full
      {"B*01W0,4,\\r", "    -1.000", 0, "*01W0FFFFFFFF\r"},
      {"B*01W0,2,\\x0a", "    10.000", 0, "*01W00A\n"},
      {"B,4,\\r", "     5.000", 0, ",4,\r5"},  // empty first argument: the whole list is PreStr
      {"A1234", "5", 0, ""},
      {"D1234", "5", 0, ""},
      {"BAB", "5", kEqBadForm, ""},
      {"Q1,2,3", "5", kEqBadForm, ""},
  };
  for (const auto& c : cases) {
    std::string out;
    EXPECT_EQ(RunWriteEquation(out, c.equation, c.value), c.error) << c.equation;
    EXPECT_EQ(out, c.produced) << c.equation;
  }
}

TEST(Equations, widest_command_counts_the_longest_number) {
  EXPECT_EQ(WidestWriteText(ParseWriteEquation("B*01W0,4,\\r")), 5u + 8u + 1u);
  EXPECT_EQ(WidestWriteText(ParseWriteEquation("C*01W1,3,10,\\r")), 5u + 11u + 1u);
  EXPECT_EQ(WidestWriteText(ParseWriteEquation("A1234")), 0u);
}

}  // namespace
}  // namespace talvern::server
