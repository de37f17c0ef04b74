#include "server/app/tests/server_harness.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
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

void ImportFixture(const std::string& name) {
  std::string error;
  ASSERT_TRUE(regfile::ImportRegFile(std::string(SERVER_APP_FIXTURES) + "/" + name, error)) << error;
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
