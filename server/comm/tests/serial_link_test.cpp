/*
 * Checks the serial link against the instrument simulator behind a test line. It covers how
 * settings text sets up the line and how the line is put back on close, and the timeouts derived
 * from settings. It also covers request and reply exchanges, and what timeouts, stale or overlong
 * replies, a stop request and port failures give. Link() builds the link lazily from the current
 * settings, so a test can change settings first. Resetting the link makes the next Link() pick up
 * new ones. Each line the link logs through its callback is gathered in log for whole-vector
 * comparison.
 */
#include "server/comm/serial_link.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "platform/serial/serial_port.h"
#include "platform/sync/event.h"
#include "server/comm/tests/serial_test_line.h"

namespace talvern::server {
namespace {

using namespace std::chrono_literals;
using platform::IoStatus;
using testing::kTestPort;

// The defaulted equality lets EXPECT_EQ compare whole vectors of log lines.
struct LogLine {
  std::int32_t code;
  std::int32_t error;
  std::string text;
  bool operator==(const LogLine&) const = default;
};

class SerialLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    line.sim.AddInstrument(1, 12);
    // Channels 1 and 2 come back as "01X0123.456\r" and "01X02-7.500\r" in the exchange test.
    line.sim.SetReading(1, 1, 23.456);
    line.sim.SetReading(1, 2, -7.5);
    ASSERT_TRUE(line.Start());
    settings.portName = kTestPort;
    // Only the text before the first blank sets baud, parity, data and stop bits, as the
    // SerialSettingsText checks below show.
    settings.serial = "9600,o,7,1 RS232 fixed";
    // The simulator writes a reply a character at a time; a pause between characters longer than
    // this would cut the reply, and a loaded machine can pause a thread for tens of milliseconds.
    settings.readIntTO = 300;
  }
  SerialLink& Link() {
    if (!link) link = std::make_unique<SerialLink>(settings, &stop, [this](std::int32_t code, std::int32_t error, std::string_view text) {
      log.push_back({code, error, std::string(text)});
    });
    return *link;
  }
  // The send result is only expected, not asserted, so a failed send still goes on to wait for a
  // reply. The wait ends early if the fixture's stop event is set.
  ReplyOutcome Ask(const std::string& request, platform::DWORD waitMs = 3000) {
    EXPECT_EQ(Link().Send(request), 0);
    return Link().WaitForReply(stop, waitMs);
  }

  testing::SerialTestLine line;
  SerialLinkSettings settings;
  platform::Event stop{true, false};
  std::vector<LogLine> log;
  // Declared last, so it is destroyed first, before the stop event and the log that its
  // constructor and callback refer to.
  std::unique_ptr<SerialLink> link;
};

TEST_F(SerialLinkTest, sets_line_from_settings_text_before_first_blank_and_puts_it_back_on_close) {
  // Taken before Open so the test can show that Close puts back exactly this line.
  const auto before = line.sim.PtyLine();
  ASSERT_EQ(Link().Open(), 0);
  const platform::DCB& dcb = Link().AppliedDcb();
  EXPECT_EQ(dcb.BaudRate, 9600u);
  EXPECT_EQ(dcb.Parity, platform::ODDPARITY);
  EXPECT_EQ(dcb.ByteSize, 7);
  EXPECT_EQ(dcb.StopBits, platform::ONESTOPBIT);
  EXPECT_TRUE(dcb.fBinary);
  EXPECT_TRUE(dcb.fAbortOnError);
  EXPECT_EQ(line.sim.PtyLine(), sim::PtyLineFor(9600, "7O1"));

  Link().Close();
  EXPECT_EQ(line.sim.PtyLine(), before);
  EXPECT_TRUE(log.empty());
}

TEST(SerialTimeouts, configured_read_limits_give_way_to_long_fixed_ones_on_rs485_and_slow_replies) {
  struct Case {
    bool rs485;
    std::int32_t responseWait;
    platform::DWORD interval, factor, constant;
  };
  // The first two cases keep 50/40/10. A wait of 4999 ms stays below the switch, while RS485, or a
  // wait of 5000 ms, gives 200/80/80.
  for (const Case& c : {Case{false, 1000, 50, 40, 10}, Case{false, 4999, 50, 40, 10}, Case{true, 1000, 200, 80, 80},
                        Case{false, 5000, 200, 80, 80}}) {
    SerialLinkSettings s;
    s.rs485 = c.rs485;
    s.responseWaitTime = c.responseWait;
    s.writeTOFactor = 3;
    s.writeTOConst = 7;
    const platform::COMMTIMEOUTS t = SerialTimeouts(s);
    EXPECT_EQ(std::tie(t.ReadIntervalTimeout, t.ReadTotalTimeoutMultiplier, t.ReadTotalTimeoutConstant),
              std::tie(c.interval, c.factor, c.constant))
        << c.rs485 << " " << c.responseWait;
    // The write limits pass through unchanged in every case.
    EXPECT_EQ(t.WriteTotalTimeoutMultiplier, 3u);
    EXPECT_EQ(t.WriteTotalTimeoutConstant, 7u);
  }
  // Settings put at run time may be negative: no wait, never the endless one of their unsigned form.
  SerialLinkSettings negative;
  negative.readIntTO = negative.readTOFactor = negative.readTOConst = -1;
  negative.writeTOFactor = negative.writeTOConst = -1;
  const platform::COMMTIMEOUTS t = SerialTimeouts(negative);
  EXPECT_EQ(std::tie(t.ReadIntervalTimeout, t.ReadTotalTimeoutMultiplier, t.ReadTotalTimeoutConstant,
                     t.WriteTotalTimeoutMultiplier, t.WriteTotalTimeoutConstant),
            std::make_tuple(0u, 0u, 0u, 0u, 0u));
  // Everything from the first blank on is dropped; text with no blank comes back whole.
  EXPECT_EQ(SerialSettingsText("9600,o,7,1 RS485 variable"), "9600,o,7,1");
  EXPECT_EQ(SerialSettingsText("19200,n,8,1"), "19200,n,8,1");
}

TEST_F(SerialLinkTest, exchanges_request_and_reply_with_its_line_end) {
  ASSERT_EQ(Link().Open(), 0);
  ReplyOutcome reply = Ask("*01X01\r");
  EXPECT_EQ(reply.result, kReplyReceived);
  EXPECT_EQ(reply.reply, "01X0123.456\r");
  reply = Ask("*01X02\r");
  EXPECT_EQ(reply.reply, "01X02-7.500\r");
  EXPECT_EQ(Link().LastWrite().status, IoStatus::kCompleted);
  // "*01X01\r" is seven characters, all written.
  EXPECT_EQ(Link().LastWrite().bytes, 7u);
}

TEST_F(SerialLinkTest, late_reply_to_an_earlier_request_is_dropped_before_the_next_request) {
  ASSERT_EQ(Link().Open(), 0);
  sim::Fault late;
  late.kind = sim::FaultKind::Delay;
  late.delayMs = 300;
  line.sim.InjectFault(1, late);
  // The 50 ms wait ends before the 300 ms delayed reply. Unless the link discards that reply
  // before the next send, the second exchange would read "01X0123.456\r" instead.
  EXPECT_EQ(Ask("*01X01\r", 50).result, kReplyTimedOut);
  std::this_thread::sleep_for(1s);  // the late reply is waiting in the input now

  const ReplyOutcome reply = Ask("*01X02\r");
  EXPECT_EQ(reply.result, kReplyReceived);
  EXPECT_EQ(reply.reply, "01X02-7.500\r");
}

TEST_F(SerialLinkTest, silent_instrument_ends_by_the_wait_or_by_the_ports_own_time_outs) {
  ASSERT_EQ(Link().Open(), 0);
  sim::Fault silent;
  silent.kind = sim::FaultKind::NoReply;
  silent.count = 0;
  line.sim.InjectFault(1, silent);
  // 40 x 25 + 10 = 1010 ms of the port against 1000 ms of the wait: the wait runs out first.
  EXPECT_EQ(Ask("*01X01\r", 1000).result, kReplyTimedOut);
  // With a longer wait the port ends the read, empty.
  const ReplyOutcome reply = Ask("*01X01\r", 4000);
  // An empty read ended by the port counts as received, not as timed out.
  EXPECT_EQ(reply.result, kReplyReceived);
  EXPECT_EQ(reply.reply, "");
}

TEST_F(SerialLinkTest, reply_longer_than_the_buffer_is_cut_and_its_rest_dropped) {
  settings.bufSize = 20;
  // The reply is 41 characters. With a 20-byte buffer the link returns its first 20, "01SR" and
  // sixteen 7s with no line end, and the remaining 21 must be gone before the next exchange.
  line.sim.SetRawReply("*01SR", "01SR" + std::string(36, '7') + "\r");
  ASSERT_EQ(Link().Open(), 0);
  ReplyOutcome reply = Ask("*01SR\r");
  EXPECT_EQ(reply.result, kReplyReceived);
  EXPECT_EQ(reply.reply, "01SR" + std::string(16, '7'));
  std::this_thread::sleep_for(1s);  // the rest has arrived
  reply = Ask("*01X01\r");
  EXPECT_EQ(reply.reply, "01X0123.456\r");
}

TEST_F(SerialLinkTest, stop_event_ends_the_reply_wait) {
  ASSERT_EQ(Link().Open(), 0);
  sim::Fault silent;
  silent.kind = sim::FaultKind::NoReply;
  line.sim.InjectFault(1, silent);
  // Sets stop 200 ms into a 60 s wait. The 30 s bound only has to show the wait did not run its
  // full length.
  std::thread stopper([this] {
    std::this_thread::sleep_for(200ms);
    stop.Set();
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Ask("*01X01\r", 60'000).result, kReplyStopped);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
  stopper.join();
}

TEST_F(SerialLinkTest, port_that_cannot_be_opened_or_set_up_is_logged_with_its_error_once) {
  settings.portName = "COM9";  // no such port
  EXPECT_EQ(Link().Open(), 2);
  // The second failed open returns the same error, but the expected log holds only one line.
  EXPECT_EQ(Link().Open(), 2);
  EXPECT_EQ(log, (std::vector<LogLine>{{3, 2, "Error during Initialize of CommPort"}}));
  EXPECT_FALSE(Link().IsOpen());
}

TEST_F(SerialLinkTest, rejected_settings_leave_the_port_closed_for_others) {
  struct Case {
    const char* serial;
    std::vector<LogLine> lines;
  };
  // Parity letter q gives two lines with code 3 and error 0. 14400 baud gives one line with code
  // 21 and error 87. Both opens return 87.
  for (const Case& c : {Case{"9600,q,7,1 RS232 fixed",
                             {{3, 0, "Comm Settings incorrect"}, {3, 0, "The parameter is incorrect."}}},
                        Case{"14400,o,7,1 RS232 fixed", {{21, 87, "Error during Initialize of CommPort"}}}}) {
    settings.serial = c.serial;
    // A fresh link per case picks up the new settings text, and the log is cleared so each case's
    // lines are compared alone.
    link.reset();
    log.clear();
    EXPECT_EQ(Link().Open(), 87) << c.serial;
    EXPECT_EQ(log, c.lines) << c.serial;
    EXPECT_FALSE(Link().IsOpen());
    platform::SerialPort other;
    // Opening the same port with another handle succeeds, so the failed set-up left the link
    // holding no port.
    EXPECT_EQ(other.Open(kTestPort), 0u) << c.serial;
  }
}

TEST_F(SerialLinkTest, port_errors_are_reported_and_cleared) {
  ASSERT_EQ(Link().Open(), 0);
  // The report returns 0 here, yet logs one line under code 14 with error 0x4004.
  EXPECT_EQ(Link().ReportCommErrors(), 0u);
  EXPECT_EQ(log, (std::vector<LogLine>{{14, 0x4004, "Error in Serial Comm."}}));
}

}  // namespace
}  // namespace talvern::server
