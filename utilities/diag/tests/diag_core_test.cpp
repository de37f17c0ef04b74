/*
 * Table-driven tests of the diagnostics' core: each case row is passed through one function and
 * its output or result compared, with the case's input printed on failure. The comm-port pass runs
 * against ScriptedPort, a port whose every outcome and clock step is set by the case. The HTTP
 * reader is fed each reply in several slice sizes to show that the pieces do not change the
 * outcome. Some tests touch the real machine: system info, the localhost protocol list, files in
 * the test directory and /dev/null.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "testing/test_environment.h"
#include "utilities/diag/comm_port_test.h"
#include "utilities/diag/device_settings.h"
#include "utilities/diag/device_web.h"
#include "utilities/diag/host_address.h"
#include "utilities/diag/http_reply_reader.h"
#include "utilities/diag/output_lines.h"
#include "utilities/diag/received_text.h"
#include "utilities/diag/system_checks.h"

namespace talvern::diag {
namespace {

using Lines = std::vector<std::string>;

TEST(OutputLines, HoldsAtMost201LinesAndCleansEachLine) {
  OutputLines out;
  // 201 lines exactly fill the list.
  for (int i = 0; i < 201; ++i) out.AddLine("line " + std::to_string(i));
  EXPECT_EQ(out.Lines().size(), 201u);
  out.AddLine("a\tb\nc");  // the 202nd empties the list first
  // A tab becomes two blanks and a line feed is dropped.
  EXPECT_EQ(out.Lines(), Lines{"a  bc"});
}

TEST(DeviceSettings, EscapesExpand) {
  struct Case {
    std::string escaped, bytes;
  } cases[] = {
      {"*01X01\\r", "*01X01\r"},
      {"\\\\\\n\\q\\g\\l\\b\\s", std::string("\\\n\">< /")},
      {"a\\zb", "ab"},      // unknown escape loses both characters
      {"ab\\", "ab"},       // trailing backslash dropped
      {std::string(150, 'x'), std::string(99, 'x')},
  };
  // The cases show \r and \n, a doubled backslash, \q \g \l \b \s giving quote, greater, less,
  // blank and slash, and 150 characters cut to 99.
  for (const Case& c : cases) EXPECT_EQ(ExpandEscapes(c.escaped), c.bytes) << c.escaped;
}

TEST(DeviceSettings, RepliesClassify) {
  struct Case {
    const char* reply;
    int number;
  } cases[] = {{"?43", 43}, {"?51", 42}, {"01?4", 42}, {"01?46", 46}, {"?", 42},
               {"", 41},   {"01X01451.2", 0}, {"01R08", 0}, {"01X?", 0}};
  // Expected: 41 for an empty reply, 0 for the three replies read as data (even "01X?"), 43 and 46
  // carried through, and 42 for the other question-mark forms.
  for (const Case& c : cases) EXPECT_EQ(CheckDeviceReply(c.reply), c.number) << c.reply;
}

TEST(DeviceSettings, DialogValuesApply) {
  DeviceSettings s;
  // A set with an empty host is refused whole; the request keeps its default.
  ApplySettingsDialog({"", "X", "COM5", "1"}, &s);  // empty host: nothing changes
  EXPECT_EQ(s.host, "localhost");
  EXPECT_EQ(s.request, "*01X01\\r");
  ApplySettingsDialog({"10.0.0.7", "*01X01\\r", "COM2", "58142736"}, &s);
  EXPECT_EQ(s.request, "*01X01\\r");  // unchanged request stays as it was
  // A new request gains the trailing "\r" escape: "*02R08" is stored as "*02R08\r".
  ApplySettingsDialog({"10.0.0.7", "*02R08", "COM3", "pw"}, &s);
  EXPECT_EQ(s.host, "10.0.0.7");
  EXPECT_EQ(s.request, "*02R08\\r");
  EXPECT_EQ(s.port, "COM3");
  EXPECT_EQ(s.password, "pw");
  // A 600-character host is cut to 499 characters.
  ApplySettingsDialog({std::string(600, 'h'), "", "COM3", "pw"}, &s);
  EXPECT_EQ(s.host.size(), 499u);
  EXPECT_EQ(s.request, "*02R08\\r");  // an empty request keeps the old one
}

TEST(CommPort, PortPaths) {
  // COM followed by digits, in any case, gets the device prefix; "COMA" and a Unix path pass
  // through unchanged.
  EXPECT_EQ(CommPortPath("COM2"), "\\\\.\\COM2");
  EXPECT_EQ(CommPortPath("com12"), "\\\\.\\com12");
  EXPECT_EQ(CommPortPath("COMA"), "COMA");
  EXPECT_EQ(CommPortPath("/dev/ttyUSB0"), "/dev/ttyUSB0");
}

TEST(CommPort, RefusesAnythingButATerminalAndCreatesNothing) {
  const std::string plain = testing::TestDir() + "/plain";
  std::ofstream(plain) << "keep";
  const std::string missing = testing::TestDir() + "/missing";
  // A plain file, a missing path, /dev/null (a character device that is not a terminal) and a COM
  // name without digits must all fail the same way.
  for (const std::string& name : {plain, missing, std::string("/dev/null"), std::string("COMX")}) {
    OutputLines out;
    DeviceSettings s;
    s.port = name;
    TestCommPort(out, s);
    EXPECT_EQ(out.Lines(), Lines{"Error during Initialize of CommPort"}) << name;
  }
  // The port is opened without creating it, and the plain file's content survives.
  EXPECT_FALSE(std::filesystem::exists(missing));
  std::ifstream in(plain);
  std::string kept;
  in >> kept;
  EXPECT_EQ(kept, "keep");
}

// How replies come apart: each is fed whole and in slices of one, seven and 4096 bytes, and must
// give the same body and end either way.
TEST(HttpReplyReader, BodiesAndEndsWhateverThePieces) {
  using Step = HttpReplyReader::Step;
  struct Case {
    const char* name;
    std::string reply;
    bool peerCloses;  // the connection ends after the bytes
    Step step;
    std::string body;
  } cases[] = {
      {"length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhelloEXTRA", false, Step::kDone, "hello"},
      {"length cut short by the close", "HTTP/1.1 200 OK\r\ncontent-length: 50\r\n\r\nhel", true, Step::kDone, "hel"},
      {"until close", "HTTP/1.0 200 OK\r\nServer: x\r\n\r\nall of it", true, Step::kDone, "all of it"},
      {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n1;ext=1\r\n!\r\n0\r\n\r\n",
       false, Step::kDone, "hello!"},
      {"chunk size in capitals with blanks", "HTTP/1.1 200 OK\r\nTRANSFER-ENCODING:  Chunked\r\n\r\n A \r\n0123456789\r\n0\r\n",
       false, Step::kDone, "0123456789"},
      // A size that wraps an offset back onto its own line once made the reader loop for ever.
      {"huge chunk, then the close", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\nffffffffffffffec\r\nxyz",
       true, Step::kBad, "helloxyz"},
      {"chunk size beyond 64 bits", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10000000000000000\r\nx", false,
       Step::kBad, ""},
      {"chunk without its line end", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nabXX", false, Step::kBad, "ab"},
      {"chunk size that is no number", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", false, Step::kBad, ""},
      {"chunked body cut by the close", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhel", true, Step::kBad, "hel"},
      {"content length beyond 64 bits", "HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999\r\n\r\n", false, Step::kBad, ""},
      {"not a reply", "SSH-2.0-OpenSSH\r\n\r\n", false, Step::kBad, ""},
      {"headers cut by the close", "HTTP/1.1 200 OK\r\nContent-", true, Step::kBad, ""},
      {"endless headers", "HTTP/1.1 200 OK\r\n" + std::string(HttpReplyReader::kMaxHeaderBytes + 10, 'h'), false, Step::kBad, ""},
      {"endless chunk size line", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + std::string(5000, '0'), false,
       Step::kBad, ""},
  };
  for (const Case& c : cases) {
    // The slice sizes: the whole reply, 1, 7 and 4096 bytes; 4096 exceeds most replies, so it cuts
    // only the endless headers.
    for (std::size_t slice : {c.reply.size(), std::size_t{1}, std::size_t{7}, std::size_t{4096}}) {
      std::string body;
      HttpReplyReader reader([&body](std::string_view b) { body.append(b); });
      Step step = Step::kMore;
      // Feeding stops at the first result other than kMore, so the bytes after a done reply are
      // never fed in slices; fed whole, "EXTRA" is left out of the body.
      for (std::size_t at = 0; at < c.reply.size() && step == Step::kMore; at += slice)
        step = reader.Feed(std::string_view(c.reply).substr(at, slice));
      // End is asked only when the peer closes while the reader still wants more: it gives kDone
      // for a body read until the close or cut short of its length, kBad for cut headers or
      // chunks.
      if (step == Step::kMore && c.peerCloses) step = reader.End();
      EXPECT_EQ(step, c.step) << c.name << ", slices of " << slice;
      EXPECT_EQ(body, c.body) << c.name << ", slices of " << slice;
    }
  }
  // With no body callback the headers are still read: status 404, and kMore because three body
  // bytes are still due.
  HttpReplyReader reader(nullptr);
  EXPECT_EQ(reader.Feed("HTTP/1.1 404 Not Found\r\nContent-Length: 3\r\n\r\n"), HttpReplyReader::Step::kMore);
  EXPECT_TRUE(reader.HeadersDone());
  EXPECT_EQ(reader.Status(), 404);
}

TEST(DeviceWeb, ScanSeesAMarkerAcrossTwoChunksAndTheLastChunkAlone) {
  // The marker straddles the first chunk boundary; the window of both chunks finds it.
  PageScan across;
  // The 16-character title plus kPageChunk-18 blanks plus "F(" fill exactly one chunk, so "F("
  // ends it and "R(" starts the next.
  across.Add("<title>T</title>" + std::string(kPageChunk - 16 - 2, ' ') + "F(");
  across.Add("R(1,\"01X0178.9\"))" + std::string(kPageChunk + 500, ' '));
  // The number given to Finish appears in the device line, and this reading keeps a trailing
  // blank.
  EXPECT_EQ(across.Finish(2).lines, (Lines{"Web page title: T", "Found Reading", "78.9 ", "Device Found: XNS2"}));

  // A marker in the last chunk is read once more from one character behind the comma.
  PageScan last;
  last.Add(std::string(2 * kPageChunk, ' ') + "F(R(1,\"01X0178.9\"))");
  // With no title, the first chunk's text is shown as its line.
  EXPECT_EQ(last.Finish(1).lines, (Lines{std::string(kPageChunk, ' '), "Found Reading", "78.9", "Device Found: XNS1"}));

  PageScan none;
  none.Add("<title>only a title</title>");
  const PageScan::Result result = none.Finish(2);
  EXPECT_EQ(result.lines, Lines{"Web page title: only a title"});
  // With no marker there is no reading line and access is 0.
  EXPECT_EQ(result.access, 0);
}

// One pass of the comm-port test against a port whose every outcome the test sets; its clock
// moves only by the waits, so the timing line is exact.
class ScriptedPort : public CommPassPort {
 public:
  // The default write completes with 7 bytes, the length of "*01X01\r".
  platform::IoResult write{platform::IoStatus::kCompleted, 7, 0};
  platform::IoResult read{platform::IoStatus::kCompleted, 0, 0};
  std::string reply;
  long long readMs = 0;
  // The clock starts at 1000 ms and moves only in Read and Pause.
  long long now = 1000;

  platform::IoResult Write(const void*, platform::DWORD, int) override { return write; }
  platform::IoResult Read(void* buffer, platform::DWORD size, int) override {
    // The reply is copied whatever count the read result gives; each read costs readMs on the
    // clock.
    std::memcpy(buffer, reply.data(), std::min<std::size_t>(reply.size(), size));
    now += readMs;
    return read;
  }
  // Every pause runs its full length.
  PauseEnd Pause(platform::DWORD ms) override {
    now += ms;
    return PauseEnd::kElapsed;
  }
  long long NowMs() override { return now; }
};

TEST(CommPort, PassShowsEachOutcomeOfWriteAndRead) {
  using platform::IoStatus;
  struct Case {
    const char* name;
    platform::IoResult write, read;
    std::string reply;
    long long readMs;
    Lines lines;
  } cases[] = {
      {"reply", {IoStatus::kCompleted, 7, 0}, {IoStatus::kCompleted, 12, 0}, "01X0123.456\r", 40,
       {"*01X01\r", "01X0123.456", " req: 2.000 recvd: 2.040"}},
      {"error reply", {IoStatus::kCompleted, 7, 0}, {IoStatus::kCompleted, 5, 0}, "01?46", 40,
       {"*01X01\r", "01?46", " req: 2.000 recvd: 2.040", "Device generated an error"}},
      {"no reply", {IoStatus::kCompleted, 7, 0}, {IoStatus::kWaitExpired, 0, 0}, "", 2500,
       {"*01X01\r", "Error during Wait to receive data via Serial Comm.", " req: 2.000 recvd: 4.500"}},
      // A read that fails at once shows the system's message and is then waited for as a pending
      // one, which never completes.
      {"read fails at once", {IoStatus::kCompleted, 7, 0}, {IoStatus::kFailed, 0, 31}, "", 0,
       {"*01X01\r", "A device attached to the system is not functioning.",
        "Error during Wait to receive data via Serial Comm.", " req: 2.000 recvd: 4.500"}},
      {"read fails under way", {IoStatus::kCompleted, 7, 0}, {IoStatus::kFailed, 3, 31}, "01X", 30,
       {"*01X01\r", "Serial Comm Device Error"}},
      {"write fails at once", {IoStatus::kFailed, 0, 31}, {IoStatus::kCompleted, 12, 0}, "01X0123.456\r", 40,
       {"*01X01\r"}},
      {"write not done in time", {IoStatus::kWaitExpired, 2, 0}, {IoStatus::kWaitExpired, 0, 0}, "", 2500,
       {"*01X01\r", "Error in Sending Data via Serial Comm.", "Error during Wait to receive data via Serial Comm.",
        " req: 2.000 recvd: 4.500"}},
      {"short write", {IoStatus::kCompleted, 3, 0}, {IoStatus::kCompleted, 12, 0}, "01X0123.456\r", 40,
       {"*01X01\r", "Error in Serial Comm.", "01X0123.456", " req: 2.000 recvd: 2.040"}},
  };
  // Timing example: the receive time is the request time plus readMs, 2.000 + 0.040 = 2.040, or
  // 2.000 + 2.500 = 4.500 for a wait that runs out. A write that fails at once shows only the
  // request, while a short write of 3 of 7 bytes is reported and still read.
  for (const Case& c : cases) {
    ScriptedPort port;
    port.write = c.write;
    port.read = c.read;
    port.reply = c.reply;
    port.readMs = c.readMs;
    OutputLines out;
    // The pass returns true in every case here, failures included.
    EXPECT_TRUE(RunCommPass(out, port, "*01X01\\r"));
    EXPECT_EQ(out.Lines(), c.lines) << c.name;
  }
}

TEST(ReceivedText, LinesPromptsAndRests) {
  ReceivedText t;
  // Without a carriage return the whole text is a line and the connection ends.
  t.Append("Connect");
  // The password is empty here.
  ReceiveActions a = t.OnData("01X01451.2", "");
  EXPECT_EQ(a.lines, Lines{"Connect01X01451.2"});
  EXPECT_TRUE(a.close);
  EXPECT_EQ(t.Text(), "");

  // A leading CR LF is a blank line; the prompt without a line end is shown and answered.
  a = t.OnData("\r\nXNS-2/W Configuration\r\nPassword:", "1234");
  // The blank line shows as a single blank, the prompt line keeps its line feed, and the
  // four-character answer shows as four asterisks while the password itself goes out with CR LF.
  EXPECT_EQ(a.lines, (Lines{" ", "XNS-2/W Configuration", "\nPassword:", "****"}));
  EXPECT_EQ(a.reply, "1234\r\n");
  EXPECT_FALSE(a.close);
  EXPECT_EQ(t.Text(), "");

  a = t.OnData("Login Successful\r\n", "1234");
  // After a successful login, "P" is both shown and sent.
  EXPECT_EQ(a.lines, (Lines{"Login Successful", "P"}));
  EXPECT_EQ(a.reply, "P\r\n");

  // A piece after the last CR waits for the next arrival, without the LF behind the CR.
  a = t.OnData("Baud Rate: 9600\r\nPar", "1234");
  EXPECT_EQ(a.lines, Lines{"Baud Rate: 9600"});
  EXPECT_EQ(t.Text(), "Par");
  a = t.OnData("ity: Odd\r\n", "1234");
  EXPECT_EQ(a.lines, Lines{"Parity: Odd"});
  EXPECT_EQ(t.Text(), "");
}

TEST(SystemChecks, WinsockVersions) {
  OutputLines good;
  // The default probe is 2.2 with cleanup: 4 + 1 = 5.
  EXPECT_EQ(ShowWinsockInfo(good, WinsockProbe{}), 5);
  EXPECT_EQ(good.Lines(), (Lines{"Success: Winsock2 is available.", "Running WSAStartup.", "Startup of winsockets."}));

  OutputLines old;
  WinsockProbe v20;
  v20.versionMinor = 0;
  // Version 2.0 scores 2, plus 1 for cleanup, so 3, which is not above 3.
  const int result = ShowWinsockInfo(old, v20);
  EXPECT_FALSE(WinsockAvailable(result));
  EXPECT_EQ(old.Lines().back(), "Unable to startup desired version of winsockets.");

  OutputLines missing;
  WinsockProbe none;
  none.libraryFound = false;
  // Without the library only one line is shown and the score is 0.
  EXPECT_EQ(ShowWinsockInfo(missing, none), 0);
  EXPECT_EQ(missing.Lines(), Lines{"Error: Winsock2 not found!"});
}

TEST(SystemChecks, SysInfoShowsProcessorAndMemoryInWholeBytes) {
  const struct {
    std::uint64_t value;
    const char* separator;
    const char* text;
  } cases[] = {
      {0, ",", "0"},
      {999, ",", "999"},
      {1000, ",", "1,000"},
      {17179869184ull, ".", "17.179.869.184"},  // beyond 32 bits
      // A separator of more than one byte goes in whole: the French U+202F.
      {25274449920ull, "\u202f", "25\u202f274\u202f449\u202f920"},
      {1234567, "", "1234567"},
  };
  // The cases cover zero, the grouping edge at 999 and 1000, a value beyond 32 bits, a three-byte
  // separator and an empty one.
  for (const auto& c : cases) EXPECT_EQ(GroupThousands(c.value, c.separator), c.text) << c.value;

  OutputLines out;
  ShowSysInfo(out, ",");
  const Lines& l = out.Lines();
  // Eight lines: two for the OS, the processor model and count, and four memory figures; this
  // needs every system lookup to succeed on a Linux machine.
  ASSERT_EQ(l.size(), 8u);
  EXPECT_EQ(l[0].rfind("Linux ", 0), 0u);
  EXPECT_EQ(l[3].rfind("CPU Count: ", 0), 0u);
  EXPECT_EQ(l[4].rfind("Total Physical Memory: ", 0), 0u);
  EXPECT_EQ(l[7].rfind("Available Virtual Memory: ", 0), 0u);
  // With "," as separator no period may appear, so the figure has no decimals.
  EXPECT_EQ(l[4].find('.'), std::string::npos);  // no decimals
}

TEST(SystemChecks, ProtocolListShowsHostAndTcpEntries) {
  OutputLines out;
  ShowProtocolList(out, "localhost");
  // The expected list holds no address line, which follows when the entry has fewer than two
  // addresses; the two TCP entries are numbered from 0.
  EXPECT_EQ(out.Lines(), (Lines{"localhost", "0: Tcpip [TCP/IP]", "1: Tcpip [TCP/IPv6]"}));
}

TEST(HostAddress, AcceptsNamesAndAddressesOnly) {
  struct Case {
    const char* text;
    bool ok;
    const char* host;
    int port;
  } cases[] = {
      {"localhost", true, "localhost", 80},
      {"192.168.0.7", true, "192.168.0.7", 80},
      {"http://xns-2.plant.local:8080/", true, "xns-2.plant.local", 8080},
      {"", false, "", 0},
      {"127.0.0.1\r\nX-Injected: 1", false, "", 0},
      {"host/evil.htm", false, "", 0},
      {"user@host", false, "", 0},
      {"a b", false, "", 0},
      {"host:0", false, "", 0},
      {"host:99999", false, "", 0},
      {"-host", false, "", 0},
  };
  for (const Case& c : cases) {
    HostAddress h;
    std::string why;
    // ASSERT stops at the first wrong verdict. A scheme and trailing slash are stripped and a port
    // in the text replaces the default 80. Rejected are CR LF, a path, a user part, a blank, port
    // 0 or above 65535 and a leading dash, each with a reason.
    ASSERT_EQ(ParseDeviceHost(c.text, 80, &h, &why), c.ok) << c.text;
    if (!c.ok) {
      EXPECT_FALSE(why.empty());
      continue;
    }
    EXPECT_EQ(h.host, c.host);
    EXPECT_EQ(h.port, c.port);
  }
}

TEST(DeviceWeb, PagePartsAreReadWithinTheirChunk) {
  EXPECT_EQ(FirstChunkLine("<html><title>XNS-2/W</title>"), "Web page title: XNS-2/W");
  EXPECT_EQ(FirstChunkLine("<title>cut off"), "Web page title: cut off");  // no "</title>": rest of the chunk
  // Without a title text after the tag, the chunk is shown as it is.
  EXPECT_EQ(FirstChunkLine("<title>"), "<title>");
  EXPECT_EQ(FirstChunkLine("plain text"), "plain text");

  // The second argument changes where the reading starts: 1 gives a leading blank, while 3 gives
  // the first quote as a trailing blank.
  EXPECT_EQ(TakeReading("F(R(1,\"01X0123.456\"));", 1), " 01X0123.456");
  EXPECT_EQ(TakeReading("F(R(1,\"01X0123.456\"));", 3), "1X0123.456 ");  // first quote: a blank
  EXPECT_EQ(TakeReading("F(R(1234567890ABCDEF", 3), "7890ABCDEF");  // no comma: 10 behind the marker
  EXPECT_EQ(TakeReading("F(R(1,", 3), "");                       // nothing there to read
  // Forty digits are cut to 24 characters.
  EXPECT_EQ(TakeReading("F(R(1,\"" + std::string(40, '9'), 1).size(), 24u);

  EXPECT_EQ(ReadingLine(" 01X0123.456"), "23.456");
  EXPECT_EQ(ReadingLine("45.6"), "45.6");
  // A reading too short to carry a value gives "No Data".
  EXPECT_EQ(ReadingLine("4"), "No Data");
}

}  // namespace
}  // namespace talvern::diag
