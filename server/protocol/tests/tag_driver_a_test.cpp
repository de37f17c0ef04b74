/*
 * Exercises the first tag driver through the fixture: each reply code is parsed against a table,
 * each write code is built into a wire request, and multi-step exchanges are walked call by call.
 * The walks show the order of calls. PrepareRead returns how many set-up reads come before the
 * item's own read, Parse handles each reply in turn, PrepareWrite builds the request, and
 * PostProcess decides whether the exchange repeats. Derived items such as peak, valley and status
 * flags read the shared slot store that a reading item fills.
 */
#include "server/protocol/tag_driver_a.h"

#include <gtest/gtest.h>

#include <cmath>

#include "driver_fixture.h"
#include "server/protocol/instrument_protocol.h"

namespace talvern::server {
namespace {

using testing::DriverWorld;
using testing::kAnyValue;
using World = DriverWorld<CTagDriverA>;

// One reply case holds the item code and type, the request and reply, and the expected error and
// value. It also gives the decimal point and set-up value to set before parsing.
struct ReadCase {
  int code;
  int type;
  const char* request;
  const char* reply;
  int error;
  double value;
  int decimalPoint = 1;
  int setupValue = 1;
};

TEST(DriverA, parses_every_reply_case) {
  // Worked numbers: in the code-1 data word 20007D, 0x7D is 125; with decimal point 2 the case
  // expects 12.5, and with 3 it expects 1.25. Code 24 turns 0x04CE = 1230 into 12 + 30/60 = 12.5.
  // Code 20 takes bits 4-5 of 0x35, which gives 3.
  const ReadCase cases[] = {
      // Common start: error replies, device-server texts, range, empty, acknowledgements, address.
      {1, 6, "*01R05\r", "?46", 46, kAnyValue},
      {1, 6, "*01R05\r", "01?51", 42, kAnyValue},
      {1, 6, "*01R05\r", "?56", 56, kAnyValue},
      {1, 6, "*01R05\r", "Serial timeout", kErrNoAnswer, kAnyValue},
      {1, 6, "*01R05\r", "01R0520007DTerminal", kErrDeviceServerPrompt, kAnyValue},
      {75, 6, "*01R05\r", "01R0520007D", kErrOutOfRange, kAnyValue},
      {1, 6, "*01R05\r", "", kErrEmptyReply, kAnyValue},
      {1, 6, "*01R05\r", "01W05", 0, kAnyValue},
      {1, 6, "*01R05\r", "01Z02", 0, kAnyValue},
      {1, 6, "*0AR05\r", "0BR0520007D", kErrWrongAddress, kAnyValue},
      {1, 6, "*01SR05\r", "02R0520007D", 0, 12.5, 2},  // "SR" requests skip the address check
      // 1: word with the item's decimal point.
      {1, 6, "*01R05\r", "01R0520007D", 0, 12.5, 2},
      {1, 6, "*R05\r", "R0520007D\r", 0, 1.25, 3},
      {1, 6, "*01R05\r", "01R0620007D", kErrWrongRegister, kAnyValue},
      {1, 6, "*01R05\r", "01R052000ad", kErrWrongRegister, kAnyValue},
      {1, 6, "*01R05\r", "0120007D", kErrWrongAddress, kAnyValue},
      {1, 6, "*01R05\r", "01R05", kErrBadCharacters, kAnyValue},  // no data is no reading
      // 2, 4: two-state acknowledgements.
      {2, 0, "*01D05\r", "01D05", 0, kAnyValue},
      {4, 0, "*01E05\r", "01E05", 0, kAnyValue},
      {2, 0, "*01D05\r", "01X05", kErrWrongRegister, kAnyValue},
      // 3, 5, 6: status register.
      {3, 0, "*01U01\r", "01U01A", 0, 1.0},
      {5, 0, "*01U01\r", "01U01A", 0, 0.0},
      {5, 0, "*01U01\r", "01U01B", 0, 1.0},
      {3, 0, "*01U01\r", "01U01", kErrBadCharacters, kAnyValue},
      {6, 0, "*01U03\r", "01U03 12.5", 0, 12.5},
      {6, 0, "*01U03\r", "01U02 12.5", kErrWrongRegister, kAnyValue},
      // 7, 8: packed words.
      {7, 0, "*01R14\r", "01R1441E240", 0, 12345.6, 1, 0},
      {7, 2, "*01R14\r", "01R1441E240", 0, 123.456, 1, 0},
      {7, 3, "*01R05\r", "01R05000064", 0, 1000},
      {7, 2, "*01R14\r", "01R1541E240", kErrNoEcho, kAnyValue},  // the G check decides
      {8, 3, "*01R06\r", "01R0661E848", 0, 12.5},
      {8, 2, "*01R03\r", "01R03F0C350", 0, -0.5},
      {8, 0, "*01R03\r", "01R0361E848", 0, 1.25, 2},
      // 9: two decimal digits.
      {9, 0, "*01R09\r", "01R0942", 0, 42},
      {9, 0, "*01U09\r", "01U0907", 0, 7},
      // 10: decimal reading.
      {10, 0, "*01X01\r", "01X01 +12.5", 0, 12.5},
      {10, 0, "*01X01\r", "01X01-1.25E+02\r", 0, -125},
      {10, 0, "*01X01\r", "01X01 125", kErrNoDecimalPoint, kAnyValue},
      {10, 0, "*01X01\r", "01X01 1.2a", kErrWrongRegister, kAnyValue},  // the echo check sees the data
      {10, 0, "*01X01\r", "01X01", kErrBadCharacters, kAnyValue},
      {10, 0, "*01X01\r", "01X04 1.0", kErrWrongRegister, kAnyValue},
      {10, 0, "*01X01\r", "01R01 1.0", kErrWrongRegister, kAnyValue},
      // 13: status character.
      {13, 0, "*01U01\r", "01U01G", 0, 1.0},
      {13, 0, "*01U01\r", "01U01", kErrBadCharacters, kAnyValue},
      // 20-24: bits and time.
      {20, 0, "*01R0C\r", "01R0C35", 0, 3},
      {21, 0, "*01R0C\r", "01R0C04", 0, 1},
      {22, 0, "*01R0D\r", "01R0D08", 0, 1},
      {23, 0, "*01R0D\r", "01R0D08", 0, 0},
      {22, 0, "*01R0C\r", "01R0C08", kErrWrongRegister, kAnyValue},
      {24, 0, "*01R0A\r", "01R0A04CE", 0, 12.5},
      {24, 0, "*01R0A\r", "01R0A001E", 0, 0.5},
      // 25: input kind.
      {25, 0, "*01U04\r", "01U04PRC", 0, 3},
      {25, 0, "*01U04\r", "01U04IR2", 0, 5},
      {25, 0, "*01U04\r", "01U04ABC", 0, 1},
      // 26, 27: words with the set-up parameters.
      {26, 6, "*01R0F\r", "01R0F41E240", 0, 123.456},
      {26, 0, "*01R0F\r", "01R0F41E240", 0, 12345.6, 3, 0},
      {27, 2, "*01R04\r", "01R0461E848", 0, 12.5},
      {27, 0, "*01R04\r", "01R0561E848", kErrWrongRegister, kAnyValue},
      // 29-38: plain registers.
      {29, 0, "*01R10\r", "01R10FF", 0, 255},
      {31, 0, "*01G10\r", "01G10ABCDEF", 0, 0xABCDEF},
      {34, 0, "*01U05\r", "01U051A", 0, 26},
      {35, 0, "*01R10\r", "01R10FF", 0, 25.5},
      {36, 0, "*01R10\r", "01R1004D2", 0, 12.34, 3},
      {37, 0, "*01R10\r", "01R1004D2", 0, 1234},
      {29, 0, "*01R10\r", "01R10", kErrBadCharacters, kAnyValue},
      {28, 0, "*01R10\r", "01R1004", 0, kAnyValue},
      // Other codes: decimal reading after an X echo, or a plain number for 'S' requests.
      {15, 0, "*01X02\r", "01X02 -1.5E+01", 0, -15},
      {15, 0, "*01X02\r", "01X03 -1.5E+01", kErrNoEcho, kAnyValue},
      {15, 0, "*S01\r", "123.5", 0, 123.5},
      {15, 0, "*S01\r", "abc", kErrBadCharacters, kAnyValue},
  };
  // Each case gets a fresh world, and the value is set to -777 so a failing case can show that
  // Parse left it alone.
  for (const auto& c : cases) {
    World w(c.code, c.type, c.request);
    w.item.decimalPoint = c.decimalPoint;
    w.item.setupValue = c.setupValue;
    w.item.SetValueNumber(-777);
    const int result = w.Parse(c.reply);
    EXPECT_EQ(result, c.error) << c.code << " " << c.reply;
    const double value = w.item.ValueNumber();
    // Cases that expect NaN skip the value check; among them, only the failing ones are checked
    // for an unchanged value.
    if (!std::isnan(c.value)) {
      EXPECT_NEAR(value, c.value, 1e-9) << c.code << " " << c.reply;
    } else if (c.error != 0) {
      EXPECT_EQ(value, -777) << "value changed on error: " << c.code << " " << c.reply;
    }
  }
}

// A write case: wire is the request PrepareWrite must leave, and it is compared only when no error
// is expected.
struct WriteCase {
  int code;
  int type;
  const char* request;
  double written;
  int error;
  const char* wire;  // request after PrepareWrite when no error
  int decimalPoint = 1;
  int setupValue = 1;
};

TEST(DriverA, builds_every_write_request) {
  // Worked bits: code 20 writes a two-bit field at bits 4-5, so writing 2 into 0x105 gives 0x125
  // and only the low byte 25 is sent, while 4 does not fit and is refused. Code 9 sends 300 as
  // 255.
  const WriteCase cases[] = {
      {1, 6, "*01R05\r", 12.5, 0, "*01W0520007D\r", 2},
      {1, 6, "*01R05\r", 0, 0, "*01W05200000\r", 2},  // 0 was never read: no "unchanged"
      {1, 6, "*01R05\r", 1000, kWriteTooLarge, "", 2},
      {1, 6, "*01R05\r", -20000, 0, "*01R05\r"},  // -10000 or less writes nothing
      {7, 2, "*01R14\r", 123.456, 0, "*01W1441E240\r"},
      {7, 3, "*01R05\r", 0, 0, "*01W05200000\r"},
      {7, 0, "*01R14\r", 1e11, kWriteTooLarge, ""},
      {7, 0, "*01R14\r", INFINITY, kWriteTooLarge, ""},
      {8, 3, "*01R06\r", 12.5, 0, "*01W0661E848\r"},
      {8, 3, "*01R06\r", 2e6, kWriteTooLarge, ""},
      {8, 2, "*01G03\r", 0.29, 0, "*01P0340001D\r"},
      {9, 0, "*01R09\r", 7, 0, "*01W0907\r"},
      {9, 0, "*01R09\r", 300, 0, "*01W09255\r"},
      {20, 0, "*01R0C\r", 2, 0, "*01W0C25\r", 1, 0x105},
      {20, 0, "*01R0C\r", 4, kWriteNotAllowed, ""},
      {21, 0, "*01R0C\r", 1, 0, "*01W0C05\r", 1, 0x01},
      {23, 0, "*01R0C\r", 0, 0, "*01W0C01\r", 1, 0x11},
      {24, 0, "*01R0A\r", 0.5, 0, "*01W0A001E\r"},
      {24, 0, "*01R0A\r", 12.5, 0, "*01W0A04CE\r"},
      {24, 0, "*01R0A\r", 0.1, 0, "*01W0A0006\r"},
      {26, 6, "*01R0F\r", 123.456, 0, "*01W0F41E240\r"},
      {27, 2, "*01R04\r", 12.5, 0, "*01W0430007D\r"},
      {28, 0, "*01R10\r", 3, 0, "*01W1013\r", 1, 0x10},
      {28, 0, "*01R10\r", 7, kWriteNotAllowed, ""},
      {29, 0, "*01R10\r", 255, 0, "*01W10FF\r"},
      {29, 0, "*01R10\r", 256, kWriteTooLarge, ""},
      {30, 0, "*01R10\r", 300, 0, "*01W10012C\r"},
      {31, 0, "*01R10\r", -1, kWriteTooLarge, ""},
      {35, 0, "*01R10\r", 12.3, 0, "*01W10007B\r"},
      {35, 0, "*01R10\r", -1, kWriteTooLarge, ""},
      {36, 0, "*01R10\r", 0, 0, "*01W10270F\r", 2},
      {36, 0, "*01R10\r", 12.34, 0, "*01W10007B\r", 2},
      {36, 0, "*01R10\r", 9000, kWriteTooLarge, "", 4},
      {37, 0, "*01R10\r", 70000, kWriteTooLarge, ""},
      {38, 0, "*01R10\r", 255, 0, "*01W10FF\r"},
      {32, 0, "*01R10\r", 1, 0, "*01W10\r"},
      {50, 0, "*01r10\r", 1, 0, "*01R10\r"},  // no command letter: only upper case
  };
  // PrepareRead may start set-up reads and change auxStage, decimalPoint and setupValue. The loop
  // therefore resets them before PrepareWrite, so the request is built from the case's own values.
  for (const auto& c : cases) {
    World w(c.code, c.type, c.request);
    w.item.decimalPoint = c.decimalPoint;
    w.item.setupValue = c.setupValue;
    w.ClientWrites(c.written);
    w.item.PrepareRead();
    w.item.auxStage = 0;
    w.item.decimalPoint = c.decimalPoint;  // as a finished set-up read would leave it
    w.item.setupValue = c.setupValue;
    EXPECT_EQ(w.item.PrepareWrite(), c.error) << c.code << " " << c.written;
    if (c.error == 0) {
      EXPECT_EQ(w.item.request, c.wire) << c.code << " " << c.written;
    }
  }
}

// A scaled write multiplies by a power of ten and then drops the fraction. 1.13 * 100 is
// 112.99999999999999 in binary, yet the expected wire holds 113, while 113.9 still drops to 113.
TEST(DriverA, scaled_writes_drop_the_fraction_but_not_a_unit_lost_to_binary_noise) {
  struct Case {
    int code;
    double written;
    int decimalPoint;
    const char* wire;
  };
  const Case cases[] = {
      {36, 1.13, 3, "*01W100071\r"},   // 113, not 112 from 112.99999999999999
      {36, 0.29, 3, "*01W10001D\r"},   // 29
      {36, 4.35, 3, "*01W1001B3\r"},   // 435
      {36, 2.01, 3, "*01W1000C9\r"},   // 201
      {36, 1.139, 3, "*01W100071\r"},  // a real fraction is still cut: 113.9 gives 113
      {35, 12.39, 1, "*01W10007B\r"},  // 123.9 gives 123
      {35, 6553.5, 1, "*01W10FFFF\r"},
  };
  for (const Case& c : cases) {
    World w(c.code, 0, "*01R10\r");
    w.ClientWrites(c.written);
    w.item.PrepareRead();
    w.item.decimalPoint = c.decimalPoint;
    EXPECT_EQ(w.item.PrepareWrite(), 0) << c.written;
    EXPECT_EQ(w.item.request, c.wire) << c.code << " " << c.written;
  }
}

// After a successful read the driver keeps the raw word, and a client write of that same value is
// refused as unchanged. Code 9 compares its two digits as decimals: after 66 is read, 42 is sent
// but 66 is not.
TEST(DriverA, write_of_the_word_already_read_is_not_sent) {
  World w(1, 6, "*01R05\r");
  w.item.PrepareRead();
  ASSERT_EQ(w.Parse("01R0520007D"), 0);
  w.ClientWrites(12.5);
  w.item.PrepareRead();
  EXPECT_EQ(w.item.PrepareWrite(), kWriteUnchanged);

  // Two decimal digits are compared as decimal numbers.
  World d(9, 0, "*01R09\r");
  ASSERT_EQ(d.Parse("01R0966"), 0);
  d.ClientWrites(42);
  d.item.PrepareRead();
  EXPECT_EQ(d.item.PrepareWrite(), 0);
  EXPECT_EQ(d.item.request, "*01W0942\r");
  d.ClientWrites(66);
  d.item.PrepareRead();
  EXPECT_EQ(d.item.PrepareWrite(), kWriteUnchanged);
}

// Type 2 needs one set-up read of register 08 before each reading. Its reply 02 sets decimal point
// 2 and clears auxStage; PostProcess(1) then repeats once for the item's own reading, and
// PostProcess(0) ends the exchange. Type 6 needs no set-up read and takes decimal point 2
// directly.
TEST(DriverA, decimal_point_set_up_runs_before_every_reading_of_low_types) {
  World w(1, 2, "*01R05\r");
  ASSERT_EQ(w.item.PrepareRead(), 1);
  EXPECT_EQ(w.item.auxRequest, "*01R08\r");
  EXPECT_EQ(w.Parse("01R0802"), 0);
  EXPECT_EQ(w.item.decimalPoint, 2);
  EXPECT_EQ(w.item.auxStage, 0);
  EXPECT_EQ(w.item.PostProcess(1), 1);
  EXPECT_EQ(w.Parse("01R0520007D"), 0);
  EXPECT_DOUBLE_EQ(w.item.ValueNumber(), 12.5);
  EXPECT_EQ(w.item.PostProcess(0), 0);

  World six(1, 6, "*01R05\r");
  EXPECT_EQ(six.item.PrepareRead(), 0);
  EXPECT_EQ(six.item.decimalPoint, 2);
}

// A set-up read can fail through a wrong register, an error reply, missing data or a timeout. Each
// of these clears auxStage and makes PostProcess(1) return 0, so no item reading follows in that
// cycle.
TEST(DriverA, failed_set_up_read_ends_the_exchange) {
  for (const char* reply : {"01R0807", "?46", "01R09", "Time out"}) {
    World w(1, 2, "*01R05\r");
    ASSERT_EQ(w.item.PrepareRead(), 1);
    EXPECT_NE(w.Parse(reply), 0) << reply;
    EXPECT_EQ(w.item.auxStage, 0) << reply;
    EXPECT_EQ(w.item.PostProcess(1), 0) << reply;
    // The next cycle starts clean.
    ASSERT_EQ(w.item.PrepareRead(), 1);
    EXPECT_EQ(w.Parse("01R0803"), 0);
    EXPECT_EQ(w.item.PostProcess(1), 1);
  }
}

// Parse keeps returning the set-up failure until PostProcess ends the cycle. A good set-up reply
// on the retry therefore sets neither the value nor the remembered raw word.
TEST(DriverA, a_set_up_read_asked_again_after_its_failure_is_not_taken_for_a_reading) {
  // The loop's next attempt sends the same set-up read; its reply is no reading of the item.
  struct Case {
    int code;
    int type;
    const char* request;
    const char* failed;  // reply to the first set-up read
    const char* again;   // reply to the same read on the next attempt
  };
  const Case cases[] = {
      {36, 1, "*01R10\r", "Time out", "01R0802"},  // decimal point
      {1, 2, "*01R05\r", "?46", "01R0802"},
      {7, 1, "*01R14\r", "?46", "01R0706"},  // range
      {7, 1, "*01R14\r", "01R07ZZ", "01R0706"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.failed) + " on code " + std::to_string(c.code));
    World w(c.code, c.type, c.request);
    w.item.SetValueNumber(-777);
    const int repeat = w.item.PrepareRead();
    ASSERT_GE(repeat, 1);
    const std::string setupRead = w.item.auxRequest;
    const int failure = w.Parse(c.failed);
    EXPECT_NE(failure, 0);
    EXPECT_EQ(w.item.auxRequest, setupRead);  // what the next attempt sends
    EXPECT_EQ(w.Parse(c.again), failure);
    EXPECT_DOUBLE_EQ(w.item.ValueNumber(), -777);
    EXPECT_FALSE(w.item.lastRawWordRead);  // no later write is refused as "unchanged" by it
    // PostProcess returns 0 after the failure. The next PrepareRead returns the same count and
    // rebuilds the same set-up request, which now parses.
    EXPECT_EQ(w.item.PostProcess(repeat), 0);
    // The next cycle starts its set-up afresh.
    ASSERT_EQ(w.item.PrepareRead(), repeat);
    EXPECT_EQ(w.item.auxRequest, setupRead);
    EXPECT_EQ(w.Parse(c.again), 0);
  }
}

// Code 7 of type 1 with a pending write needs two set-up reads: register 07 for the range and 08
// for the decimal point. Once the write is acknowledged, PostProcess(0) returns 100 and queues the
// Z02 request; after that is answered, PostProcess(99) ends the exchange.
TEST(DriverA, range_set_up_then_write_then_reset) {
  World w(7, 1, "*01R14\r");
  w.ClientWrites(123.456);
  ASSERT_EQ(w.item.PrepareRead(), 2);
  EXPECT_EQ(w.item.auxRequest, "*01R07\r");
  ASSERT_EQ(w.item.PrepareWrite(), 0);
  EXPECT_EQ(w.Parse("01R0706"), 0);  // bits 0-1 = 2: range index from bits 2-3 = 1
  EXPECT_EQ(w.item.setupValue, 1);
  EXPECT_EQ(w.item.auxRequest, "*01R08\r");
  EXPECT_EQ(w.item.PostProcess(2), 2);
  ASSERT_EQ(w.item.PrepareWrite(), 0);
  EXPECT_EQ(w.Parse("01R0801"), 0);
  EXPECT_EQ(w.item.decimalPoint, 1);
  EXPECT_EQ(w.item.PostProcess(1), 1);
  ASSERT_EQ(w.item.PrepareWrite(), 0);
  // Mode 1 with range factor 10000: 123.456 / 10000 is sent.
  EXPECT_EQ(w.item.request, "*01W1470303A\r");
  EXPECT_EQ(w.Parse("01W14"), 0);
  EXPECT_EQ(w.item.PostProcess(0), 100);
  EXPECT_EQ(w.item.auxRequest, "*01Z02\r");
  EXPECT_EQ(w.Parse("01Z02"), 0);
  EXPECT_EQ(w.item.PostProcess(99), 0);
}

// A code-20 write first reads register 0C. The reply C3 becomes setupValue, and writing 1 into
// bits 4-5 gives 0xC3 | 0x10 = 0xD3.
TEST(DriverA, bit_write_pre_reads_the_register) {
  World w(20, 1, "*01R0C\r");
  w.ClientWrites(1);
  ASSERT_EQ(w.item.PrepareRead(), 1);
  EXPECT_EQ(w.item.auxRequest, "*01R0C\r");
  ASSERT_EQ(w.item.PrepareWrite(), 0);
  EXPECT_EQ(w.Parse("01R0CC3"), 0);
  EXPECT_EQ(w.item.setupValue, 0xC3);
  EXPECT_EQ(w.item.PostProcess(1), 1);
  ASSERT_EQ(w.item.PrepareWrite(), 0);
  EXPECT_EQ(w.item.request, "*01W0CD3\r");
}

// PrepareRead picks E for a written 1 and D for a written 0, and sets the value at once. The
// acknowledging reply clears writeTaken.
TEST(DriverA, two_state_toggle_follows_the_written_value) {
  World w(2, 0, "*01D05\r");
  w.ClientWrites(1);
  w.item.PrepareRead();
  EXPECT_EQ(w.item.request, "*01E05\r");
  EXPECT_EQ(w.item.ValueNumber(), 1.0);
  w.ClientWrites(0);
  w.item.PrepareRead();
  EXPECT_EQ(w.item.request, "*01D05\r");
  EXPECT_EQ(w.item.ValueNumber(), 0.0);
  EXPECT_EQ(w.Parse("01D05"), 0);
  EXPECT_EQ(w.item.writeTaken, 0);
}

// All three items share baseSlot 10. The reading stores 12.5 as 12500 in slot 10, and peak and
// valley derive from that slot once StoreSlotQuality has set a quality, which they copy into
// derivedQuality.
TEST(DriverA, reading_fills_the_device_slots_and_peak_valley_follow) {
  World reading(10, 0, "*01X01\r", 10);
  World peak(11, 0, "", 10);
  World valley(12, 0, "", 10);
  peak.item.commDevice = valley.item.commDevice = &reading.slots;
  peak.item.SetValueNumber(-1000000.0);
  valley.item.SetValueNumber(1000000.0);

  EXPECT_EQ(reading.item.PrepareRead(), 0);
  EXPECT_EQ(reading.item.qualitySlot, 10);
  ASSERT_EQ(reading.Parse("01X01 +12.5"), 0);
  EXPECT_EQ(reading.slots.slotValues[10], 12500);
  EXPECT_EQ(reading.item.resultSlot, 10);
  reading.item.StoreSlotQuality(192);

  EXPECT_EQ(peak.item.DeriveValue(), 1);
  EXPECT_EQ(peak.item.ValueNumber(), 12.5);
  EXPECT_EQ(peak.item.derivedQuality, 192);
  EXPECT_EQ(valley.item.DeriveValue(), 1);
  EXPECT_EQ(valley.item.ValueNumber(), 12.5);

  ASSERT_EQ(reading.Parse("01X01 +2.5"), 0);
  peak.item.DeriveValue();
  valley.item.DeriveValue();
  EXPECT_EQ(peak.item.ValueNumber(), 12.5);
  EXPECT_EQ(valley.item.ValueNumber(), 2.5);

  // A client write restarts the peak; a restart bit restarts the valley.
  peak.ClientWrites(0);
  // The PrepareRead after the write, and the derive that follows it, leave the start value
  // -1000000. Only the next cycle takes 2.5.
  peak.item.PrepareRead();
  peak.item.DeriveValue();
  EXPECT_EQ(peak.item.ValueNumber(), -1000000.0);
  peak.item.PrepareRead();
  peak.item.DeriveValue();
  EXPECT_EQ(peak.item.ValueNumber(), 2.5);
  // Bit 512 of slot 11 restarts the valley, and DeriveValue clears that bit.
  reading.slots.slotValues[11] |= 512;
  valley.item.DeriveValue();
  EXPECT_EQ(valley.item.ValueNumber(), 1000000.0);
  EXPECT_EQ(reading.slots.slotValues[11] & 512, 0);
}

// The status uses slot 12, base slot plus 2. The expected 0x1273 is 0x1230 | 0x43, and the flag
// item derives 1 from that slot.
TEST(DriverA, status_character_and_status_item_share_a_slot) {
  World status(13, 0, "*01U01\r", 10);
  World flag(14, 0, "", 10);
  flag.item.commDevice = &status.slots;
  status.slots.slotValues[12] = 0x1230;
  EXPECT_EQ(status.item.PrepareRead(), 0);
  EXPECT_EQ(status.item.qualitySlot, 12);
  ASSERT_EQ(status.Parse("01U01C"), 0);  // 'C' = 0x43
  EXPECT_EQ(status.slots.slotValues[12], 0x1273);
  EXPECT_EQ(status.item.ValueNumber(), 1.0);
  EXPECT_EQ(flag.item.DeriveValue(), 1);
  EXPECT_EQ(flag.item.ValueNumber(), 1.0);
}

// A base slot of -1 or 998 gives a quality slot of -1, and the tests check that neither preparing
// nor parsing writes any slot.
TEST(DriverA, unusable_slot_block_is_never_touched) {
  World w(10, 0, "*01X01\r", -1);
  w.item.PrepareRead();
  EXPECT_EQ(w.item.qualitySlot, -1);
  ASSERT_EQ(w.Parse("01X01 +12.5"), 0);
  EXPECT_EQ(w.item.resultSlot, -1);
  World s(13, 0, "*01U01\r", -1);
  s.item.PrepareRead();
  EXPECT_EQ(s.item.qualitySlot, -1);
  World end(13, 0, "*01U01\r", 998);
  end.item.PrepareRead();
  EXPECT_EQ(end.item.qualitySlot, -1);
  ASSERT_EQ(end.Parse("01U01C"), 0);
  for (int v : w.slots.slotValues) ASSERT_EQ(v, 0);
  for (int v : end.slots.slotValues) ASSERT_EQ(v, 0);
}

}  // namespace
}  // namespace talvern::server
