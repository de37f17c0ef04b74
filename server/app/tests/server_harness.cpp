#include "server/app/tests/server_harness.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/paths/windows_path.h"
#include "testing/test_environment.h"
#include "tools/regtool/reg_file.h"

extern char** environ;

namespace talvern::server::testing {

namespace {

pid_t Spawn(const std::vector<std::string>& argv, int stdoutFd) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (stdoutFd >= 0) posix_spawn_file_actions_adddup2(&actions, stdoutFd, 1);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

bool WaitPid(pid_t pid, int timeoutMs, int* status) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    int s = 0;
    if (waitpid(pid, &s, WNOHANG) == pid) {
      if (status) *status = s;
      return true;
    }
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace

PrivateBus::PrivateBus() {
  int out[2];
  if (pipe(out) != 0) return;
  pid_ = Spawn({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1"}, out[1]);
  close(out[1]);
  std::string line;
  pollfd p{out[0], POLLIN, 0};
  while (pid_ > 0 && line.find('\n') == std::string::npos && poll(&p, 1, 20000) > 0) {
    char chunk[512];
    const ssize_t n = read(out[0], chunk, sizeof chunk);
    if (n <= 0) break;
    line.append(chunk, static_cast<size_t>(n));
  }
  close(out[0]);
  if (const auto nl = line.find('\n'); nl != std::string::npos) {
    address_ = line.substr(0, nl);
    setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
  }
}

PrivateBus::~PrivateBus() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  WaitPid(pid_, 10000, nullptr);
}

ServerProcess::ServerProcess(const std::vector<std::string>& arguments) {
  std::vector<std::string> argv{talvern::testing::ProgramPath("TAKyrelOPC")};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  pid_ = Spawn(argv, -1);
}

ServerProcess::~ServerProcess() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  WaitPid(pid_, 10000, nullptr);
}

bool ServerProcess::WaitForExit(int timeoutMs, int* status) {
  if (pid_ <= 0) return true;
  if (!WaitPid(pid_, timeoutMs, status)) return false;
  pid_ = -1;
  return true;
}

bool ServerProcess::Running() { return pid_ > 0 && !WaitForExit(0); }

std::uint16_t ClosedLoopbackPort() {
  // Bound but never listening, and held so: connections to it are refused and no one else takes it.
  static const std::uint16_t port = [] {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      return std::uint16_t{0};
    return ntohs(address.sin_port);
  }();
  return port;
}

void ImportFixture(const std::string& name) {
  std::ifstream in(std::string(SERVER_APP_FIXTURES) + "/" + name, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  std::string text = content.str();
  ASSERT_FALSE(text.empty()) << name;
  const std::string placeholder = "dword:CLOSED_PORT";
  for (auto at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, at)) {
    const std::uint16_t port = ClosedLoopbackPort();
    ASSERT_NE(port, 0);
    char dword[16];
    std::snprintf(dword, sizeof dword, "dword:%08x", port);
    text.replace(at, placeholder.size(), dword);
  }
  std::string error;
  ASSERT_TRUE(regfile::ImportRegText(text, error)) << error;
}

std::string ReadLogFile() {
  std::ifstream in(platform::MapWindowsPath("C:\\TAOPC.txt"), std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool WaitForLog(const std::string& text, int timeoutMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (ReadLogFile().find(text) == std::string::npos) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace talvern::server::testing
