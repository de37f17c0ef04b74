/*
 * Drives Simulator end to end through loopback TCP and a pseudo-terminal: several addresses behind
 * one port, the request record, fault lifetimes and order, timing and connection-ending faults,
 * listener control, banners, several workers with a restart, the loopback rule, frame sizes and
 * pseudo-terminal line matching. SimulatorOnLoopback adds instruments at addresses 1, 2 and 0
 * before Start and connects one client, so each of its tests begins with connection number 1 open.
 * Replies are read up to the carriage return unless a test asks for another terminator or a
 * timeout.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "tools/simulator/simulator.h"
#include "tools/simulator/tests/loopback_client.h"

namespace talvern::sim {
namespace {

using namespace std::chrono_literals;
using testing::LoopbackClient;
using End = LoopbackClient::End;

class SimulatorOnLoopback : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sim.AddInstrument(1, 0));
    ASSERT_TRUE(sim.AddInstrument(2, 12));
    ASSERT_TRUE(sim.AddInstrument(0, 5));
    std::string error;
    ASSERT_TRUE(sim.Start({}, &error)) << error;
    ASSERT_NE(sim.Port(), 0);
    ASSERT_EQ(client.Connect(sim.Port()), 0);
  }
  // Builds a fault of one kind whose count is the number of requests it takes; count 0 makes it
  // last until cleared.
  Fault Make(FaultKind kind, int count = 1) {
    Fault f;
    f.kind = kind;
    f.count = count;
    return f;
  }
  Simulator sim;
  LoopbackClient client;
};

TEST_F(SimulatorOnLoopback, serves_several_unit_addresses_behind_one_port) {
  sim.SetReading(1, 1, 23.456);
  sim.SetData(2, "X01", "-0.5");
  sim.SetData(0, "U01", "3");
  // A reading set with the default three decimals comes out as "23.456", text set by SetData comes
  // out unchanged, and "*U01" without address digits reaches address 0.
  EXPECT_EQ(client.Ask("*01X01\r"), "01X0123.456\r");
  EXPECT_EQ(client.Ask("*02X01\r"), "02X01-0.5\r");
  EXPECT_EQ(client.Ask("*U01\r"), "U013\r");
  // Device type 12 offers R0C preset to 10.
  EXPECT_EQ(client.Ask("*02R0C\r"), "02R0C10\r");
  // A write lands in the register its read looks at; the two-state command keeps its state.
  EXPECT_EQ(client.Ask("*01W0120007D\r"), "01W01\r");
  EXPECT_EQ(client.Ask("*01R01\r"), "01R0120007D\r");
  EXPECT_EQ(sim.GetData(1, "R01"), "20007D");
  EXPECT_EQ(client.Ask("*02Z04\r"), "02Z04\r");
  EXPECT_EQ(client.Ask("*01E03\r"), "01E03\r");
  EXPECT_EQ(sim.GetData(1, "D03"), "E");
  // Words set from a test come out as hexadecimal of the asked width.
  sim.SetWord(2, 0x14, 0x41E240);
  // 0x41E240 in the default six digits prints as "41E240".
  EXPECT_EQ(client.Ask("*02R14\r"), "02R1441E240\r");
  // Nobody answers at an address without instrument, as on a multipoint line.
  End end;
  client.Send("*07X01\r");
  // A 300 ms read that ends by timeout with nothing shows silence, not an error reply.
  EXPECT_EQ(client.Read("\r", 300ms, &end), "");
  EXPECT_EQ(end, End::TimedOut);
  // Requests outside the register protocol get their fixed reply.
  sim.SetRawReply("*01SR1", "01SR1 OK");
  // "*01SR1" fails ParseRequest, yet its raw reply is sent, followed by the line end.
  EXPECT_EQ(client.Ask("*01SR1\r"), "01SR1 OK\r");
}

TEST_F(SimulatorOnLoopback, records_requests_with_connection_numbers) {
  client.Ask("*01X01\r");
  // The two requests are split at each carriage return and answered separately; Read stops at the
  // first carriage return, and WaitForRequests(3) confirms both were counted.
  client.Send("*01R08\r*02R0C\r");  // two requests in one packet
  client.Read("\r");
  ASSERT_TRUE(sim.WaitForRequests(3, 5s));
  client.Close();
  LoopbackClient second;
  // A new connection takes the next number, 2.
  ASSERT_EQ(second.Connect(sim.Port()), 0);
  second.Ask("*X02\r");
  ASSERT_TRUE(sim.WaitForRequests(4, 5s));

  const auto record = sim.Record();
  ASSERT_EQ(record.size(), 4u);
  EXPECT_EQ(record[0].text, "*01X01");
  EXPECT_EQ(record[0].connection, 1);
  EXPECT_EQ(record[0].address, 1);
  EXPECT_EQ(record[2].text, "*02R0C");
  EXPECT_EQ(record[2].address, 2);
  EXPECT_EQ(record[3].text, "*X02");
  EXPECT_EQ(record[3].connection, 2);
  // "*X02" carries no address digits and is recorded as address 0.
  EXPECT_EQ(record[3].address, 0);
  EXPECT_LE(record[0].time, record[3].time);
  EXPECT_EQ(sim.ConnectionsAccepted(), 2);

  sim.ClearRecord();
  EXPECT_TRUE(sim.Record().empty());
}

TEST_F(SimulatorOnLoopback, faults_last_for_their_count_or_until_cleared) {
  sim.SetReading(1, 1, 1.5);
  sim.SetReading(2, 1, 2.5);
  Fault error = Make(FaultKind::Error, 2);
  error.errorNumber = 46;
  sim.InjectFault(1, error);
  EXPECT_EQ(client.Ask("*02X01\r"), "02X012.500\r");  // other address untouched
  // The count of 2 is spent on the two requests to address 1 only, after which the fault is gone
  // and the reading returns.
  EXPECT_EQ(client.Ask("*01X01\r"), "01?46\r");
  EXPECT_EQ(client.Ask("*01X01\r"), "01?46\r");
  EXPECT_EQ(client.Ask("*01X01\r"), "01X011.500\r");
  EXPECT_EQ(sim.ActiveFaults(), 0u);

  // A global fault without count stays; an instrument's own fault goes first.
  sim.InjectFault(kAllInstruments, Make(FaultKind::Terminal, 0));
  // Address 2's own fault is taken before the global one, so it gets the serial text while address
  // 1 gets the terminal text three times, showing count 0 is never spent.
  sim.InjectFault(2, Make(FaultKind::Serial));
  client.Send("*02X01\r");
  // The device-server texts are read up to a line feed rather than a carriage return.
  EXPECT_EQ(client.Read("\n"), kSerialText);
  for (int i = 0; i < 3; ++i) {
    client.Send("*01X01\r");
    EXPECT_NE(client.Read("\n").find("Terminal"), std::string::npos);
  }
  // Clearing kAllInstruments removes only the global faults, and the one on address 2 was already
  // spent.
  sim.ClearFaults(kAllInstruments);
  EXPECT_EQ(client.Ask("*01X01\r"), "01X011.500\r");

  sim.InjectFault(1, Make(FaultKind::Time));
  client.Send("*01X01\r");
  EXPECT_NE(client.Read("\n").find("Time"), std::string::npos);
}

// Some requests end with a second carriage return; like an instrument, the rack takes the empty
// line after it for no request: no answer, no fault spent on it, nothing recorded.
TEST_F(SimulatorOnLoopback, an_empty_line_is_no_request) {
  sim.SetReading(1, 1, 1.5);
  Fault error = Make(FaultKind::Error, 1);
  error.errorNumber = 46;
  sim.InjectFault(kAllInstruments, error);
  // The empty lines around the request are skipped without spending the one-shot error, so the
  // error lands on "*01X01" and the record holds just the two real requests.
  client.Send("\r\n\r*01X01\r\r");
  EXPECT_EQ(client.Read("\r"), "01?46\r");
  EXPECT_EQ(client.Ask("*01X01\r"), "01X011.500\r");
  ASSERT_TRUE(sim.WaitForRequests(2, 5s));
  EXPECT_EQ(sim.Record().size(), 2u);
}

TEST_F(SimulatorOnLoopback, no_reply_and_bent_echoes) {
  sim.SetReading(1, 1, 9.75, 2);
  sim.InjectFault(1, Make(FaultKind::NoReply));
  End end;
  client.Send("*01X01\r");
  // NoReply sends nothing; the next request is answered normally since its count of 1 is spent.
  EXPECT_EQ(client.Read("\r", 400ms, &end), "");
  EXPECT_EQ(end, End::TimedOut);
  EXPECT_EQ(client.Ask("*01X01\r"), "01X019.75\r");

  // Four one-shot faults on one address are taken in injection order, one per request.
  sim.InjectFault(1, Make(FaultKind::WrongEcho));
  sim.InjectFault(1, Make(FaultKind::WrongAddress));
  sim.InjectFault(1, Make(FaultKind::NoEcho));
  sim.InjectFault(1, Make(FaultKind::Garbage));
  // WrongEcho changes register 01 to 02, WrongAddress address 01 to 02, NoEcho leaves only the
  // data and Garbage replaces the data.
  EXPECT_EQ(client.Ask("*01X01\r"), "01X029.75\r");
  EXPECT_EQ(client.Ask("*01X01\r"), "02X019.75\r");
  EXPECT_EQ(client.Ask("*01X01\r"), "9.75\r");
  EXPECT_EQ(client.Ask("*01X01\r"), "01X01#%&*~\r");
}

TEST_F(SimulatorOnLoopback, late_reply_arrives_after_the_delay) {
  sim.SetReading(1, 1, 4.0);
  Fault late = Make(FaultKind::Delay);
  late.delayMs = 400;
  sim.InjectFault(1, late);
  client.Send("*01X01\r");
  // The 10 s limit is far above the 400 ms delay, so only a lost reply would fail the read.
  EXPECT_EQ(client.Read("\r", 10s), "01X014.000\r");
  const auto arrived = std::chrono::steady_clock::now();
  ASSERT_TRUE(sim.WaitForRequests(1, 5s));
  // A lower bound only: a slow machine may make it later, never earlier.
  EXPECT_GE(arrived - sim.Record()[0].time, 400ms);
}

TEST_F(SimulatorOnLoopback, split_reply_reassembles_to_the_whole_reply) {
  sim.SetReading(2, 1, 123.25, 2);
  Fault split = Make(FaultKind::Split);
  split.parts = 3;
  split.gapMs = 60;
  sim.InjectFault(2, split);
  client.Send("*02X01\r");
  // The three parts 60 ms apart are gathered by Read until the carriage return, and the next
  // request, with the fault spent, is answered in one piece.
  EXPECT_EQ(client.Read("\r", 10s), "02X01123.25\r");
  EXPECT_EQ(client.Ask("*02X01\r"), "02X01123.25\r");
}

TEST_F(SimulatorOnLoopback, peer_closes_with_fin_or_reset_before_or_after_reply) {
  sim.SetReading(1, 1, 1.0, 1);
  struct Case {
    FaultKind kind;
    const char* reply;
    End end;
  };
  const Case cases[] = {
      {FaultKind::CloseBefore, "", End::Closed},
      {FaultKind::CloseAfter, "01X011.0\r", End::Closed},
      {FaultKind::ResetBefore, "", End::Reset},
      {FaultKind::ResetAfter, "01X011.0\r", End::Reset},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(FaultName(c.kind));
    // Each case connects afresh because the previous fault ended the connection.
    ASSERT_EQ(client.Connect(sim.Port()), 0);
    sim.InjectFault(1, Make(c.kind));
    client.Send("*01X01\r");
    End end;
    // An empty terminator keeps Read going until the peer ends the connection or 5 s pass, so End
    // tells a plain close from a reset.
    const std::string got = client.Read("", 5s, &end);
    EXPECT_EQ(got, c.reply);
    EXPECT_EQ(end, c.end);
  }
  // The port serves the next connection as before.
  ASSERT_EQ(client.Connect(sim.Port()), 0);
  EXPECT_EQ(client.Ask("*01X01\r"), "01X011.0\r");
}

TEST_F(SimulatorOnLoopback, refuses_connections_while_not_listening) {
  // SetListening returns once the I/O thread has closed the listener, so the refused connect below
  // does not race it.
  ASSERT_TRUE(sim.SetListening(false));
  LoopbackClient other;
  EXPECT_EQ(other.Connect(sim.Port()), ECONNREFUSED);
  // A connection made before keeps being served.
  EXPECT_EQ(client.Ask("*01R08\r"), "01R0801\r");
  ASSERT_TRUE(sim.SetListening(true));
  ASSERT_EQ(other.Connect(sim.Port()), 0);
  EXPECT_EQ(other.Ask("*01R08\r"), "01R0801\r");
}

TEST_F(SimulatorOnLoopback, sends_banner_on_every_connect) {
  sim.SetBanner("Terminal Server ready\r\n");
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(client.Connect(sim.Port()), 0);
    // The banner arrives on each new connection before any request is sent.
    EXPECT_EQ(client.Read("\n"), "Terminal Server ready\r\n");
    EXPECT_EQ(client.Ask("*01R08\r"), "01R0801\r");
  }
}

// Seven clients over three workers and two rounds give 14 requests; with keepRecord off
// RequestCount still counts all of them while Record stays empty.
TEST(Simulator, several_workers_answer_every_connection_and_count_without_recording) {
  Simulator sim;
  ASSERT_TRUE(sim.AddInstrument(1, 0));
  sim.SetReading(1, 1, 1.5);
  SimulatorOptions options;
  options.workers = 3;
  options.keepRecord = false;
  std::string error;
  ASSERT_TRUE(sim.Start(options, &error)) << error;
  // More connections than workers, so each worker holds several, asked in turn.
  LoopbackClient clients[7];
  for (auto& c : clients) ASSERT_EQ(c.Connect(sim.Port()), 0);
  for (int round = 0; round < 2; ++round)
    for (auto& c : clients) EXPECT_EQ(c.Ask("*01X01\r"), "01X011.500\r");
  EXPECT_EQ(sim.RequestCount(), 14u);
  EXPECT_TRUE(sim.Record().empty());
  sim.Stop();
  // Stopped and started again, it serves as before.
  ASSERT_TRUE(sim.Start(options, &error)) << error;
  // Port is read again after the restart, because port 0 asks for a new ephemeral port on each
  // Start.
  ASSERT_EQ(clients[0].Connect(sim.Port()), 0);
  EXPECT_EQ(clients[0].Ask("*01X01\r"), "01X011.500\r");
}

TEST(Simulator, refuses_to_listen_beyond_loopback) {
  Simulator sim;
  SimulatorOptions options;
  options.bindAddress = "0.0.0.0";
  std::string error;
  EXPECT_FALSE(sim.Start(options, &error));
  EXPECT_NE(error.find("loopback"), std::string::npos);
  EXPECT_TRUE(IsLoopbackAddress("127.0.0.2"));
  EXPECT_TRUE(IsLoopbackAddress("localhost"));
  EXPECT_FALSE(IsLoopbackAddress("10.0.0.1"));
  EXPECT_FALSE(IsLoopbackAddress("example"));
}

TEST(Simulator, frame_gives_bits_per_character) {
  // A character takes one start bit plus data, parity and stop bits: 7O1 gives 1+7+1+1 = 10, 8N1
  // gives 1+8+0+1 = 10, 8E2 gives 1+8+1+2 = 12; nine data bits or parity X give 0.
  EXPECT_EQ(BitsPerCharacter("7O1"), 10);
  EXPECT_EQ(BitsPerCharacter("8N1"), 10);
  EXPECT_EQ(BitsPerCharacter("8E2"), 12);
  EXPECT_EQ(BitsPerCharacter("9N1"), 0);
  EXPECT_EQ(BitsPerCharacter("8X1"), 0);
}

TEST(Simulator, answers_on_a_pseudo_terminal_paced_by_baud_rate) {
  Simulator sim;
  sim.AddInstrument(3, 1);
  sim.SetReading(3, 1, 451.2, 1);
  SimulatorOptions options;
  options.tcp = false;
  options.pty = true;
  options.baud = 1200;  // about 8 ms a character: the reply trickles in
  std::string error;
  ASSERT_TRUE(sim.Start(options, &error)) << error;
  ASSERT_EQ(sim.Port(), 0);
  ASSERT_FALSE(sim.PtyPath().empty());

  // O_NOCTTY keeps the slave from becoming the controlling terminal, and raw mode passes the
  // carriage return through without translation or echo.
  const int fd = open(sim.PtyPath().c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(fd, 0);
  termios raw{};
  tcgetattr(fd, &raw);
  cfmakeraw(&raw);
  tcsetattr(fd, TCSANOW, &raw);
  const std::string request = "*03X01\r";
  ASSERT_EQ(write(fd, request.data(), request.size()), static_cast<ssize_t>(request.size()));

  std::string got;
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  // Polls in 200 ms slices until a carriage return arrives or 10 s pass, since the paced reply
  // comes in over several reads.
  while (got.find('\r') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 200) <= 0) continue;
    char buf[64];
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) got.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  EXPECT_EQ(got, "03X01451.2\r");
  ASSERT_TRUE(sim.WaitForRequests(1, 5s));
  // Requests from the pseudo-terminal are recorded under connection number kPtyConnection, 0.
  EXPECT_EQ(sim.Record()[0].connection, kPtyConnection);
  EXPECT_EQ(sim.Record()[0].text, "*03X01");
}

TEST(Simulator, pseudo_terminal_reports_line_settings_and_hears_only_a_matching_line) {
  Simulator sim;
  sim.AddInstrument(3, 1);
  SimulatorOptions options;
  options.tcp = false;
  options.pty = true;
  options.baud = 9600;
  // The lower-case frame "7o1" is accepted as 7O1.
  options.frame = "7o1";
  options.matchLine = true;
  std::string error;
  ASSERT_TRUE(sim.Start(options, &error)) << error;

  const int fd = open(sim.PtyPath().c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(fd, 0);
  termios t{};
  tcgetattr(fd, &t);
  cfmakeraw(&t);
  cfsetspeed(&t, B9600);
  // PtyLine reports only what a pseudo-terminal keeps, so it equals PtyLineFor(9600, "7E1") rather
  // than the flags as written.
  t.c_cflag = (t.c_cflag & ~(CSIZE | CSTOPB | PARODD)) | CS7 | PARENB;  // 7E1: wrong parity
  tcsetattr(fd, TCSANOW, &t);
  EXPECT_EQ(sim.PtyLine(), PtyLineFor(9600, "7E1"));

  auto ask = [&](const std::string& request) {
    const std::string line = request + "\r";
    EXPECT_EQ(write(fd, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    std::string got;
    const auto deadline = std::chrono::steady_clock::now() + 1s;
    while (got.find('\r') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char buf[64];
      const ssize_t n = read(fd, buf, sizeof buf);
      if (n > 0) got.append(buf, static_cast<size_t>(n));
    }
    return got;
  };
  // With matchLine set, even parity differs from the frame 7O1, so the write goes unheard: no
  // reply within 1 s.
  EXPECT_EQ(ask("*03W0112"), "");
  EXPECT_EQ(sim.GetData(3, "R01"), std::nullopt);  // a request it did not hear changes nothing

  // Adding PARODD turns the line into 7O1, matching the frame, so the next request is heard.
  t.c_cflag |= PARODD;
  tcsetattr(fd, TCSANOW, &t);
  EXPECT_EQ(sim.PtyLine(), PtyLineFor(9600, "7O1"));
  EXPECT_EQ(ask("*03R01"), "03R01000000\r");
  close(fd);
  // The record holds both requests, the unheard one included.
  EXPECT_EQ(sim.Record().size(), 2u);
}

}  // namespace
}  // namespace talvern::sim
