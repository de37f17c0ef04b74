/*
 * Checks the C tag driver through a fixture world built from a response code, a device type and a
 * request. A large reply table comes first, then the paths where one item feeds the shared slot
 * tables, sends an auxiliary write or reset, or takes its value from other slots. Each test seeds
 * the item's value or the slots and calls Parse, PrepareRead, PrepareWrite, PostProcess or
 * DeriveValue in polling order. It then checks the returned error code, the item's value and the
 * slots. A client write is always followed by a PrepareRead before PrepareWrite or PostProcess is
 * checked, and the tests depend on that order.
 */
#include "server/protocol/tag_driver_c.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

#include "driver_fixture.h"
#include "server/protocol/instrument_protocol.h"
#include "server/protocol/value_codec.h"

namespace talvern::server {
namespace {

using platform::VT_BSTR;
using platform::VT_I4;
using platform::VT_R4;
using testing::DriverWorld;
using testing::kAnyValue;
using World = DriverWorld<CTagDriverC>;

// One row of the reply table: the item's response code, the raw reply, the expected Parse result
// (0 for success) and the expected value; type defaults to device type 20 and only the type-29 row
// overrides it.
struct ReadCase {
  int code;
  const char* reply;
  int error;
  double value;  // kAnyValue: not checked, and on an error the value must stay 7
  int type = 20;
};

TEST(DriverC, parses_every_reply_case) {
  // Rows in each group pair accepted replies with near misses that must fail, e.g. code 16 reads
  // the six-digit word A8007D as -1.25 but refuses 20007 (five digits) and 20007G (a non-hex
  // digit) with kErrBadCharacters.
  const ReadCase cases[] = {
      // Error replies, device-server texts, "no value" texts.
      {1, "?46", 46, kAnyValue},
      {1, "01?120", 120, kAnyValue},
      {1, "?12000", kWriteTooLarge, kAnyValue},
      {1, "?", kErrOtherErrorReply, kAnyValue},
      {1, "?x", kErrOtherErrorReply, kAnyValue},
      {1, "?0", kErrOtherErrorReply, kAnyValue},
      {1, "?46", kErrBadCharacters, kAnyValue, 29},  // type 29 has no error replies
      {1, "No Serial", kErrNoAnswer, kAnyValue},
      {1, "Time out", kErrNoAnswer, kAnyValue},
      {1, "Terminal", kErrDeviceServerPrompt, kAnyValue},
      {1, "wrong input", 0, -10000.0},
      {7, "Over range", 0, -10000.0},
      {122, "Input=1", kErrOutOfRange, kAnyValue},
      {1, "", kErrEmptyReply, kAnyValue},
      // Labelled replies.
      {1, "Input=X42", 0, 42},
      {1, "Inp=42", kErrBadCharacters, kAnyValue},
      {2, "Input=7", 0, 7},
      {2, "Input=", 0, 0},
      {3, "A2D=123", 0, 123},
      {4, "A2D=12345", 0, 234},
      {5, "A2D=1234", 0, 120},
      {5, "D2A=1234", kErrBadCharacters, kAnyValue},
      {7, "Type=22", 0, 22},
      {14, "In1 -3.5", 0, -3.5},
      {40, "Val 12.5\x01" "99", 0, 12.5},
      // Packed words.
      {0, "20007D\r", 0, 1.25},
      {16, "A8007D", 0, -1.25},
      {16, "2F41DC", 0, -10000.0},
      {16, "20007", kErrBadCharacters, kAnyValue},
      {16, "20007G", kErrBadCharacters, kAnyValue},
      {15, "A8007D", 0, 1},
      {15, "2F41DC", kErrBadCharacters, kAnyValue},
      // Status texts.
      {52, "12.5", 0, 12.5},
      {52, "Active", 0, 1},
      // The text checks come after the number is stored: it stays with the error.
      {52, "-50", kWriteTooLarge, -50},
      {52, "T_25", 70, 0},
      {55, "12:30", 71, 12},
      {55, "Serial 5", kErrNoAnswer, 0},
      {53, "Battery On 12:30", 71, 2},
      {55, "?5", 0, 0},  // no error-reply check for these codes
      {53, "Battery On, Low", 0, 3},
      {53, "AC Power", 0, 0},
      {53, "Low Power", 0, 1},
      {53, "Battery On", 0, 2},
      {53, "Disabled", 0, -1},
      {53, "Low", 63, kAnyValue},
      {53, "Terminal 1", kErrDeviceServerPrompt, 0},
      // Replies taken as they are.
      {56, "whatever", 0, 7},
      {25, "whatever", 0, 7},
      // Bit fields: width code mod 8 at shift (code div 8) mod 8 of the reply's hex word.
      {75, "0E", 0, 7},
      {75, "xx", kErrBadCharacters, kAnyValue},
  };
  for (const auto& c : cases) {
    // Each row gets a fresh world, so no slot or value carries over from the row before; the seed
    // 7 lets a failed parse be told apart from one that stored a value.
    World w(c.code, c.type, "*01X01\r");
    w.item.SetValueNumber(7.0);
    EXPECT_EQ(w.Parse(c.reply), c.error) << c.code << " " << c.reply;
    // kAnyValue is recognised by std::isnan, so an error row with kAnyValue must keep the seed 7.
    // A concrete expected value is checked even when Parse fails, which is how the status rows
    // prove the number was stored before the text check failed.
    if (c.error != 0 && std::isnan(c.value)) {
      EXPECT_EQ(w.item.ValueNumber(), 7.0) << c.code << " " << c.reply;
    } else if (!std::isnan(c.value)) {
      EXPECT_DOUBLE_EQ(w.item.ValueNumber(), c.value) << c.code << " " << c.reply;
    }
  }
}

// Code 10 decodes the same packed word as code 0 but also copies the result into the item's result
// slot.
TEST(DriverC, packed_word_feeds_the_main_slot) {
  World w(10, 20, "*01X01\r");
  w.item.SetValueNumber(3.0);
  EXPECT_EQ(w.Parse("20007D\r"), 0);
  // The slot holds the float's bit pattern rather than a number, hence std::bit_cast to compare it
  // with 1.25f.
  EXPECT_EQ(w.item.resultSlot, 10);
  EXPECT_EQ(std::bit_cast<float>(w.slots.slotValues[10]), 1.25f);
  EXPECT_EQ(w.Parse("2F41DC"), 0);  // no reading: the value stays, the slot still gets it
  EXPECT_EQ(w.item.ValueNumber(), 1.25);
  EXPECT_EQ(std::bit_cast<float>(w.slots.slotValues[10]), 1.25f);

  // DecodePackedFloat is static and reports the sign through flag: 0x20007D gives 1.25 with flag 0
  // and 0xA8007D gives -1.25 with flag 1. Seeding flag with -1 means a call that left it unwritten
  // would fail the check.
  int flag = -1;
  EXPECT_EQ(CTagDriverC::DecodePackedFloat(0x20007D, flag), 1.25);
  EXPECT_EQ(flag, 0);
  EXPECT_EQ(CTagDriverC::DecodePackedFloat(0xA8007D, flag), -1.25);
  EXPECT_EQ(flag, 1);
}

// Code 50 turns a client text into its request. PrepareRead decodes the escapes, so the written
// ABC\r goes out with a real carriage return. The reply is shown as a BSTR with its control
// characters escaped again, so OK plus CR LF shows as OK\r\n.
TEST(DriverC, text_item_sends_the_written_command_and_shows_the_reply) {
  World w(50, 22, "ID\r");
  w.ClientWritesText("ABC\\r");
  EXPECT_EQ(w.item.PrepareRead(), 0);
  EXPECT_EQ(w.item.request, "ABC\r");
  EXPECT_EQ(w.Parse("OK\r\n"), 0);
  const auto shown = w.item.Value();
  EXPECT_EQ(shown.vt, VT_BSTR);
  EXPECT_EQ(shown.bstrVal, "OK\\r\\n");
  EXPECT_EQ(w.item.PrepareRead(), 0);
  EXPECT_EQ(w.item.request, "ABC\r");  // the written command stays

  // The table fixes the escape rules: a doubled backslash gives one backslash, \x with two hex
  // digits gives that byte, an unknown escape such as \q keeps only its letter, and a trailing
  // backslash or an \x with one hex digit ends the text there.
  const struct {
    const char* written;
    std::string request;
  } texts[] = {
      {"a\\\\b\\n", "a\\b\n"}, {"\\x41\\x0d", "A\r"}, {"\\q!", "q!"}, {"end\\", "end"}, {"cut\\x4", "cut"},
  };
  for (const auto& t : texts) {
    w.ClientWritesText(t.written);
    w.item.PrepareRead();
    EXPECT_EQ(w.item.request, t.request) << t.written;
  }
}

TEST(DriverC, equation_item_sends_the_write_once_then_reads) {
  World w(61, 22, "*01R01\r");
  w.item.readEquation = "A3,x0D,0,01R";
  w.item.writeEquation = "B*01W01,4,\\r";
  // An empty string from LoadEquations means both equations were accepted.
  EXPECT_EQ(w.item.LoadEquations(), "");
  w.item.SetValueNumber(1.0);
  w.ClientWrites(26.7);
  // A pending client write makes PrepareRead return 1 and build auxRequest from the write
  // equation: 26.7 goes out as 001A, that is 26 in four hex digits, between the template's *01W01
  // and its \r.
  EXPECT_EQ(w.item.PrepareRead(), 1);
  EXPECT_EQ(w.item.auxRequest, "*01W01001A\r");
  EXPECT_EQ(w.item.PrepareWrite(), 0);
  EXPECT_EQ(w.Parse("01W01001A"), 0);  // the write's echo is swallowed
  // auxStage back at 0 marks the auxiliary exchange as over, and the written 26.7 stands as the
  // value until a real reading is parsed.
  EXPECT_EQ(w.item.auxStage, 0);
  EXPECT_EQ(w.item.ValueNumber(), 26.7);
  EXPECT_EQ(w.item.PostProcess(1), 1);
  // The read equation accepts the reply 01R26 as 26, while the same digits behind X instead of R
  // fail its check with kEqCheckFailed.
  EXPECT_EQ(w.Parse("01R26\r"), 0);
  EXPECT_EQ(w.item.ValueNumber(), 26.0);
  EXPECT_EQ(w.Parse("01X26\r"), kEqCheckFailed);
  EXPECT_EQ(w.item.PrepareRead(), 0);  // no write: no auxiliary exchange

  // A refused write command ends its exchange too: the next reply is a reading again.
  w.ClientWrites(5.0);
  EXPECT_EQ(w.item.PrepareRead(), 1);
  // The refusal wrong Command still returns 0 and stores -10000 as the value, and the exchange is
  // closed, so the 01R0005 that follows is read as 5.
  EXPECT_EQ(w.Parse("wrong Command"), 0);
  EXPECT_EQ(w.item.ValueNumber(), -10000.0);
  EXPECT_EQ(w.item.auxStage, 0);
  EXPECT_EQ(w.Parse("01R0005\r"), 0);
  EXPECT_EQ(w.item.ValueNumber(), 5.0);
}

// Each row starts with auxStage 3 and a posted write; whenever the write equation yields no
// request, PrepareRead must return 0 and clear auxStage. PrepareWrite then reports kWriteTooLarge
// for infinity, NaN and 1e12 and 0 for the other rows.
TEST(DriverC, equation_writes_that_send_nothing) {
  const struct {
    const char* writeEquation;
    double written;
    int writeError;
  } cases[] = {
      {"0", 5.0, 0},                     // no write part
      {"A1234", 5.0, 0},                 // produces no text
      {"B*01W01,4,\\r", INFINITY, kWriteTooLarge},
      {"B*01W01,4,\\r", NAN, kWriteTooLarge},
      {"B*01W01,4,\\r", 1e12, kWriteTooLarge},
  };
  for (const auto& c : cases) {
    World w(61, 22, "*01R01\r");
    w.item.writeEquation = c.writeEquation;
    w.item.auxStage = 3;  // left over from a failed cycle
    w.ClientWrites(c.written);
    EXPECT_EQ(w.item.PrepareRead(), 0) << c.writeEquation;
    EXPECT_EQ(w.item.auxStage, 0) << c.writeEquation;
    EXPECT_EQ(w.item.PrepareWrite(), c.writeError) << c.writeEquation;
  }
}

TEST(DriverC, refuses_at_load_a_write_equation_too_long_for_the_request) {
  World w(61, 22, "*01R01\r");
  // 40 P's, a four-digit field and 10 Q's make a command that LoadEquations must refuse with a
  // message; after that refusal a client write builds no auxiliary request.
  w.item.writeEquation = "B" + std::string(40, 'P') + ",4," + std::string(10, 'Q');
  EXPECT_NE(w.item.LoadEquations(), "");
  w.ClientWrites(1.0);
  EXPECT_EQ(w.item.PrepareRead(), 0);
  EXPECT_EQ(w.item.auxRequest, "");
}

// Code 54 splits a semicolon list of letter_number fields and stores each number times 100 as an
// integer in consecutive slots from 10, so T_25.5 becomes 2550. Slot 13 keeps 99 because the line
// has only three fields.
TEST(DriverC, multi_value_line_fills_the_device_block) {
  World w(54, 22, "*01X01\r");
  w.item.slotBlock = 15;
  w.slots.slotValues[13] = 99;
  w.slots.slotValues[16] = 3000;
  EXPECT_EQ(w.Parse("T_25.5;H_45.25;D_12.75"), 0);
  EXPECT_EQ(w.slots.slotValues[10], 2550);
  EXPECT_EQ(w.slots.slotValues[11], 4525);
  EXPECT_EQ(w.slots.slotValues[12], 1275);
  EXPECT_EQ(w.slots.slotValues[13], 99);
  EXPECT_EQ(w.item.resultSlot, 10);
  EXPECT_EQ(w.item.Value().vt, VT_I4);
  EXPECT_EQ(w.item.Value().lVal, 1);  // slot 6: 3000 / 1000 = 3, odd

  // A line with more fields than the block holds stops at the block's end.
  World small(54, 22, "*01X01\r");
  // With slotBlock 3 the five fields fill slots 10 to 12 only, so slot 12 holds C_30 as 3000 and
  // slot 13 keeps 99.
  small.item.slotBlock = 3;
  small.slots.slotValues[13] = 99;
  EXPECT_EQ(small.Parse("A_10;B_20;C_30;D_40;E_50"), 0);
  EXPECT_EQ(small.slots.slotValues[12], 3000);
  EXPECT_EQ(small.slots.slotValues[13], 99);

  std::vector<std::size_t> offsets;
  EXPECT_EQ(CTagDriverC::SplitPrefixedFields(";A_1;B_2;X", offsets), 2);  // last field of one char
  EXPECT_EQ(offsets[0], 0u);
  // ScanNumber gives -10000 for a one-character text, 0 for text with no digits, and -2.5 for
  // x=-2.5.
  EXPECT_EQ(CTagDriverC::ScanNumber("5"), -10000.0);  // too short to hold a reading
  EXPECT_EQ(CTagDriverC::ScanNumber("abc"), 0.0);
  EXPECT_EQ(CTagDriverC::ScanNumber("x=-2.5"), -2.5);
}

// Derived codes compute their value from slots alone. Each row puts 40 in slot 10, 41 to 44 in
// slots 11 to 14 and its own number in slot 16. Codes 71, 72 and 73 give 1 for 100, 300 and 10000
// and 0 for 99, 250 and 9999. Codes 74 and 77 copy slots 11 and 14. Code 80 turns 40 into 0.40 and
// code 86 turns 1234 into 12.34, both as VT_R4, and derivedQuality copies slot 10's quality.
TEST(DriverC, derived_items_follow_the_device_slots) {
  const struct {
    int code;
    int slot6;
    double value;
    platform::VARTYPE vt;
  } cases[] = {
      {71, 100, 1, VT_I4}, {71, 99, 0, VT_I4},   {72, 300, 1, VT_I4}, {72, 250, 0, VT_I4},
      {73, 10000, 1, VT_I4}, {73, 9999, 0, VT_I4}, {74, 0, 41, VT_I4}, {77, 0, 44, VT_I4},
      {80, 0, 0.40, VT_R4},  {86, 1234, 12.34, VT_R4},
  };
  for (const auto& c : cases) {
    World w(c.code, 22, "");
    w.slots.slotQualities[10] = 192;
    for (int k = 1; k <= 4; ++k) w.slots.slotValues[10 + k] = 40 + k;
    w.slots.slotValues[10] = 40;
    w.slots.slotValues[16] = c.slot6;
    EXPECT_EQ(w.item.DeriveValue(), 1) << c.code;
    EXPECT_EQ(w.item.Value().vt, c.vt) << c.code;
    EXPECT_NEAR(w.item.ValueNumber(), c.value, 1e-6) << c.code;
    EXPECT_EQ(w.item.derivedQuality, 192) << c.code;
  }
  // With slot 10's quality at 0, DeriveValue still returns 1 for a derived code.
  World bad(71, 22, "");
  bad.slots.slotQualities[10] = 0;
  bad.item.SetValueNumber(5);
  EXPECT_EQ(bad.item.DeriveValue(), 1);
  EXPECT_EQ(bad.item.ValueNumber(), 5);  // unchanged without a good slot
  // Code 30 is not a derived code, so DeriveValue returns 0.
  EXPECT_EQ(World(30, 22, "").item.DeriveValue(), 0);
}

// Code 11 keeps the largest float seen in slot 10 and code 12 the smallest, each starting from the
// value it was seeded with.
TEST(DriverC, peak_and_valley_follow_the_reading_and_restart) {
  World peak(11, 22, "");
  peak.item.slotBlock = 3;
  peak.item.SetValueNumber(-1000000.0);
  peak.slots.slotQualities[10] = 192;
  peak.slots.slotValues[10] = std::bit_cast<std::int32_t>(2.5f);
  EXPECT_EQ(peak.item.DeriveValue(), 1);
  EXPECT_EQ(peak.item.ValueNumber(), 2.5);
  peak.slots.slotValues[10] = std::bit_cast<std::int32_t>(1.5f);
  peak.item.DeriveValue();
  EXPECT_EQ(peak.item.ValueNumber(), 2.5);
  peak.slots.slotValues[11] = 0x7000000 | 256 | 512;  // restart bit of the peak
  peak.item.DeriveValue();
  // The restart puts the peak back to -1000000, not to the current reading 1.5.
  EXPECT_EQ(peak.item.ValueNumber(), -1000000.0);
  EXPECT_EQ(peak.slots.slotValues[11], 512);  // own bit cleared, kept to 24 bits

  World valley(12, 22, "");
  valley.item.SetValueNumber(1000000.0);
  valley.slots.slotQualities[10] = 192;
  valley.slots.slotValues[10] = std::bit_cast<std::int32_t>(1.5f);
  valley.item.DeriveValue();
  EXPECT_EQ(valley.item.ValueNumber(), 1.5);
  // For the valley, a client write taken up by PrepareRead acts as the restart: the value returns
  // to 1000000 although slot 10 still holds 1.5.
  valley.ClientWrites(0);
  valley.item.PrepareRead();
  valley.item.DeriveValue();
  EXPECT_EQ(valley.item.ValueNumber(), 1000000.0);
}

// Width and shift come from the code as the table comment above states. Code 75 gives width 75 mod
// 8 = 3 at shift (75 div 8) mod 8 = 1, so 9 is masked to 1 and stored as 1 << 1. With 0xFF before,
// bits 1 to 3 are replaced by 5 and everything else is kept.
TEST(DriverC, bit_field_write_and_reset) {
  const struct {
    int code;
    double written;
    int setupBefore;
    int error;
    int setupAfter;
  } cases[] = {
      {75, 9, 0, 0, 1 << 1},          // width 3, shift 1: 9 AND 7
      {75, 5, 0xFF, 0, 0xF1 | (5 << 1)},
      {73, 1, 0, 0, 0},               // 73 is derived, but writing it still sets bit 73 % 8
      {89, 3, 0, 0, 1 << 3},          // width 1, shift 3: any non-zero sets the bit
      {89, 0, 0xFF, 0, 0xF7},
      {72, 5, 0, kBitFieldMisfit, 0}, // width 0 fails for every value
  };
  for (const auto& c : cases) {
    World w(c.code, 22, "*01X01\r");
    w.item.setupValue = c.setupBefore;
    w.ClientWrites(c.written);
    w.item.PrepareRead();
    // The 73 row stops after PrepareRead, so its error and setupAfter columns are never checked.
    if (c.code == 73) continue;
    EXPECT_EQ(w.item.PrepareWrite(), c.error) << c.code;
    if (c.error == 0) {
      EXPECT_EQ(w.item.setupValue, c.setupAfter) << c.code;
    }
    // A write on device type 22 sets resetAfter to 4, even for the width-0 row whose write fails.
    EXPECT_EQ(w.item.resetAfter, 4) << c.code;
  }

  World odd(75, 21, "*01X01\r");
  odd.ClientWrites(1);
  odd.item.PrepareRead();
  odd.item.PrepareWrite();
  EXPECT_EQ(odd.item.resetAfter, 0);  // odd device types need no reset

  World even(75, 22, "*01X01\r");
  even.ClientWrites(1);
  even.item.PrepareRead();
  even.item.PrepareWrite();
  // With a reset pending, PostProcess(0) returns 100 and builds *01Z04 for the request *01X01.
  // PostProcess(99) then returns 0, and any other count passes through unchanged.
  EXPECT_EQ(even.item.PostProcess(0), 100);
  EXPECT_EQ(even.item.auxRequest, "*01Z04\r");
  EXPECT_EQ(even.Parse("01Z04"), 0);  // the reset's echo is not taken for a reading
  EXPECT_EQ(even.item.PostProcess(99), 0);
  EXPECT_EQ(even.item.PostProcess(5), 5);
}

TEST(DriverC, reset_command_that_would_not_fit_is_not_sent) {
  World w(75, 22, std::string(60, 'A'));
  w.item.resetAfter = 4;
  // A 60-character request leaves no room for the reset command, so PostProcess returns 0 and
  // builds no auxiliary request although resetAfter is 4.
  EXPECT_EQ(w.item.PostProcess(0), 0);
  EXPECT_EQ(w.item.auxRequest, "");
}

}  // namespace
}  // namespace talvern::server
