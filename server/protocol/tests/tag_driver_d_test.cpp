/*
 * Checks the D tag driver through the fixture world, built here with slot base 10 so that slot k
 * of an item's block is slotValues[10 + k]. The tests cover reply parsing for each response code
 * and the static readers that fill the block from a reply line. They also cover unit conversion
 * and the request rewriting and write handling that PrepareRead and PrepareWrite share. The reset
 * that PostProcess schedules and the values derived from block slots are checked last.
 * CycleUpToSend runs the PrepareRead-then-PrepareWrite half of a polling cycle. The write tests
 * check the request on the cycle that takes a write and on the cycles that follow, so their
 * expectations depend on that order.
 */
#include "server/protocol/tag_driver_d.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

#include "driver_fixture.h"
#include "server/protocol/instrument_protocol.h"
#include "server/protocol/value_codec.h"

namespace talvern::server {
namespace {

using platform::VARIANT;
using platform::VT_BSTR;
using platform::VT_I4;
using platform::VT_R4;
using platform::VT_R8;
using testing::DriverWorld;
using testing::kAnyValue;
using World = DriverWorld<CTagDriverD>;

// Slot base given to every world; result and quality slots are checked as offsets from it.
constexpr int kBase = 10;
// Seed for the item's value: a row that expects kUntouched proves that Parse stored nothing.
constexpr double kUntouched = -777;

// Returns a reference, so tests can both seed a block slot and read it back.
std::int32_t& SlotOf(World& w, int k) { return w.slots.slotValues[kBase + k]; }

// The request is part of each row because several codes check the reply's echo against it. vt is
// the expected VARIANT type, and a non-empty text switches the check to the BSTR contents.
struct ReadCase {
  int code;
  const char* request;
  std::string reply;
  int error;
  double value;           // kAnyValue: not checked; on an error the value must stay untouched
  int vt = VT_R8;
  const char* text = "";  // for text values
};

TEST(DriverD, parses_every_reply_case) {
  // For the register codes an echo must match the request's address and register: 01?46 against
  // request *01R01 and 05R0200007D against *05R01 both give kErrWrongRegister. The request R01
  // without an address still matches R0100000A, which reads as 10.
  const ReadCase cases[] = {
      // Texts that win over every response code.
      {15, "*05R01\r", "05 Terminal", kErrDeviceServerPrompt, kAnyValue},
      {20, "*05V01\r", "No data", 43, kAnyValue},
      {20, "*05V01\r", "No Data\r", 43, kAnyValue},
      {1, "*05R01\r", "wrong", kErrNoEcho, -10000.0},
      {51, "*05R01\r", "unknown command", kErrNoEcho, -10000.0},
      // An error reply stays an error where the value would be read from its data; elsewhere the
      // code's own checks judge it, and a text item shows it.
      {15, "*05R01\r", "?46", 46, kAnyValue},
      {15, "*05R01\r", "?", kErrOtherErrorReply, kAnyValue},
      {50, "*05R01\r", "?x", kErrOtherErrorReply, kAnyValue},
      {51, "*05R01\r", "?46", 46, kAnyValue},
      {51, "*05V04\r", "05V04?47", 47, kAnyValue},
      {2, "*05E03\r", "05?46", 46, kAnyValue},  // an enable/disable command refused
      {2, "*05D03\r", "?", kErrOtherErrorReply, kAnyValue},
      {2, "*05E03\r", "05E03", 0, kUntouched},
      {5, "*05U01\r", "05U01?46", 46, kAnyValue},
      {6, "*05U03\r", "05U03?45", 45, kAnyValue},
      {13, "*05U01\r", "05U01?46", 46, kAnyValue},
      {14, "*05U01\r", "05U01?0", kErrOtherErrorReply, kAnyValue},
      {1, "*01R01\r", "01?46", kErrWrongRegister, kAnyValue},
      {1, "*05R01\r", "05R?1", kErrWrongRegister, kAnyValue},
      {16, "*05R01\r", "?46", 43, kAnyValue},
      {20, "*05V01\r", "?46", 43, kAnyValue},
      {19, "*05R01\r", "?46", 0, kAnyValue, VT_BSTR, "?46"},
      {7, "*05R01\r", "?0", 0, kUntouched},
      {15, "*05R01\r", "", kErrEmptyReply, kAnyValue},
      // 1, 3: register replies; acknowledgements carry no value.
      {1, "*05R01\r", "05R0100007D", 0, 125},
      {3, "*05R01\r", "05R01A0007D", 0, -125},
      {1, "R01\r", "R0100000A", 0, 10},
      {1, "*05R01\r", "05W01", 0, kUntouched},
      {1, "*05R01\r", "05Z02", 0, kUntouched},
      {1, "*05R01\r", "05X0100007D", kErrWrongRegister, kAnyValue},
      {1, "*05R01\r", "05R0200007D", kErrWrongRegister, kAnyValue},
      {1, "*05R01\r", "05R01", kErrBadCharacters, kAnyValue},
      {1, "*05R01\r", "05R01QQ", kErrWrongRegister, kAnyValue},
      // 4, 5, 6
      {4, "*05E03\r", "05E03", 0, kUntouched},
      {4, "*05E03\r", "05R03", kErrWrongRegister, kAnyValue},
      {5, "*05U01\r", "05U01B", 0, 1},
      {5, "*05U01\r", "05U01A", 0, 0},
      {5, "*05U03\r", "05U03B", kErrWrongRegister, kAnyValue},
      {6, "*05U03\r", "05U0317", 0, 17},
      {6, "*01U03\r", "01U0312.5", 0, 12.5},
      {6, "*01U03\r", "01U03-0.25E1\r", 0, -2.5},
      {6, "*05U03\r", "05U03ab", kErrBadCharacters, kAnyValue},
      // 10: the third reading of a line, 100 or more
      {10, "*05V01\r", "1 2 3 25.0 C 1013 mbar 100.0 %", 0, 1, VT_I4},
      {10, "*05V01\r", "1 2 3 25.0 C 1013 mbar 99.99 %", 0, 0, VT_I4},
      // A missing third reading leaves its slot at 0; only a line with nothing to read is an error.
      {10, "*05V01\r", "1 2 3 25.0 C 1013.2 mbar", 0, 0, VT_I4},
      {10, "*05V01\r", "1 2", 0, 0, VT_I4},
      {10, "*05V01\r", "Over range", 43, kAnyValue},
      // 13, 14: the status character of the reply
      {13, "*05U01\r", "05U01a", 0, 1},
      {14, "*05U01\r", "05U01a", 0, 0},
      {14, "*05U01\r", "05U01b", 0, 1},
      {13, "*05U01\r", "05U01", kErrBadCharacters, kAnyValue},
      {13, "*05R01\r", "05U01a", kErrNoEcho, kAnyValue},
      // 15, 16, 17
      {15, "*05R01\r", "42.7\r", 0, 42, VT_I4},
      {15, "*05R01\r", "#-5", 0, -5, VT_I4},
      {15, "*05R01\r", "abc", kErrBadCharacters, kAnyValue},
      {16, "*05R01\r", "21.5 45.25\r", 0, 21.5, VT_R4},
      {16, "*05R01\r", "21.5", 43, kAnyValue},
      {17, "*05R01\r", "25 100", 0, 77, VT_R4},
      {17, "*05R01\r", "-20000 0", 0, -20000, VT_R4},
      // 19: text
      {19, "*05R01\r", "BARO-7 v2.1   \r", 0, kAnyValue, VT_BSTR, "BARO-7 v2.1"},
      {19, "*05R01\r", "0123456789ABCDEFGHIJ", 0, kAnyValue, VT_BSTR, "0123456789ABCDEF"},
      {19, "*05R01\r", "Unit?7", 0, kAnyValue, VT_BSTR, "Unit?7"},
      {19, "*05R01\r", "X", 43, kAnyValue},
      // 20 to 26, 56: the first reading, converted by the code
      {20, "*05V01\r", "1 2 3 77.0 F 29.92 inHg", 0, 25.0, VT_R4},
      {23, "*05V01\r", "1 2 3 25.0 C 1013.2 mbar", 0, 77.0, VT_R4},
      {26, "*05V01\r", "1 2 3 25.0 C 1013.2 mbar", 0, 25.0, VT_R4},
      {20, "*05V01\r", "1 2 3", 43, kAnyValue},
      {20, "*05V01\r", "Over range", 43, kAnyValue},
      {56, "*05V01\r", "1 2 3 12.5 m", 0, 12.5, VT_R4},
      // 31, 37: the second integer of a line
      {31, "*05V02\r", "5 7 1 2 3 4 5 6", 0, 7, VT_I4},
      {37, "*05V02\r", "5 7 1 2", 0, 7, VT_I4},
      {31, "*05V02\r", "5 7 1", 43, kAnyValue},
      // 50, 51: a hexadecimal status word
      {50, "*05V04\r", "40\r", 0, 0, VT_I4},
      {50, "*05V04\r", "3F\r", 0, 1, VT_I4},
      {51, "*05V04\r", "1A2B", 0, 0x1A2B, VT_I4},
      {51, "*05V04\r", "zz", kErrBadCharacters, kAnyValue},
      // 62: the name of a status line
      {62, "*05V03\r", "1   PUMP1  0111111", 0, kAnyValue, VT_BSTR, "PUMP1 "},
      {62, "*05V03\r", "1 PUMP1?     ", 43, kAnyValue},
      // Codes without a reading.
      {7, "*05R01\r", "anything", 0, kUntouched},
      {0, "*05R01\r", "01R01\r", 0, kUntouched},
      {99, "*05R01\r", "x", 0, kUntouched},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.code) + " " + c.reply);
    // Device type 30 and slot base kBase for every row; the value is seeded so an error row can
    // prove it was left alone.
    World w(c.code, 30, c.request, kBase);
    w.item.SetValueNumber(kUntouched);
    EXPECT_EQ(w.Parse(c.reply), c.error);
    const VARIANT v = w.item.Value();
    // Text rows check only the BSTR. Value rows check type and number even when Parse fails, and
    // error rows with kAnyValue must keep the seed.
    if (*c.text != '\0') {
      EXPECT_EQ(v.vt, VT_BSTR);
      EXPECT_EQ(v.bstrVal, c.text);
    } else if (!std::isnan(c.value)) {
      EXPECT_EQ(v.vt, c.vt);
      EXPECT_NEAR(w.item.ValueNumber(), c.value, 1e-4);
    } else if (c.error != 0) {
      EXPECT_EQ(w.item.ValueNumber(), kUntouched);
    }
  }
}

TEST(DriverD, readings_lines_fill_the_shared_slots) {
  {
    SCOPED_TRACE("barometric line in Celsius read as Fahrenheit");
    // Slot 2 holds the first reading converted and times 100 (25 C becomes 77 F, so 7700), and
    // slot 4 holds the pressure times 100. Slot 1 is 2 for this two-pair line and 1 for the
    // one-pair line below, while slot 9 follows the line's second field (2 here, 9 below).
    World w(23, 30, "*05V01\r", kBase);
    ASSERT_EQ(w.Parse("1 2 3 25.0 C 1013.2 mbar"), 0);
    EXPECT_EQ(SlotOf(w, 1), 2);
    EXPECT_EQ(SlotOf(w, 2), 7700);
    EXPECT_EQ(SlotOf(w, 4), 101320);
    EXPECT_EQ(SlotOf(w, 9), 2);
    EXPECT_EQ(w.item.resultSlot, kBase);
    EXPECT_EQ(w.item.qualitySlot, kBase);
  }
  {
    SCOPED_TRACE("inches of mercury to millibar");
    World w(20, 30, "*05V01\r", kBase);
    ASSERT_EQ(w.Parse("1 2 3 77.0 F 29.92 inHg"), 0);
    // 29.92 inHg times 33.864 is about 1013.21 mbar, stored times 100 as 101321.
    EXPECT_EQ(SlotOf(w, 4), 101321);
  }
  {
    SCOPED_TRACE("a shorter line clears the readings it no longer holds");
    World w(56, 30, "*05V01\r", kBase);
    ASSERT_EQ(w.Parse("1 2 3 1.0 a 2.0 b 3.0 c 4.0 d"), 0);
    EXPECT_EQ(SlotOf(w, 8), 400);
    // The one-pair line must zero slots 4, 6 and 8 left over from the four-pair line, so stale
    // readings do not survive.
    ASSERT_EQ(w.Parse("1 9 3 1.5 a"), 0);
    EXPECT_EQ(SlotOf(w, 1), 1);
    EXPECT_EQ(SlotOf(w, 2), 150);
    EXPECT_EQ((std::vector{SlotOf(w, 4), SlotOf(w, 6), SlotOf(w, 8)}), (std::vector{0, 0, 0}));
    EXPECT_EQ(SlotOf(w, 9), 9);
  }
}

TEST(DriverD, line_readers_stop_at_what_they_cannot_read_and_stay_in_the_block) {
  SlotStore store;
  store.slotValues.fill(-1);
  constexpr int first = 100;
  // Reads the slot just before the block and the one just after it; both must keep the fill value
  // -1.
  auto outside = [&] { return std::vector{store.slotValues[first - 1], store.slotValues[first + kDriverDSlotBlock]}; };

  // A unit word longer than its place is cut; the pairs after it are still read.
  EXPECT_EQ(CTagDriverD::ParseReadingsLine("1 2 3 1.0 averyveryverylongunit 2.0 b", &store, first), 7);
  // The return value counts the fields read: 3 leading integers plus 2 pairs gives 7, with the
  // pair after the cut unit stored at slot 4 as 200.
  EXPECT_EQ(store.slotValues[first + 4], 200);
  // A reading that is no finite float ends the line there.
  EXPECT_EQ(CTagDriverD::ParseReadingsLine("1 2 3 1.0 a nan b", &store, first), 5);
  // 1e39 does not fit a float, so reading stops after the three leading integers.
  EXPECT_EQ(CTagDriverD::ParseReadingsLine("1 2 3 1e39 a", &store, first), 3);
  EXPECT_EQ(CTagDriverD::ParseReadingsLine("", &store, first), 0);
  // More fields than the format holds are not read.
  EXPECT_EQ(CTagDriverD::ParseReadingsLine("1 2 3 1 a 2 b 3 c 4 d 5 e 6 f", &store, first), 11);
  // Of ten integers only 8 are read; the second, too large for 32 bits, is stored clamped to the
  // int32 maximum at first + 18, and first + 17 holds 8.
  EXPECT_EQ(CTagDriverD::ParseIntegerLine("1 99999999999 3 4 5 6 7 8 9 10", &store, first), 8);
  EXPECT_EQ(store.slotValues[first + 18], std::numeric_limits<std::int32_t>::max());
  EXPECT_EQ(store.slotValues[first + 17], 8);
  EXPECT_EQ(outside(), (std::vector{-1, -1}));

  // A block at the very end of the tables writes nothing past them.
  SlotStore edge;
  // The block starts 5 slots before the end of the tables, yet all 8 integers are still counted
  // and the last slot stays 0. A null store is accepted and only the count is returned.
  EXPECT_EQ(CTagDriverD::ParseIntegerLine("1 2 3 4 5 6 7 8", &edge, kSlotCount - 5), 8);
  EXPECT_EQ(edge.slotValues[kSlotCount - 1], 0);
  EXPECT_EQ(CTagDriverD::ParseIntegerLine("1 2 3 4 5 6 7 8", nullptr, 0), 8);
}

TEST(DriverD, status_lines_give_a_name_and_a_binary_word) {
  struct Case {
    const char* line;
    const char* name;
    int word;
    int bit6Clear;
  };
  const Case cases[] = {
      {"1 PUMP01    0111111", "PUMP01  ", 0b0111111, 1},
      {"1   PUMP1  0 1000000", "PUMP1 ", 0b1000000, 0},  // blank 13th: the word starts at the 14th
      {"12 VALVE_A  10", "VALVE_A ", 0b10, 1},            // second character no blank: name one later
      {"1         abc   ", " ", 0, 1},  // at most 7 blanks are skipped
  };
  // The binary word goes into slot 10 and slot 11 is 1 when bit 6 of it is clear: 0111111 gives 63
  // with 1, and 1000000 gives 64 with 0.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    SlotStore store;
    std::string name = "junk";
    EXPECT_EQ(CTagDriverD::ParseStatusLine(c.line, name, &store, 0), 3);
    EXPECT_EQ(name, c.name);
    EXPECT_EQ(store.slotValues[10], c.word);
    EXPECT_EQ(store.slotValues[11], c.bit6Clear);
  }
  std::string name = "kept";
  SlotStore store;
  // A line whose word is the single digit 0 returns 0 and leaves the name as it was.
  EXPECT_EQ(CTagDriverD::ParseStatusLine("1 PUMP01    0", name, &store, 0), 0);
  EXPECT_EQ(name, "kept");
}

TEST(DriverD, unit_conversion_by_response_code) {
  struct Case {
    int code;
    double reading;
    const char* unit;
    double expected;
  };
  // The code picks the target units. 20 and 23 give pressures in mbar, 21 and 24 in inHg, and 22
  // and 25 in mmHg. 20 and 22 turn Fahrenheit into Celsius and 23 turns Celsius into Fahrenheit.
  // 25 and 26 leave F readings as they are, and code 19 or an unknown unit such as rpm returns the
  // reading unchanged.
  const Case cases[] = {
      {20, 212, "F", 100},          {20, 1, "inHg", 33.864},      {20, 1, "mmHg", 1.333},
      {20, 1, "mbar", 1},           {21, 1, "mbar", 0.02953},     {21, 1, "mmHg", 0.03937},
      {21, 1, "inHg", 1},           {22, 1, "mbar", 0.750062},    {22, 1, "inHg", 25.4},
      {22, 50, "degF", 10},         {23, 100, "C", 212},          {23, 1, "inHg", 33.864},
      {24, 1, "mbar", 0.02953},     {25, 1, "inHg", 25.4},        {25, 0, "F", 0},
      {26, 77, "F", 77},            {19, 1, "inHg", 1},           {23, 1, "rpm", 1},
  };
  for (const Case& c : cases)
    EXPECT_NEAR(CTagDriverD::ConvertReadingUnit(c.reading, c.unit, c.code), c.expected, 1e-9)
        << c.code << " " << c.unit;
}

// One polling cycle as the loops run it, up to the request that goes out.
int CycleUpToSend(World& w) {
  w.item.PrepareRead();
  // PrepareWrite's result is where a refused write shows up.
  return w.item.PrepareWrite();
}

TEST(DriverD, a_register_write_goes_out_once_then_the_item_reads_again) {
  // Device type 31 is odd, so a reset follows the read that comes after a write; 05R01000040 reads
  // as 64.
  World w(1, 31, "*05R01\r", kBase);
  ASSERT_EQ(CycleUpToSend(w), 0);
  ASSERT_EQ(w.Parse("05R01000040"), 0);
  ASSERT_DOUBLE_EQ(w.item.ValueNumber(), 64);

  w.ClientWrites(125);
  ASSERT_EQ(CycleUpToSend(w), 0);
  // The written 125 goes out as the word 10007D, the same word that is later read back as 125.
  EXPECT_EQ(w.item.request, "*05W0110007D\r");
  EXPECT_EQ(w.Parse("05W01"), 0);
  EXPECT_EQ(w.item.PostProcess(0), 0);

  // The next cycle reads again, and an odd device type gets its reset after it.
  ASSERT_EQ(CycleUpToSend(w), 0);
  EXPECT_EQ(w.item.request, "*05R01\r");
  ASSERT_EQ(w.Parse("05R0110007D"), 0);
  EXPECT_DOUBLE_EQ(w.item.ValueNumber(), 125);
  // The reset is pending once per write: PostProcess(0) returns 100 with the Z02 request here, and
  // on the following cycle PostProcess(0) returns 0 again.
  EXPECT_EQ(w.item.PostProcess(0), 100);
  EXPECT_EQ(w.item.auxRequest, "*05Z02\r");
  EXPECT_EQ(w.item.PostProcess(99), 0);

  ASSERT_EQ(CycleUpToSend(w), 0);
  EXPECT_EQ(w.item.request, "*05R01\r");
  EXPECT_EQ(w.item.PostProcess(0), 0);
}

TEST(DriverD, refused_writes_send_nothing_and_leave_the_request_alone) {
  struct Case {
    double written;
    int error;
  };
  const Case cases[] = {
      {-20000, 0},  // at or below -10000: ignored
      {std::numeric_limits<double>::quiet_NaN(), kWriteTooLarge},
      {std::numeric_limits<double>::infinity(), kWriteTooLarge},
      {-std::numeric_limits<double>::infinity(), kWriteTooLarge},
      {1e300, kEncodeFailed},
      {64, kWriteUnchanged},  // the word last read
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.written);
    // Each row reads a word first, then posts a write. Whatever PrepareWrite reports, the request
    // keeps its read form on this cycle and the next, and type 30 schedules no reset.
    World w(3, 30, "*05R01\r", kBase);
    ASSERT_EQ(CycleUpToSend(w), 0);
    ASSERT_EQ(w.Parse("05R01100040"), 0);
    w.ClientWrites(c.written);
    EXPECT_EQ(CycleUpToSend(w), c.error);
    EXPECT_EQ(w.item.request, "*05R01\r");
    EXPECT_EQ(CycleUpToSend(w), 0);
    EXPECT_EQ(w.item.request, "*05R01\r");
    EXPECT_EQ(w.item.resetAfter, 0);  // even device type
  }
}

TEST(DriverD, requests_take_their_instrument_forms_once) {
  struct Case {
    int code;
    const char* request;
    const char* sent;
  };
  // Codes 1 and 20 rewrite their request into the device's forms. Code 21 and the address 15 leave
  // it as it is.
  const Case cases[] = {
      {1, "*05SR2", "*SR052\r"},
      {20, "*05V01\r", "500V01\r\r"},  // the request's own carriage return kept
      {31, "*05V02", "500V02\r"},
      {20, "*05SR2\r", "*SR002\r"},  // both forms, in that order
      {21, "*05V01\r", "*05V01\r"},
      {20, "*15V01\r", "*15V01\r"},
      {20, "*0", "00\r"},  // short requests: nothing read past their end
      {1, "*0SR", "*SR0S\r"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    World w(c.code, 30, c.request, kBase);
    ASSERT_EQ(CycleUpToSend(w), 0);
    EXPECT_EQ(w.item.request, c.sent);
    // The second cycle must give the same text, so the rewrite is never applied again to its own
    // result.
    ASSERT_EQ(CycleUpToSend(w), 0);
    EXPECT_EQ(w.item.request, c.sent);
  }
}

TEST(DriverD, enable_disable_item_switches_its_letter_for_a_written_zero) {
  World w(2, 30, "*05E03\r", kBase);
  ASSERT_EQ(CycleUpToSend(w), 0);
  EXPECT_EQ(w.item.request, "*05E03\r");
  w.ClientWrites(0);
  // Writing 0 is taken on this cycle while the E form still goes out. After the echo 05E03 is
  // parsed, the next cycle sends the D form and the value shows 0, and the cycle after that
  // returns to E.
  ASSERT_EQ(CycleUpToSend(w), 0);  // the write is taken: read form still
  EXPECT_EQ(w.Parse("05E03"), 0);
  ASSERT_EQ(CycleUpToSend(w), 0);
  EXPECT_EQ(w.item.request, "*05D03\r");
  EXPECT_DOUBLE_EQ(w.item.ValueNumber(), 0.0);
  ASSERT_EQ(CycleUpToSend(w), 0);
  EXPECT_EQ(w.item.request, "*05E03\r");

  // A refused write does not count as "enable".
  World refused(2, 30, "*05E03\r", kBase);
  refused.ClientWrites(std::numeric_limits<double>::quiet_NaN());
  refused.item.PrepareRead();
  EXPECT_EQ(refused.item.PrepareWrite(), kWriteTooLarge);
  refused.item.PrepareRead();
  EXPECT_EQ(refused.item.request, "*05E03\r");
  EXPECT_NE(refused.item.ValueNumber(), 1.0);
}

TEST(DriverD, text_item_sends_the_written_text_decoded) {
  World w(50, 30, "*05V04\r", kBase);
  ASSERT_EQ(CycleUpToSend(w), 0);
  EXPECT_EQ(w.item.request, "*05V04\r");
  // \x0d becomes a carriage return and a doubled backslash one backslash, so the written text goes
  // out as *05T, CR, \ok, CR.
  w.ClientWritesText("*05T\\x0d\\\\ok\\r");
  ASSERT_EQ(CycleUpToSend(w), 0);
  EXPECT_EQ(w.item.request, "*05T\r\\ok\r");
  // writeTaken is 1 only on the cycle that took the text and drops to 0 on the next, while the
  // request keeps the text.
  EXPECT_EQ(w.item.writeTaken, 1);
  ASSERT_EQ(CycleUpToSend(w), 0);
  EXPECT_EQ(w.item.request, "*05T\r\\ok\r");  // stays the item's request
  EXPECT_EQ(w.item.writeTaken, 0);

  // Malformed escapes read as for every client text.
  for (const auto& [written, sent] : {std::pair{"A\\xZZB", "ASB"}, {"cut\\x4", "cut"}}) {
    w.ClientWritesText(written);
    ASSERT_EQ(CycleUpToSend(w), 0);
    EXPECT_EQ(w.item.request, sent) << written;
  }
}

TEST(DriverD, derived_items_take_their_slot) {
  struct Case {
    int code;
    double value;
    int vt;
    int quality;
    int qualitySlot;
  };
  const Case cases[] = {
      {18, 1.0, VT_R4, 100, kBase},        {27, 5.0, VT_R4, 100, kBase},        {57, 5.0, VT_R4, 100, kBase},
      {28, 7.0, VT_R4, 100, kBase},        {58, 7.0, VT_R4, 100, kBase},        {29, 9.0, VT_R4, 100, kBase},
      {59, 9.0, VT_R4, 100, kBase},        {30, 200, VT_I4, 100, kBase},        {60, 200, VT_I4, 100, kBase},
      {61, 1000, VT_I4, 100, kBase},       {32, 1300, VT_I4, 112, kBase + 12},  {36, 1700, VT_I4, 112, kBase + 12},
      {63, 1200, VT_I4, 192, -1},          {64, 1100, VT_I4, 110, kBase + 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    World w(c.code, 30, "*05V01\r", kBase);
    // Slot k holds (k + 1) * 100 with quality 100 + k, so each result names the slot read. Float
    // codes divide by 100: 27 reads slot 4's 500 as 5.0. Integer codes take the slot as it is: 30
    // reads slot 1 as 200. Quality comes from qualitySlot, which is kBase + 12 for both 32 and 36
    // although 36 reads slot 16. Code 63 gets 192 with no quality slot.
    for (int k = 0; k < kDriverDSlotBlock; ++k) {
      SlotOf(w, k) = (k + 1) * 100;
      w.slots.slotQualities[kBase + k] = 100 + k;
    }
    // A taken write must be cleared by DeriveValue for every derived code.
    w.item.writeTaken = 1;
    ASSERT_EQ(w.item.DeriveValue(), 1);
    EXPECT_EQ(w.item.Value().vt, c.vt);
    EXPECT_NEAR(w.item.ValueNumber(), c.value, 1e-6);
    EXPECT_EQ(w.item.derivedQuality, c.quality);
    EXPECT_EQ(w.item.qualitySlot, c.qualitySlot);
    EXPECT_EQ(w.item.writeTaken, 0);
  }
  World w(63, 30, "*05V01\r", kBase);
  SlotOf(w, 11) = 1;
  w.slots.slotQualities[kBase] = 64;
  ASSERT_EQ(w.item.DeriveValue(), 1);
  EXPECT_EQ(w.item.ValueNumber(), 0);  // no good reading behind the status
  // These codes take their value from a reply, so DeriveValue returns 0 for them.
  for (int code : {0, 13, 20, 62}) {
    World other(code, 30, "*05V01\r", kBase);
    EXPECT_EQ(other.item.DeriveValue(), 0) << code;
  }
}

TEST(DriverD, peak_and_valley_follow_slot_zero_and_restart) {
  World peak(11, 30, "*05V01\r", kBase);
  peak.item.SetValueNumber(-1000000.0);
  SlotOf(peak, 0) = std::bit_cast<std::int32_t>(12.5f);
  // A quality other than 192 leaves the peak at its seed. Once it is 192, the value follows the
  // float bits of slot 0 and derivedQuality copies 192.
  peak.slots.slotQualities[kBase] = 0;
  ASSERT_EQ(peak.item.DeriveValue(), 1);
  EXPECT_EQ(peak.item.ValueNumber(), -1000000.0);  // no good reading yet
  peak.slots.slotQualities[kBase] = 192;
  ASSERT_EQ(peak.item.DeriveValue(), 1);
  EXPECT_EQ(peak.item.ValueNumber(), 12.5);
  EXPECT_EQ(peak.item.derivedQuality, 192);
  SlotOf(peak, 1) = 0x7000300;  // both restart bits and bits above 23
  ASSERT_EQ(peak.item.DeriveValue(), 1);
  EXPECT_EQ(peak.item.ValueNumber(), -1000000.0);
  // Of the restart bits 0x100 and 0x200 the peak clears only its own 0x100, and the bits above 23
  // are dropped, leaving 0x200.
  EXPECT_EQ(SlotOf(peak, 1), 0x200);

  World valley(12, 30, "*05V01\r", kBase);
  valley.item.SetValueNumber(1000000.0);
  SlotOf(valley, 0) = std::bit_cast<std::int32_t>(-3.0f);
  valley.slots.slotQualities[kBase] = 192;
  ASSERT_EQ(valley.item.DeriveValue(), 1);
  EXPECT_EQ(valley.item.ValueNumber(), -3.0);
  // For the valley a taken write is the restart, back to 1000000.
  valley.item.writeTaken = 1;
  ASSERT_EQ(valley.item.DeriveValue(), 1);
  EXPECT_EQ(valley.item.ValueNumber(), 1000000.0);
}

TEST(DriverD, post_process_counts) {
  World w(1, 31, "*05R01\r", kBase);
  // With no reset pending, counts up to 90 pass through and 91 gives 0.
  EXPECT_EQ(w.item.PostProcess(5), 5);
  EXPECT_EQ(w.item.PostProcess(90), 90);
  EXPECT_EQ(w.item.PostProcess(91), 0);
  EXPECT_EQ(w.item.PostProcess(0), 0);
  w.item.resetAfter = 1;
  w.item.request = "Q";
  // With resetAfter 1 and request Q, the reset request becomes QZ02 and PostProcess returns 100.
  EXPECT_EQ(w.item.PostProcess(0), 100);
  EXPECT_EQ(w.item.auxRequest, "QZ02\r");
  // An empty request gives no reset: PostProcess returns 0.
  w.item.request.clear();
  EXPECT_EQ(w.item.PostProcess(0), 0);
}

TEST(DriverD, quality_slots_by_code) {
  const std::pair<int, int> cases[] = {{3, 3}, {13, 2}, {14, 2}, {16, 0}, {21, 0}, {26, 0},
                                       {56, 0}, {61, 0}, {31, 12}, {34, 12}, {62, 10}, {64, 10}};
  // PrepareRead sets qualitySlot to kBase plus an offset chosen by the code; the derived items
  // above are judged against that slot's quality.
  for (const auto& [code, offset] : cases) {
    World w(code, 30, "*05U01\r", kBase);
    w.item.PrepareRead();
    EXPECT_EQ(w.item.qualitySlot, kBase + offset) << code;
  }
}

}  // namespace
}  // namespace talvern::server
