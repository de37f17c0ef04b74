// kyrelsim as another process would use it: start it, read the port, drive it on stdin.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/child_process.h"
#include "tools/simulator/tests/loopback_client.h"

namespace talvern::sim {
namespace {

using talvern::testing::ChildProcess;

// Limits for reading one output line and for waiting on the exit, in milliseconds, generous so a
// slow machine does not fail the test.
constexpr int kLineMs = 10000;
constexpr int kExitMs = 10000;

// The command line of kyrelsim with the arguments.
std::vector<std::string> KyrelsimCommand(std::vector<std::string> args) {
  // The KYRELSIM_PATH macro gives the program's path, which goes first as the command's name.
  args.insert(args.begin(), KYRELSIM_PATH);
  return args;
}

// The program prints "port N", then the pseudo-terminal path, then "ready" before it takes control
// lines on stdin, and the test reads them in that order.
TEST(Kyrelsim, prints_its_port_and_obeys_control_lines) {
  ChildProcess sim(KyrelsimCommand({"--instrument", "1:0", "--instrument", "12:15", "--pty"}));
  ASSERT_TRUE(sim.Started());
  const std::string portLine = sim.ReadLine(kLineMs);
  ASSERT_EQ(portLine.rfind("port ", 0), 0u) << portLine;
  const int port = std::stoi(portLine.substr(5));
  EXPECT_EQ(sim.ReadLine(kLineMs).rfind("pty /dev/", 0), 0u);
  EXPECT_EQ(sim.ReadLine(kLineMs), "ready");

  sim.Send("set 1 X01 23.4");
  EXPECT_EQ(sim.ReadLine(kLineMs), "ok");
  sim.Send("fault 12 error 46 1");
  EXPECT_EQ(sim.ReadLine(kLineMs), "ok");
  testing::LoopbackClient client;
  ASSERT_EQ(client.Connect(static_cast<std::uint16_t>(port)), 0);
  EXPECT_EQ(client.Ask("*01X01\r"), "01X0123.4\r");
  // Address 12 is "0C" in hex; its one-shot error fault answers the first request with "0C?46",
  // and the second gets the preset R0C value of 10.
  EXPECT_EQ(client.Ask("*0CR0C\r"), "0C?46\r");
  EXPECT_EQ(client.Ask("*0CR0C\r"), "0CR0C10\r");

  sim.Send("dump");
  // "dump" prints one line per recorded request, in arrival order, and then "ok".
  EXPECT_NE(sim.ReadLine(kLineMs).find("*01X01"), std::string::npos);
  EXPECT_NE(sim.ReadLine(kLineMs).find("*0CR0C"), std::string::npos);
  EXPECT_NE(sim.ReadLine(kLineMs).find("*0CR0C"), std::string::npos);
  EXPECT_EQ(sim.ReadLine(kLineMs), "ok");
  sim.Send("quit");
  EXPECT_EQ(sim.ReadLine(kLineMs), "ok");
  EXPECT_EQ(sim.ExitCode(kExitMs), 0);
}

TEST(Kyrelsim, refuses_bad_options_and_non_loopback_binds) {
  // Each option set must make the program exit with code 2: binds outside loopback, an address
  // past 199, an invalid frame, running without TCP, an unknown option.
  const std::vector<std::vector<std::string>> cases = {
      {"--bind", "0.0.0.0"},
      {"--bind", "192.168.1.10"},
      {"--instrument", "200:0"},
      {"--frame", "9Q1"},
      {"--no-tcp"},
      {"--bogus"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(args[0] + (args.size() > 1 ? " " + args[1] : ""));
    ChildProcess sim(KyrelsimCommand(args));
    ASSERT_TRUE(sim.Started());
    EXPECT_EQ(sim.ExitCode(kExitMs), 2);
  }
}

}  // namespace
}  // namespace talvern::sim
