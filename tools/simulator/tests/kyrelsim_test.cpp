// kyrelsim as another process would use it: start it, read the port, drive it on stdin.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "tools/simulator/tests/loopback_client.h"

extern char** environ;

namespace talvern::sim {
namespace {

using namespace std::chrono_literals;

class Kyrelsim {
 public:
  explicit Kyrelsim(std::vector<std::string> args) {
    args.insert(args.begin(), KYRELSIM_PATH);
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    toChild_ = in[1];
    fromChild_ = out[0];
  }
  ~Kyrelsim() {
    if (toChild_ >= 0) close(toChild_);
    if (pid_ > 0 && Wait(5s) < 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (fromChild_ >= 0) close(fromChild_);
  }
  bool Running() const { return pid_ > 0; }

  // Next line of its standard output, "" after the time-out or at its end.
  std::string Line(std::chrono::milliseconds timeout = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (buffer_.find('\n') == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd p{fromChild_, POLLIN, 0};
      if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) return {};
      char buf[256];
      const ssize_t n = read(fromChild_, buf, sizeof buf);
      if (n <= 0) return {};
      buffer_.append(buf, static_cast<size_t>(n));
    }
    const size_t nl = buffer_.find('\n');
    std::string line = buffer_.substr(0, nl);
    buffer_.erase(0, nl + 1);
    return line;
  }
  void Say(const std::string& line) {
    const std::string text = line + "\n";
    [[maybe_unused]] auto n = write(toChild_, text.data(), text.size());
  }
  // Exit code, or -1 when it is still running after the time-out.
  int Wait(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
      }
      usleep(20'000);
    }
    return -1;
  }

 private:
  pid_t pid_ = -1;
  int toChild_ = -1, fromChild_ = -1;
  std::string buffer_;
};

TEST(Kyrelsim, prints_its_port_and_obeys_control_lines) {
  Kyrelsim sim({"--instrument", "1:0", "--instrument", "12:15", "--pty"});
  ASSERT_TRUE(sim.Running());
  const std::string portLine = sim.Line();
  ASSERT_EQ(portLine.rfind("port ", 0), 0u) << portLine;
  const int port = std::stoi(portLine.substr(5));
  EXPECT_EQ(sim.Line().rfind("pty /dev/", 0), 0u);
  EXPECT_EQ(sim.Line(), "ready");

  sim.Say("set 1 X01 23.4");
  EXPECT_EQ(sim.Line(), "ok");
  sim.Say("fault 12 error 46 1");
  EXPECT_EQ(sim.Line(), "ok");
  testing::LoopbackClient client;
  ASSERT_EQ(client.Connect(static_cast<std::uint16_t>(port)), 0);
  EXPECT_EQ(client.Ask("*01X01\r"), "01X0123.4\r");
  EXPECT_EQ(client.Ask("*0CR0C\r"), "0C?46\r");
  EXPECT_EQ(client.Ask("*0CR0C\r"), "0CR0C10\r");

  sim.Say("dump");
  EXPECT_NE(sim.Line().find("*01X01"), std::string::npos);
  EXPECT_NE(sim.Line().find("*0CR0C"), std::string::npos);
  EXPECT_NE(sim.Line().find("*0CR0C"), std::string::npos);
  EXPECT_EQ(sim.Line(), "ok");
  sim.Say("quit");
  EXPECT_EQ(sim.Line(), "ok");
  EXPECT_EQ(sim.Wait(10s), 0);
}

TEST(Kyrelsim, refuses_bad_options_and_non_loopback_binds) {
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
    Kyrelsim sim(args);
    ASSERT_TRUE(sim.Running());
    EXPECT_EQ(sim.Wait(10s), 2);
  }
}

}  // namespace
}  // namespace talvern::sim
