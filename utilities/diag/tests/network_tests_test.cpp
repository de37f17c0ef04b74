/*
 * Checks the diagnostics tool's network and serial tests against loopback fakes: LoopbackTest
 * against its own listener, TestDeviceWeb against DeviceServerFake pages, ScriptedPeer replies and
 * the kyrelsim program, SettingsExchange against port 2002, and TestCommPort against the
 * simulator's pseudo-terminal. LoopbackTest and SettingsExchange only make progress when pumped,
 * so PumpUntil drives them until a condition holds. TestDeviceWeb and TestCommPort run to the end
 * in one call. Every check reads the lines the tool wrote into OutputLines. Each fake takes a
 * fresh loopback address, so the fixed settings port cannot clash between tests.
 */
#include <gtest/gtest.h>
#include <termios.h>
#include <fcntl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

#include "platform/registry/registry.h"
#include "testing/child_process.h"
#include "testing/test_environment.h"
#include "utilities/diag/comm_port_test.h"
#include "utilities/diag/device_web.h"
#include "utilities/diag/network_tests.h"
#include "utilities/diag/tests/diag_fixture.h"
#include "utilities/diag/tests/scripted_peer.h"

namespace talvern::diag {
namespace {

using namespace talvern::diag::testing;

// Pumps until `done` or a generous limit for a loaded machine.
template <typename Pump, typename Done>
void PumpUntil(Pump pump, Done done) {
  // Past the deadline the loop just returns, and the test's own expectations then fail instead of
  // the test hanging.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done() && std::chrono::steady_clock::now() < end) {
    pump();
    // The short sleep keeps the wait from spinning a core while sockets and threads catch up.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

TEST(LoopbackTest, SixPassesOnAnUnprivilegedLoopbackPort) {
  OutputLines out;
  LoopbackTest test(out);
  ASSERT_TRUE(test.Start());
  EXPECT_GT(test.Port(), 1024);
  int passes = 0;
  bool more = true;
  // Each Tick starts one pass and reports whether more remain. The pump then waits until that
  // pass's reply is logged, so passes never overlap. For example, after the third Tick it waits
  // for the third "Connect01X01451.2".
  while (more) {
    more = test.Tick();
    ++passes;
    PumpUntil([&] { test.Pump(); }, [&] { return Count(out.Lines(), "Connect01X01451.2") == passes; });
  }
  EXPECT_EQ(passes, 6);
  const Lines& l = out.Lines();
  EXPECT_EQ(Count(l, "OnConnect"), 6);
  EXPECT_EQ(Count(l, "*01X01\r"), 6);
  EXPECT_EQ(Count(l, "Connect01X01451.2"), 6);
  ASSERT_GE(l.size(), 3u);
  // The first three lines fix the order within a pass: connect, request sent, reply received.
  EXPECT_EQ((Lines{l[0], l[1], l[2]}), (Lines{"OnConnect", "*01X01\r", "Connect01X01451.2"}));

  // A restart after the passes is expected to clear the output. Once stopped, the test must refuse
  // to restart.
  EXPECT_TRUE(test.Restart());
  EXPECT_TRUE(out.Lines().empty());
  test.Stop();
  EXPECT_FALSE(test.Restart());
}

TEST(LoopbackTest, AcceptErrorsHaveTheirTexts) {
  EXPECT_STREQ(AcceptErrorText(10022), "Listen was not invoked prior to accept.");
  EXPECT_STREQ(AcceptErrorText(10055), "No buffer space is available.");
  // A code without a text of its own gets the generic message.
  EXPECT_STREQ(AcceptErrorText(10061), "Unknown accept error");
}

class DeviceWebTest : public ::testing::Test {
 protected:
  // A fatal failure inside Start counts as a SetUp failure, and gtest then skips the test body.
  void SetUp() override { server.Start(); }
  DeviceServerFake server;
  OutputLines out;
};

TEST_F(DeviceWebTest, ReadingFromTheNewPage) {
  TestDeviceWeb(out, server.WebHost());
  const Lines& l = out.Lines();
  EXPECT_TRUE(Has(l, "Resolving Name"));
  EXPECT_TRUE(Has(l, "Request Sent"));
  EXPECT_TRUE(Has(l, "http://" + server.WebHost() + "/tpreaddev.htm"));
  EXPECT_TRUE(Has(l, "Web page title: XNS-2/W Reading"));
  const Lines tail(l.end() - 4, l.end());
  EXPECT_EQ(tail, (Lines{"Found Reading", "23.456", "Device Found: XNS2", "Device accessed using direct web access"}));
  const auto requests = server.pages.HttpRequests();
  // Exactly one request means the new page alone was enough. The checks below cover its request
  // line, its Host header with the port, and its User-Agent.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].substr(0, requests[0].find("\r\n")), "GET /tpreaddev.htm HTTP/1.1");
  EXPECT_NE(requests[0].find("\r\nHost: " + server.WebHost() + "\r\n"), std::string::npos);
  EXPECT_NE(requests[0].find("\r\nUser-Agent: Mozilla/4.0 (compatible)\r\n"), std::string::npos);
}

TEST_F(DeviceWebTest, OldPageWhenTheNewOneFailsOrHoldsNoReading) {
  // With the new page gone, the tool must fall back to the old page. That page is still reported
  // as "Found Reading", but its value shows as "No Data".
  server.pages.RemovePage("/tpreaddev.htm");
  server.pages.SetPage("/readdev.htm", 200, sim::ReadingPage("XNS", "\"7"));
  TestDeviceWeb(out, server.WebHost());
  const Lines& l = out.Lines();
  const Lines tail(l.end() - 4, l.end());
  EXPECT_EQ(tail, (Lines{"Found Reading", "No Data", "Device Found: XNS1", "Device accessed using direct web access"}));

  out.Clear();
  // The second case is a new page that loads but has no reading in it. The tool must still fall
  // back to the old page, which reports the XNS1 device.
  server.pages.SetPage("/tpreaddev.htm", 200, "<title>no reading here</title>");
  server.pages.SetPage("/readdev.htm", 200, sim::ReadingPage("XNS", "01X0145.6"));
  TestDeviceWeb(out, server.WebHost());
  EXPECT_TRUE(Has(out.Lines(), "Device Found: XNS1"));
}

TEST_F(DeviceWebTest, TerminalServerPageCountsAsAccess) {
  // The marker sits behind 1500 bytes of padding, so the tool must search beyond the start of the
  // page.
  server.pages.SetPage("/tpreaddev.htm", 200, std::string(1500, ' ') + "please disable Terminal Server mode");
  TestDeviceWeb(out, server.WebHost());
  const Lines& l = out.Lines();
  EXPECT_EQ(Lines(l.end() - 2, l.end()),
            (Lines{"Configured for Terminal Server operation", "Device accessed using direct web access"}));
}

TEST_F(DeviceWebTest, NoReadingAnywhere) {
  server.pages.RemovePage("/tpreaddev.htm");
  server.pages.RemovePage("/readdev.htm");
  TestDeviceWeb(out, server.WebHost());
  EXPECT_EQ(Count(out.Lines(), "Unable to open web page"), 2);
  EXPECT_EQ(out.Lines().back(), "No measurement device access");
  // The fake counts every request the tool made for both pages across all its tries: six in all.
  EXPECT_EQ(server.pages.HttpRequests().size(), 6u);
}

TEST_F(DeviceWebTest, RefusedHostTextSendsNothing) {
  // The host text carries a CR LF and a second request line. It must be refused before any
  // connection, so the server records no request at all.
  TestDeviceWeb(out, server.address + "\r\nGET /admin HTTP/1.1");
  EXPECT_EQ(Count(out.Lines(), "Unable to open web session"), 2);
  EXPECT_EQ(out.Lines().back(), "No measurement device access");
  EXPECT_TRUE(server.pages.HttpRequests().empty());
}

// A page as a device server would send it, with the reading at its very end.
std::string PageEndingInReading(std::size_t size) {
  std::string page = "<html><title>XNS-2/W Reading</title>";
  const std::string tail = "F(R(1,\"01X0145.6\"));</html>";
  // The padding makes the page exactly `size` bytes long, so `size` must be at least the length of
  // the two fixed parts.
  page.append(size - page.size() - tail.size(), 'x');
  return page + tail;
}

std::string Chunked(const std::string& body, std::size_t chunk) {
  std::string out;
  char size[32];
  // Each chunk is its size in hex, CR LF, the data, then CR LF, and a zero-size chunk ends the
  // body. For example, 7000 bytes in 3000-byte chunks give "bb8", "bb8" and "3e8".
  for (std::size_t at = 0; at < body.size(); at += chunk) {
    const std::string part = body.substr(at, chunk);
    std::snprintf(size, sizeof size, "%zx\r\n", part.size());
    out += size + part + "\r\n";
  }
  return out + "0\r\n\r\n";
}

// Every request gets the same reply, then the connection ends.
ScriptedPeer::Script Answer(std::string reply) {
  return [reply = std::move(reply)](PeerConnection& c) {
    // A reply goes out only after a complete request header. Either way, the peer closes the
    // connection once the script returns.
    if (!c.ReadRequest().empty()) c.Send(reply);
  };
}

TEST(DeviceWebReplies, LongPagesAreScannedAndHostileOnesEnd) {
  // The size is 5 MiB plus 380 bytes, and the reading sits in the last bytes.
  const std::string big = PageEndingInReading(5 * 1024 * 1024 + 380);  // beyond any cap a reader might set
  const Lines found{"Found Reading", "45.6", "Device Found: XNS2", "Device accessed using direct web access"};
  const Lines nothing{"Unable to open web page", "No measurement device access"};
  struct Case {
    const char* name;
    std::string reply;
    Lines tail;
  } cases[] = {
      {"long page with a length", "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(big.size()) + "\r\n\r\n" + big,
       found},
      {"long chunked page", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + Chunked(big, 3000), found},
      {"long page until the close", "HTTP/1.0 200 OK\r\n\r\n" + big, found},
      // After a first chunk, a size that wraps the reader's offset back onto its own line.
      {"wrapping chunk size", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\nffffffffffffffec\r\nF(R(1,",
       nothing},
  };
  for (const Case& c : cases) {
    // A fresh address and a system-chosen port for each case keep one case's leftover connection
    // away from the next.
    ScriptedPeer peer(PrivateLoopbackAddress(), 0, Answer(c.reply));
    ASSERT_TRUE(peer.Listening());
    OutputLines out;
    TestDeviceWeb(out, peer.Host());
    const Lines& l = out.Lines();
    ASSERT_GE(l.size(), c.tail.size()) << c.name;
    // Only the last lines are compared, because the progress lines before them depend on how the
    // reply arrived.
    EXPECT_EQ(Lines(l.end() - static_cast<long>(c.tail.size()), l.end()), c.tail) << c.name;
  }
}

TEST(DeviceWebReplies, EndlessRepliesMeetTheOverallLimit) {
  struct Case {
    const char* name;
    ScriptedPeer::Script script;
  } cases[] = {
      // A byte every 20 ms: each wait is short, but the reply never ends.
      {"trickle",
       [](PeerConnection& c) {
         if (c.ReadRequest().empty() || !c.Send("HTTP/1.1 200 OK\r\n")) return;
         // At most 3000 bytes at 20 ms each, so about a minute. The loop stops early when the peer
         // shuts down or the client has gone.
         for (int i = 0; i < 3000 && !c.Stopping() && c.Send("x"); ++i)
           std::this_thread::sleep_for(std::chrono::milliseconds(20));
       }},
      // A body without end, as fast as it goes: no wait ever runs out.
      {"flood",
       [](PeerConnection& c) {
         if (c.ReadRequest().empty() || !c.Send("HTTP/1.0 200 OK\r\n\r\n")) return;
         const std::string block(64 * 1024, 'x');
         // It sends up to 100000 blocks of 64 KiB and stops as soon as a send fails, that is, once
         // the tool has closed.
         for (int i = 0; i < 100000 && !c.Stopping() && c.Send(block); ++i) {
         }
       }},
  };
  for (const Case& c : cases) {
    ScriptedPeer peer(PrivateLoopbackAddress(), 0, c.script);
    OutputLines out;
    // Two timeout lines and two connections are expected, one for each page the tool tries.
    TestDeviceWeb(out, peer.Host(), WebLimits{10000, 500});
    EXPECT_EQ(Count(out.Lines(), "Timeout occurred when trying to access URL."), 2) << c.name;
    EXPECT_EQ(out.Lines().back(), "No measurement device access") << c.name;
    // The peer takes a connection once its script for the one before has ended, on its own thread.
    PumpUntil([] {}, [&] { return peer.Connections() >= 2; });
    EXPECT_EQ(peer.Connections(), 2) << c.name;  // the limit ends the tries: one connection per access
  }
}

// The device server as the demonstration starts it: kyrelsim with its pages beside the instruments.
TEST(DeviceWebProgram, KyrelsimServesThePages) {
  const std::string address = PrivateLoopbackAddress();
  ::talvern::testing::ChildProcess sim({::talvern::testing::ProgramPath("kyrelsim"), "--bind", address, "--web-port",
                                        "0", "--settings-port", "2002"});
  // The line reads "web " followed by the chosen port, and substr(4) below keeps just the port.
  const std::string web = sim.WaitFor("web ");
  ASSERT_EQ(web.rfind("web ", 0), 0u) << web;
  ASSERT_EQ(sim.WaitFor("settings "), "settings 2002");
  // The tool connects only after "ready", once both ports are listening.
  ASSERT_EQ(sim.WaitFor("ready"), "ready");
  OutputLines out;
  TestDeviceWeb(out, address + ":" + web.substr(4));
  EXPECT_EQ(out.Lines().back(), "Device accessed using direct web access");
  SettingsExchange exchange(out);
  exchange.Start(address, "58142736");
  PumpUntil([&] { exchange.Pump(); }, [&] { return !exchange.Active(); });
  EXPECT_TRUE(Has(out.Lines(), "Login Successful"));
  // The child is asked to exit over its input.
  sim.Send("quit");
}

TEST(SettingsExchange, LogsInAndListsTheSettings) {
  DeviceServerFake server;
  server.Start();
  OutputLines out;
  SettingsExchange exchange(out);
  exchange.Start(server.address, "58142736");
  PumpUntil([&] { exchange.Pump(); }, [&] { return !exchange.Active(); });
  const Lines& l = out.Lines();
  EXPECT_TRUE(Has(l, "OnConnect"));
  EXPECT_TRUE(Has(l, "Connect"));
  EXPECT_TRUE(Has(l, "XNS-2/W Configuration"));
  EXPECT_TRUE(Has(l, "Password:"));
  // The password is shown only as eight asterisks, while the server records it in plain text (see
  // SettingsLines).
  EXPECT_TRUE(Has(l, "********"));
  EXPECT_TRUE(Has(l, "Login Successful"));
  EXPECT_TRUE(Has(l, "P"));
  EXPECT_TRUE(Has(l, "Baud Rate: 9600"));
  EXPECT_TRUE(Has(l, "Port Mode: RS-485"));
  // The server saw exactly the password and then the settings command, in that order.
  EXPECT_EQ(server.pages.SettingsLines(), (Lines{"58142736", "P"}));
}

TEST(SettingsExchange, AFloodIsShownOverManyPumpsInOrder) {
  const std::string address = PrivateLoopbackAddress();
  constexpr int kLines = 800;
  ScriptedPeer peer(address, 2002, [](PeerConnection& c) {
    std::string flood = "\r\n";
    char line[32];
    for (int i = 1; i <= kLines; ++i) {
      std::snprintf(line, sizeof line, "line %04d\r\n", i);
      flood += line;
    }
    // Everything is sent at once, and then the send side is closed. MarkReached lets the test wait
    // until all of it is on the wire before pumping.
    c.Send(flood);
    c.CloseSending();
    c.MarkReached();
  });
  ASSERT_TRUE(peer.Listening());
  OutputLines out;
  Lines shown;  // every line, beyond the list's limit
  // The callback captures every line as it is added, including any the list later drops.
  out.onAdded = [&shown](const std::string& line) { shown.push_back(line); };
  SettingsExchange exchange(out);
  exchange.Start(address, "1");
  PumpUntil([] {}, [&] { return peer.Reached(); });
  // All of it and the close are here: one pump shows only a part and hands the thread back.
  PumpUntil([&] { exchange.Pump(); }, [&] { return shown.size() > 2; });
  // Fewer than all 800 lines after the first pumps shows that one pump handles only part of the
  // backlog.
  EXPECT_LT(shown.size(), static_cast<std::size_t>(kLines));
  PumpUntil([&] { exchange.Pump(); }, [&] { return !exchange.Active(); });
  Lines numbered;
  for (const std::string& line : shown)
    if (line.rfind("line ", 0) == 0) numbered.push_back(line);
  ASSERT_EQ(numbered.size(), static_cast<std::size_t>(kLines));
  EXPECT_EQ(numbered.front(), "line 0001");
  EXPECT_EQ(numbered.back(), "line 0800");
  // The "%04d" zero padding makes text order match number order, so is_sorted checks the sequence.
  EXPECT_TRUE(std::is_sorted(numbered.begin(), numbered.end()));
}

TEST(SettingsExchange, APeerThatNeverFinishesIsCutOff) {
  const std::string address = PrivateLoopbackAddress();
  ScriptedPeer peer(address, 2002, [](PeerConnection& c) {
    // After the partial prompt, the script waits up to a minute for the client to close. Meanwhile
    // the exchange's 500 ms limit must cut the connection first.
    c.Send("\r\nXNS-2/W Configuration\r\nPass");  // and then nothing, the connection left open
    c.ClientClosed();
  });
  OutputLines out;
  SettingsExchange exchange(out, 500);
  exchange.Start(address, "1");
  PumpUntil([&] { exchange.Pump(); }, [&] { return !exchange.Active(); });
  EXPECT_FALSE(exchange.Active());
  EXPECT_TRUE(Has(out.Lines(), "XNS-2/W Configuration"));
  EXPECT_EQ(out.Lines().back(), "No end from " + address + " port 2002 within 500 ms; connection closed");
}

TEST(SettingsExchange, RefusedConnectionIsReported) {
  OutputLines out;
  SettingsExchange exchange(out);
  // Nothing listens on a fresh random address, so the connection fails. The last line must still
  // name port 2002.
  exchange.Start(PrivateLoopbackAddress(), "1");
  PumpUntil([&] { exchange.Pump(); }, [&] { return !exchange.Active(); });
  ASSERT_FALSE(out.Lines().empty());
  EXPECT_NE(out.Lines().back().find("port 2002"), std::string::npos);
}

class CommPortTest : public ::testing::Test {
 protected:
  void SetUp() override { instrument.Start(); }
  PtyInstrument instrument;
  OutputLines out;
  DeviceSettings settings;
};

TEST_F(CommPortTest, FourPassesWithReplyAndTiming) {
  settings.port = instrument.sim.PtyPath();
  TestCommPort(out, settings);
  const Lines& l = out.Lines();
  // Four passes give three lines each: the request, the reply, and a timing line.
  ASSERT_EQ(l.size(), 12u);
  for (int pass = 0; pass < 4; ++pass) {
    EXPECT_EQ(l[pass * 3], "*01X01\r");
    EXPECT_EQ(l[pass * 3 + 1], "01X0123.456");
    EXPECT_EQ(l[pass * 3 + 2].rfind(" req: ", 0), 0u) << l[pass * 3 + 2];
    EXPECT_NE(l[pass * 3 + 2].find(" recvd: "), std::string::npos);
  }
}

TEST_F(CommPortTest, ErrorRepliesAndSilenceByComName) {
  // COM7 is the pseudo-terminal through the serial-port map.
  {
    using namespace talvern::platform;
    ScopedKey map;
    ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM", "", KEY_ALL_ACCESS,
                             map.out(), nullptr), ERROR_SUCCESS);
    // The value's name is the pseudo-terminal path and its data is "COM7", so the tool has to
    // resolve COM7 through this map.
    ASSERT_EQ(RegSetString(map.get(), instrument.sim.PtyPath(), "COM7", true), ERROR_SUCCESS);
  }
  settings.port = "COM7";
  sim::Fault fault;
  fault.kind = sim::FaultKind::Error;
  fault.errorNumber = 46;
  fault.count = 1;
  instrument.sim.InjectFault(1, fault);
  sim::Fault silent;
  silent.kind = sim::FaultKind::NoReply;
  silent.count = 1;
  // Faults queue in order: the first request gets error 46, and the second gets no reply.
  instrument.sim.InjectFault(1, silent);
  TestCommPort(out, settings);
  const Lines& l = out.Lines();
  ASSERT_GE(l.size(), 6u);
  EXPECT_EQ(l[1], "01?46");
  EXPECT_EQ(l[3], "Device generated an error");
  EXPECT_EQ(l[4], "*01X01\r");
  EXPECT_EQ(l[5], "Error during Wait to receive data via Serial Comm.");
  // The last two passes are not faulted and read normally.
  EXPECT_EQ(Count(l, "01X0123.456"), 2);
}

TEST_F(CommPortTest, PortSettingsAreRestored) {
  const int fd = open(instrument.sim.PtyPath().c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(fd, 0);
  termios before{};
  ASSERT_EQ(tcgetattr(fd, &before), 0);
  // The terminal is set to a speed other than the instrument's, so a restore can be told apart
  // from the tool's own settings.
  cfsetspeed(&before, B19200);
  ASSERT_EQ(tcsetattr(fd, TCSANOW, &before), 0);
  // It is read back so the comparison uses what the terminal actually kept.
  ASSERT_EQ(tcgetattr(fd, &before), 0);
  close(fd);

  settings.port = instrument.sim.PtyPath();
  TestCommPort(out, settings);

  const int again = open(instrument.sim.PtyPath().c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(again, 0);
  termios after{};
  ASSERT_EQ(tcgetattr(again, &after), 0);
  close(again);
  // After the tool has used its own line settings, the terminal's earlier speed and flags must be
  // back.
  EXPECT_EQ(cfgetospeed(&after), B19200);
  EXPECT_EQ(after.c_cflag, before.c_cflag);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
}

}  // namespace
}  // namespace talvern::diag
