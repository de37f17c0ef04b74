/*
 * Checks the stateless helpers that read instrument replies and rewrite requests. They cover
 * error-reply detection and numbering, device-server texts, read and write request forms, echo and
 * content validation, address matching and bounded data extraction. Each test calls a helper
 * directly on literal strings.
 */
#include "server/protocol/instrument_protocol.h"

#include <gtest/gtest.h>

namespace talvern::server {
namespace {

// The '?' is found only at positions 0, 2, 3 and 5, the places the four passing cases put it.
TEST(InstrumentProtocol, error_reply_detection_looks_at_the_documented_positions) {
  EXPECT_TRUE(IsNoReading("?46"));
  EXPECT_TRUE(IsNoReading("01?46"));    // behind a two-digit address
  EXPECT_TRUE(IsNoReading("01R?46"));   // behind address and letter
  EXPECT_TRUE(IsNoReading("01R05?46"));
  EXPECT_FALSE(IsNoReading(""));
  EXPECT_FALSE(IsNoReading("01R0520007D"));
  EXPECT_FALSE(IsNoReading("0123?5"));  // fifth of six characters is not looked at
}

// Numbers 43, 46, 50 and 56 come back unchanged; 51 and a bare '?' both map to 42.
TEST(InstrumentProtocol, error_reply_numbers_pass_instrument_numbers_or_give_42) {
  EXPECT_EQ(ErrorReplyNumber("?46"), 46);
  EXPECT_EQ(ErrorReplyNumber("?51"), 42);
  EXPECT_EQ(ErrorReplyNumber("01?56"), 56);
  EXPECT_EQ(ErrorReplyNumber("?43"), 43);
  EXPECT_EQ(ErrorReplyNumber("?50"), 50);
  EXPECT_EQ(ErrorReplyNumber("?"), 42);
}

TEST(InstrumentProtocol, device_server_texts_are_recognised) {
  EXPECT_EQ(DeviceServerMessage("Serial timeout"), kErrNoAnswer);
  EXPECT_EQ(DeviceServerMessage("Time out"), kErrNoAnswer);
  EXPECT_EQ(DeviceServerMessage("01R05123Terminal"), kErrDeviceServerPrompt);
  EXPECT_EQ(DeviceServerMessage("01R05123"), 0);
}

// The prefix up to the command letter is kept, while "*0D1\r" comes back whole.
TEST(InstrumentProtocol, prefix_is_cut_at_the_first_command_letter) {
  EXPECT_EQ(CutAtCommandLetter("*01R05\r"), "*01");
  EXPECT_EQ(CutAtCommandLetter("*R05\r"), "*");
  EXPECT_EQ(CutAtCommandLetter("*0D1\r"), "*0D1\r");
}

// MakeReadForm returns the letter's index (3 here), turns W into R and drops the data; P becomes
// G. FindWriteLetter turns the letter back into W, PutWriteData appends after it, and ToUpperAscii
// restores upper-case hex. With no command letter the request is left untouched: MakeReadForm
// returns npos and FindWriteLetter returns the string's length.
TEST(InstrumentProtocol, read_and_write_forms_rewrite_the_request_in_place) {
  std::string request = "*01W0520007D\r";
  EXPECT_EQ(MakeReadForm(request), 3u);
  EXPECT_EQ(request, "*01R05\r");
  const std::size_t p = FindWriteLetter(request);
  EXPECT_EQ(request, "*01W05\r");
  PutWriteData(request, p, "20007d\r");
  ToUpperAscii(request);
  EXPECT_EQ(request, "*01W0520007D\r");

  std::string g = "*P0C12\r";
  MakeReadForm(g);
  EXPECT_EQ(g, "*G0C\r");
  std::string none = "HELLO\r";
  EXPECT_EQ(MakeReadForm(none), std::string::npos);
  EXPECT_EQ(none, "HELLO\r");
  EXPECT_EQ(FindWriteLetter(none), none.size());
}

TEST(InstrumentProtocol, validate_reply_checks_echo_register_and_data) {
  struct Case {
    const char* reply;
    char letter;
    int reg;
    int expected;
  };
  // A passing reply returns the index of its echo letter, which is 2 behind an address and 0
  // without one. A register of -1 skips the register comparison.
  const Case cases[] = {
      {"01R0520007D", 'R', 5, 2},
      {"R0520007D", 'R', 5, 0},
      {"01R0620007D", 'R', 5, kErrWrongRegister},
      {"01R0520007D", 'R', -1, 2},
      {"0120007D", 'R', 5, kErrNoEcho},
      {"01R052000ad", 'R', 5, kErrBadCharacters},  // lower-case digits
      {"01R0520W07D", 'R', 5, kErrLetterInData},
      {"01U01abc!", 'U', 1, 2},                    // any status text passes
      {"01U01aXc", 'U', 1, kErrLetterInData},
      {"01X01 +1.234E+02\r", 'X', 1, 2},
      {"01X01 1.2a", 'X', 1, kErrBadCharacters},
      {"01Z01", 'Z', 1, 2},                        // no content check outside GPRWUX
      {"01R0C", 'R', 12, 2},
  };
  for (const auto& c : cases) EXPECT_EQ(ValidateReply(c.reply, c.letter, c.reg), c.expected) << c.reply;
  EXPECT_EQ(CheckCommandEcho("01U04TMP", 'U', 4), 2);
  EXPECT_EQ(CheckCommandEcho("01U05TMP", 'U', 4), kErrWrongRegister);
  EXPECT_EQ(CheckCommandEcho("01R0520W07D", 'R', 5), 2);
}

// A reading with no decimal point passes only as a single digit or with an exponent. "15x" is
// reported as missing its point before its bad character is noticed.
TEST(InstrumentProtocol, numeric_reading_check) {
  EXPECT_EQ(CheckNumericReading("5"), 0);
  EXPECT_EQ(CheckNumericReading("12"), kErrNoDecimalPoint);
  EXPECT_EQ(CheckNumericReading("1.5"), 0);
  EXPECT_EQ(CheckNumericReading("15E2"), 0);
  EXPECT_EQ(CheckNumericReading("1.5x"), kErrBadCharacters);
  EXPECT_EQ(CheckNumericReading("15x"), kErrNoDecimalPoint);
}

TEST(InstrumentProtocol, unit_address_compares_hex_digits) {
  // Two hex digits after '*' must match the first two of the reply, and no address on either side
  // also counts as a match.
  EXPECT_TRUE(SameUnitAddress("*0AR05\r", "0AR0520007D"));
  EXPECT_FALSE(SameUnitAddress("*0AR05\r", "0BR0520007D"));
  EXPECT_TRUE(SameUnitAddress("*R05\r", "R0520007D"));
  EXPECT_FALSE(SameUnitAddress("*01R05\r", "R0520007D"));
  EXPECT_TRUE(SameUnitAddress("*D05\r", "D05"));  // two-state command without address
  EXPECT_TRUE(SameUnitAddress("*12E05\r", "12E05"));
  EXPECT_TRUE(SameUnitAddress("*R01\r", "20007D"));  // bare word: no address
}

// A reply that ends at the register, just after it, or before it yields no data. RegisterAt
// returns 0 when the register digits are missing.
TEST(InstrumentProtocol, reply_data_never_reads_past_the_end) {
  EXPECT_FALSE(ReplyData("01R01", 5).has_value());
  EXPECT_FALSE(ReplyData("01R01\r", 5).has_value());
  EXPECT_FALSE(ReplyData("01R", 5).has_value());
  EXPECT_EQ(*HexReplyData("01R01FF\r", 5), 0xFFu);
  EXPECT_EQ(RegisterAt("01R", 2), 0);
  EXPECT_EQ(RegisterAt("01R0C", 2), 12);
}

}  // namespace
}  // namespace talvern::server
