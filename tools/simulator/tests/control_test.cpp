/*
 * Checks the text control language that RunControlLine applies to a Simulator: escape decoding and
 * encoding, instrument and register commands, fault lines with their arguments, and the lines that
 * drive the banner, listener, record and quit. Each ControlLines test starts a simulator with
 * default options and compares the last line a command printed, which is "ok" on success or a text
 * starting with "error:".
 */
#include <gtest/gtest.h>

#include "tools/simulator/control.h"
#include "tools/simulator/tests/loopback_client.h"

namespace talvern::sim {
namespace {

using namespace std::chrono_literals;

TEST(Escapes, decode_and_encode_round_trip) {
  EXPECT_EQ(DecodeEscapes("a\\r\\n\\x41\\\\b\\q"), "a\r\nA\\b\\q");
  EXPECT_EQ(DecodeEscapes("\\x4"), "\\x4");  // too short: kept
  EXPECT_EQ(EncodeEscapes("*01X01\r\x01\\"), "*01X01\\r\\x01\\\\");
}

class ControlLines : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(sim.Start({}, &error)) << error;
  }
  // Returns only the final output line, or an empty string when the command printed nothing, so
  // commands that print data before their status line can still be compared on the status.
  std::string Last(std::string_view line) {
    const ControlResult r = RunControlLine(sim, line);
    return r.lines.empty() ? std::string() : r.lines.back();
  }
  Simulator sim;
};

TEST_F(ControlLines, set_up_instruments_and_registers) {
  EXPECT_EQ(Last("add 1 0"), "ok");
  EXPECT_EQ(Last("add 150 19"), "ok");
  EXPECT_EQ(Last("set 1 X01 23.4"), "ok");
  EXPECT_EQ(sim.GetData(1, "X01"), "23.4");
  EXPECT_EQ(Last("set 150 U01 status text"), "ok");  // data is the rest of the line
  EXPECT_EQ(sim.GetData(150, "U01"), "status text");
  // "get" prints the stored data first and a status line after it, hence two lines with the value
  // at index 0.
  const ControlResult got = RunControlLine(sim, "get 1 X01");
  ASSERT_EQ(got.lines.size(), 2u);
  EXPECT_EQ(got.lines[0], "23.4");
  EXPECT_EQ(Last("reply *01SR1 01SR1\\x20OK"), "ok");
  EXPECT_EQ(Last("remove 150"), "ok");
  EXPECT_EQ(sim.Addresses(), std::vector<int>{1});

  const char* const bad[] = {"add 200 0", "add 1 -1", "set 9 X01 1.0", "set 1 X 1.0",
                             "get 1 R99",  "frobnicate", "listen maybe", "clear"};
  // rfind with position 0 returns 0 only when the line starts with "error:", so each bad line must
  // be refused, not merely print something.
  for (const char* line : bad) {
    SCOPED_TRACE(line);
    EXPECT_EQ(Last(line).rfind("error:", 0), 0u);
  }
}

TEST_F(ControlLines, fault_lines_take_their_arguments_and_count) {
  struct Case {
    const char* line;
    bool ok;
  };
  const Case cases[] = {
      {"fault 1 noreply 3", true},
      {"fault all delay 500", true},
      {"fault all delay 500 2", true},
      {"fault 2 split 3 20", true},
      {"fault 2 error 46 1", true},
      {"fault all text 1 Serial\\r\\n", true},
      {"fault 1 resetafter", true},
      {"fault 1 delay", false},
      {"fault 1 split 3", false},
      {"fault 1 bogus", false},
      {"fault 300 noreply", false},
      {"fault 1 noreply x", false},
      {"fault 1 noreply 1 2", false},
  };
  size_t injected = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(Last(c.line) == "ok", c.ok);
    if (c.ok) ++injected;
    // After every line the active count must have grown by exactly one when the line was accepted
    // and not at all when it was refused, so a refused line injects nothing.
    EXPECT_EQ(sim.ActiveFaults(), injected);
  }
  EXPECT_EQ(Last("clear faults 1"), "ok");
  // Two accepted lines target address 1 (noreply and resetafter), so clearing address 1 removes
  // exactly two and keeps the address 2 and "all" faults.
  EXPECT_EQ(sim.ActiveFaults(), injected - 2);
  EXPECT_EQ(Last("clear faults"), "ok");
  EXPECT_EQ(sim.ActiveFaults(), 0u);
}

TEST_F(ControlLines, drive_the_wire_and_dump_the_record) {
  RunControlLine(sim, "add 1 0");
  RunControlLine(sim, "set 1 X01 23.4");
  RunControlLine(sim, "fault 1 noreply 1");
  RunControlLine(sim, "banner hello\\r\\n");
  testing::LoopbackClient client;
  ASSERT_EQ(client.Connect(sim.Port()), 0);
  // The banner's \r\n escapes were decoded, so the connection opens with hello and a real carriage
  // return and line feed.
  EXPECT_EQ(client.Read("\n"), "hello\r\n");
  // The one-shot noreply fault takes this first request; waiting for it to be recorded makes sure
  // the fault is spent before the next Ask.
  client.Send("*01X01\r");
  ASSERT_TRUE(sim.WaitForRequests(1, 5s));
  EXPECT_EQ(client.Ask("*01X01\r"), "01X0123.4\r");

  const ControlResult dump = RunControlLine(sim, "dump");
  // Two recorded requests, the unanswered one and the answered one, followed by one closing line.
  ASSERT_EQ(dump.lines.size(), 3u);
  // The first request came on connection 1 to unit address 1, and its dump line is expected to
  // hold " 1 1 " before the request text.
  EXPECT_NE(dump.lines[0].find(" 1 1 *01X01"), std::string::npos) << dump.lines[0];
  EXPECT_EQ(Last("clear record"), "ok");
  // With the record cleared, only the closing line remains.
  EXPECT_EQ(RunControlLine(sim, "dump").lines.size(), 1u);

  EXPECT_EQ(Last("listen off"), "ok");
  testing::LoopbackClient other;
  EXPECT_EQ(other.Connect(sim.Port()), ECONNREFUSED);
  EXPECT_EQ(Last("listen on"), "ok");
  // "quit" is reported back through the result's quit flag.
  EXPECT_TRUE(RunControlLine(sim, "quit").quit);
}

}  // namespace
}  // namespace talvern::sim
