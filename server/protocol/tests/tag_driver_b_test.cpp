/*
 * Runs the second tag driver through the same fixture: a reply table for each code, a write table,
 * and walked exchanges. The cases differ from the first driver in several ways: there is no "SR"
 * address exception, a Z echo is accepted for two-state codes, and up to three set-up reads can
 * come before a scaled word. Bit-field writes are checked for fit, text items send the client's
 * text, and reading slots hold a float.
 */
#include "server/protocol/tag_driver_b.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>

#include "driver_fixture.h"
#include "server/protocol/instrument_protocol.h"

namespace talvern::server {
namespace {

using testing::DriverWorld;
using testing::kAnyValue;
using World = DriverWorld<CTagDriverB>;

// Adds setupFlag, set before parsing. The two first code-7 cases differ only in it and in the
// decimal point, and they give 500000 versus 5000.
struct ReadCase {
  int code;
  int type;
  const char* request;
  const char* reply;
  int error;
  double value;
  int decimalPoint = 1;
  int setupValue = 1;
  int setupFlag = 0;
};

TEST(DriverB, parses_every_reply_case) {
  // Code 74 reads bits 1-2 of 0x16 (10110 in binary), which gives 3. The code-7 word 100005 gives
  // 500000 without the flag, and 5000 with the flag and decimal point 3, as the walked test below
  // works out.
  const ReadCase cases[] = {
      {1, 10, "*01R05\r", "?46", 46, kAnyValue},
      {1, 10, "*01R05\r", "01?51", 42, kAnyValue},
      {1, 10, "*01R05\r", "Serial", kErrNoAnswer, kAnyValue},
      {1, 10, "*01R05\r", "01R05Terminal", kErrDeviceServerPrompt, kAnyValue},
      {122, 10, "*01R05\r", "01R0520007D", kErrOutOfRange, kAnyValue},
      {1, 10, "*01R05\r", "", kErrEmptyReply, kAnyValue},
      {1, 10, "*01R05\r", "01W05", 0, kAnyValue},
      {1, 10, "*01R05\r", "01Z01", 0, kAnyValue},
      {2, 10, "*01D05\r", "01Z05", 0, kAnyValue},  // Z is a two-state echo here
      {1, 10, "*0AR05\r", "0BR0520007D", kErrWrongAddress, kAnyValue},
      {1, 10, "*01SR05\r", "02R0520007D", kErrWrongAddress, kAnyValue},  // no "SR" exception
      // 1: the word's own decimal field, whatever the item's decimal point.
      {1, 10, "*01R05\r", "01R0520007D", 0, 12.5, 4},
      {1, 10, "*01R05\r", "01X0520007D", kErrWrongRegister, kAnyValue},
      {1, 10, "*01R05\r", "01R06123456", kErrWrongRegister, kAnyValue},
      {1, 10, "*01R05\r", "01R05\r", kErrBadCharacters, kAnyValue},
      // 2, 3, 5
      {2, 10, "*01E05\r", "01E05", 0, kAnyValue},
      {2, 10, "*01E05\r", "01R05", kErrWrongRegister, kAnyValue},
      {3, 10, "*01U01\r", "01U07A", 0, 1.0},
      {5, 10, "*01U01\r", "01U07B", 0, 1.0},
      // 7, 8, 40, 41: scaled words; register 8 and 9 use the set-up parameters.
      {7, 10, "*01R08\r", "01R08100005", 0, 500000, 1, 0x21, 0},
      {7, 10, "*01R08\r", "01R08100005", 0, 5000, 3, 0x21, 1},
      {7, 10, "*01R0A\r", "01R0A280019", 0, -2.5, 1, 0x21},
      {8, 10, "*01R09\r", "01R0961E848", 0, 1.25, 2, 1, 1},
      {8, 10, "*01R0B\r", "01R0B61E848", 0, 0.0125, 1, 0x10},
      {40, 10, "*01R0B\r", "01R0B41E240", 0, 123.456},
      {41, 10, "*01R0B\r", "01R0B61E848", 0, 12.5},
      {40, 10, "*01R0B\r", "01X0B41E240", kErrWrongRegister, kAnyValue},
      // 10, 13, 20
      {10, 10, "*01X01\r", "01X01 -3.5", 0, -3.5},
      {10, 10, "*01X01\r", "01X01 35", kErrNoDecimalPoint, kAnyValue},
      {10, 10, "*01X01\r", "01R01 3.5", kErrWrongRegister, kAnyValue},
      {10, 10, "*01X01\r", "01X01", kErrBadCharacters, kAnyValue},
      {10, 10, "*01X01\r", "01X01 3.5k", kErrWrongRegister, kAnyValue},  // the echo check sees the data
      {13, 10, "*01U01\r", "01U01a", 0, 1.0},  // 'a' - 6 = '[' (0x5B)
      {20, 10, "*01R0C\r", "01R0C07", 0, 3},
      // Codes without a reading, and the X/plain default.
      {4, 10, "*01R0C\r", "01R0C07", 0, kAnyValue},
      {30, 10, "*01R0C\r", "01R0C07", 0, kAnyValue},
      {18, 10, "*01X02\r", "01X02 +7.25", 0, 7.25},
      {60, 10, "*S\r", "42.5", 0, 42.5},
      {60, 10, "*S\r", "--", kErrBadCharacters, kAnyValue},
      // Bit fields: code 74 is width 2 at shift 1.
      {74, 10, "*01R0C\r", "01R0C16", 0, 3},
      {74, 10, "*01G0C\r", "01G0C16", 0, 3},
      {74, 10, "*01R0C\r", "01W0C", 0, kAnyValue},
      {74, 10, "*01R0C\r", "01Z04", 0, kAnyValue},
      {74, 10, "*01R0C\r", "01X0C16", kErrNoEcho, kAnyValue},
      // Type 19 takes a reply beginning with '?' like any other reply.
      {60, 19, "*S\r", "?46", kErrBadCharacters, kAnyValue},
      {60, 18, "*S\r", "?46", 46, kAnyValue},
  };
  // As in the first driver's table, Parse must leave -777 in place on every failing case whose
  // expected value is NaN.
  for (const auto& c : cases) {
    World w(c.code, c.type, c.request);
    w.item.decimalPoint = c.decimalPoint;
    w.item.setupValue = c.setupValue;
    w.item.setupFlag = c.setupFlag;
    w.item.SetValueNumber(-777);
    EXPECT_EQ(w.Parse(c.reply), c.error) << c.code << " " << c.reply;
    const double value = w.item.ValueNumber();
    if (!std::isnan(c.value)) {
      EXPECT_NEAR(value, c.value, 1e-9) << c.code << " " << c.reply;
    } else if (c.error != 0) {
      EXPECT_EQ(value, -777) << "value changed on error: " << c.code << " " << c.reply;
    }
  }
}

// Write cases run with type 11 and decimal point 2. setupValue supplies the register copy used by
// bit fields and scaled words.
struct WriteCase {
  int code;
  const char* request;
  double written;
  int error;
  const char* wire;
  int setupValue = 1;
};

TEST(DriverB, builds_every_write_request) {
  // Code 74 writes 1 into bits 1-2 of 0x16: clearing those bits gives 0x10, the new field adds
  // 0x02, and 12 is sent.
  const WriteCase cases[] = {
      {1, "*01R05\r", 12.5, 0, "*01W0520007D\r"},
      {1, "*01R05\r", -100000, kWriteTooLarge, ""},
      {7, "*01R0A\r", -2.5, 0, "*01W0A6BD090\r"},
      {7, "*01R0A\r", 600000, kWriteTooLarge, ""},
      {8, "*01R0B\r", 12.5, 0, "*01W0B61E848\r", 0x0F},
      {8, "*01R0B\r", -200000, kWriteTooLarge, "", 0x0F},
      {40, "*01R0B\r", 0, 0, "*01W0B200000\r"},
      {41, "*01G0B\r", 12.5, 0, "*01P0B61E848\r"},
      {74, "*01R0C\r", 1, 0, "*01W0C12\r", 0x16},
      {21, "*01R0C\r", 1, 0, "*01R0C\r"},  // no write data for this code
  };
  for (const auto& c : cases) {
    World w(c.code, 11, c.request);
    w.ClientWrites(c.written);
    w.item.PrepareRead();
    w.item.auxStage = 0;
    w.item.decimalPoint = 2;
    w.item.setupValue = c.setupValue;
    EXPECT_EQ(w.item.PrepareWrite(), c.error) << c.code << " " << c.written;
    if (c.error == 0) {
      EXPECT_EQ(w.item.request, c.wire) << c.code << " " << c.written;
    }
  }
}

// Type 11 code 7 needs three set-up reads, in order. Register 07 gives the flag, register 05 gives
// the set-up value (its echo may be G), and register 0C gives decimal point 3 from the reply 30.
// auxStage then returns to 0 before the reading.
TEST(DriverB, three_set_up_reads_precede_a_scaled_reading) {
  World w(7, 11, "*01R08\r");
  ASSERT_EQ(w.item.PrepareRead(), 3);
  EXPECT_EQ(w.item.auxRequest, "*01R07\r");
  EXPECT_EQ(w.Parse("01R0702"), 0);
  EXPECT_EQ(w.item.setupFlag, 1);
  EXPECT_EQ(w.item.auxRequest, "*01R05\r");
  EXPECT_EQ(w.item.PostProcess(3), 3);
  EXPECT_EQ(w.Parse("01G0521"), 0);
  EXPECT_EQ(w.item.setupValue, 0x21);
  EXPECT_EQ(w.item.auxRequest, "*01R0C\r");
  EXPECT_EQ(w.Parse("01R0C30"), 0);
  EXPECT_EQ(w.item.decimalPoint, 3);
  EXPECT_EQ(w.item.auxStage, 0);
  EXPECT_EQ(w.Parse("01R08100005"), 0);
  EXPECT_DOUBLE_EQ(w.item.ValueNumber(), 5000);  // 100000 * 5 / 10^2
}

// Once a set-up read fails, every Parse until PostProcess repeats that failure, whether the reply
// is a retried set-up answer, a later set-up answer or the item's reading. The next cycle starts
// over and accepts them.
TEST(DriverB, a_set_up_read_asked_again_after_its_failure_is_not_taken_for_a_reading) {
  // The loop's next attempt sends the same set-up read; its reply is no reading of the item.
  struct Case {
    int code;
    const char* before;  // set-up replies that went well, "" for none
    const char* failed;
    const char* again;
  };
  const Case cases[] = {
      {7, "", "Time out", "01R0700"},        // scaling flag
      {7, "", "?46", "01R0702"},
      {7, "01R0702", "01R0621", "01R0521"},  // range code: the echo names another register
      {7, "", "01R07", "01R0702"},            // no data
      {1, "", "01R0C50", "01R0C20"},          // decimal point the codec cannot use
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.before) + " " + c.failed);
    // Code 1 needs only the decimal-point read of register 0C, while code 7 starts with register
    // 07, as the final replies show.
    World w(c.code, 10, c.code == 1 ? "*01R05\r" : "*01R08\r");
    w.item.SetValueNumber(-777);
    const int repeat = w.item.PrepareRead();
    ASSERT_GE(repeat, 1);
    if (*c.before != '\0') {
      ASSERT_EQ(w.Parse(c.before), 0);
    }
    const std::string setupRead = w.item.auxRequest;
    const int failure = w.Parse(c.failed);
    EXPECT_NE(failure, 0);
    EXPECT_EQ(w.item.auxRequest, setupRead);  // what the next attempt sends
    EXPECT_EQ(w.Parse(c.again), failure);
    // Neither the set-up reads left nor the item's reading follow it.
    EXPECT_EQ(w.Parse("01R0C20"), failure);
    EXPECT_DOUBLE_EQ(w.item.ValueNumber(), -777);
    EXPECT_FALSE(w.item.lastRawWordRead);
    EXPECT_EQ(w.item.PostProcess(repeat), 0);
    ASSERT_EQ(w.item.PrepareRead(), repeat);
    EXPECT_EQ(w.Parse(c.code == 1 ? "01R0C20" : "01R0702"), 0);
  }
}

// A decimal-point reply of 50 makes Parse return kErrBadSetup and clears auxStage, and
// PostProcess(1) then returns 0.
TEST(DriverB, unusable_decimal_point_ends_the_exchange) {
  World w(1, 11, "*01R05\r");
  ASSERT_EQ(w.item.PrepareRead(), 1);
  EXPECT_EQ(w.Parse("01R0C50"), kErrBadSetup);
  EXPECT_EQ(w.item.auxStage, 0);
  EXPECT_EQ(w.item.PostProcess(1), 0);
}

// Reading 16 gives 3 from bits 1-2. A write reads register 0C first and then sends 12. On type 10,
// PostProcess(0) returns 100 and queues Z04, which the next reply acknowledges.
TEST(DriverB, bit_field_write_pre_reads_then_resets_on_even_types) {
  World w(74, 10, "*01R0C\r");
  w.item.PrepareRead();
  ASSERT_EQ(w.Parse("01R0C16"), 0);
  EXPECT_EQ(w.item.ValueNumber(), 3);

  w.ClientWrites(1);
  ASSERT_EQ(w.item.PrepareRead(), 1);
  EXPECT_EQ(w.item.auxRequest, "*01R0C\r");
  ASSERT_EQ(w.item.PrepareWrite(), 0);
  EXPECT_EQ(w.Parse("01R0C16"), 0);
  EXPECT_EQ(w.item.PostProcess(1), 1);
  ASSERT_EQ(w.item.PrepareWrite(), 0);
  EXPECT_EQ(w.item.request, "*01W0C12\r");
  EXPECT_EQ(w.Parse("01W0C"), 0);
  EXPECT_EQ(w.item.PostProcess(0), 100);
  EXPECT_EQ(w.item.auxRequest, "*01Z04\r");
  EXPECT_EQ(w.Parse("01Z04"), 0);
}

// 9 does not fit the two-bit field, so PrepareWrite reports kWriteUnchanged and the pre-read 0x16
// stays in setupValue.
TEST(DriverB, bit_field_value_that_does_not_fit_sends_nothing) {
  World w(74, 11, "*01R0C\r");
  w.item.PrepareRead();
  ASSERT_EQ(w.Parse("01R0C16"), 0);
  w.ClientWrites(9);
  ASSERT_EQ(w.item.PrepareRead(), 1);
  ASSERT_EQ(w.Parse("01R0C16"), 0);
  EXPECT_EQ(w.item.PrepareWrite(), kWriteUnchanged);
  EXPECT_EQ(w.item.setupValue, 0x16);
}

// PrepareRead decodes the \r escape in the written text, only PrepareWrite turns it to upper case,
// and it stays the request in later cycles. The reply is stored as text even when it starts with
// '?', and PostProcess clears polled.
TEST(DriverB, text_item_sends_the_written_text_from_then_on_in_upper_case) {
  World w(50, 10, "HELLO\r");
  w.ClientWritesText("ABC\\r\\q");
  EXPECT_EQ(w.item.PrepareRead(), 0);
  EXPECT_EQ(w.item.request, "ABC\rq");
  EXPECT_EQ(w.item.PrepareWrite(), 0);
  EXPECT_EQ(w.item.request, "ABC\rQ");  // what goes on the wire
  EXPECT_EQ(w.Parse("?value text"), 0);  // no error-reply check for text items
  EXPECT_EQ(w.item.Value().bstrVal, "?value text");
  EXPECT_EQ(w.item.resultSlot, 10);
  w.item.polled = 1;
  w.item.PostProcess(0);
  EXPECT_EQ(w.item.polled, 0);
  w.item.PrepareRead();
  EXPECT_EQ(w.item.request, "ABC\rQ");
}

// Slot 20 holds the float bits of the reading, and peak derives 2.5 from it. The status reply 'D'
// leaves 0x04 in the low five bits of slot 21, and the code-15 item derives 1 from that.
TEST(DriverB, reading_slot_holds_a_float_for_peak_and_status_items) {
  World reading(10, 10, "*01X01\r", 20);
  World peak(11, 10, "", 20);
  World status(13, 10, "*01U01\r", 20);
  World bit(15, 10, "", 20);
  peak.item.commDevice = status.item.commDevice = bit.item.commDevice = &reading.slots;
  peak.item.SetValueNumber(-1000000.0);

  ASSERT_EQ(reading.Parse("01X01 +2.5"), 0);
  EXPECT_EQ(std::bit_cast<float>(reading.slots.slotValues[20]), 2.5f);
  reading.item.StoreSlotQuality(192);
  EXPECT_EQ(peak.item.DeriveValue(), 1);
  EXPECT_EQ(peak.item.ValueNumber(), 2.5);

  ASSERT_EQ(status.Parse("01U01D"), 0);  // 'D' = 0x44: bit 2
  EXPECT_EQ(reading.slots.slotValues[21] & 0x1F, 0x04);
  EXPECT_EQ(bit.item.DeriveValue(), 1);
  EXPECT_EQ(bit.item.ValueNumber(), 1.0);
}

}  // namespace
}  // namespace talvern::server
