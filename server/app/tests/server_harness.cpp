/*
 * Helpers for tests that run the real server executable. They start it as a child process with the
 * given arguments and provide a loopback port that refuses connections. They also import registry
 * fixtures with that port written in and poll the server's log file until a text appears.
 */
#include "server/app/tests/server_harness.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/paths/windows_path.h"
#include "testing/test_environment.h"
#include "tools/regtool/reg_file.h"

namespace talvern::server::testing {

namespace {

std::vector<std::string> ServerCommand(const std::vector<std::string>& arguments) {
  // The program path comes first, followed by the arguments unchanged; no pipes are attached to
  // the child.
  std::vector<std::string> argv{talvern::testing::ProgramPath("TAKyrelOPC")};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return argv;
}

}  // namespace

ServerProcess::ServerProcess(const std::vector<std::string>& arguments)
    : ChildProcess(ServerCommand(arguments), Pipes::kNone) {}

std::uint16_t ClosedLoopbackPort() {
  // Bound but never listening, and held so: connections to it are refused and no one else takes it.
  static const std::uint16_t port = [] {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // Port 0 in the zeroed address lets bind pick a free port, which getsockname reads back. Any
    // failure yields 0, which ImportFixture rejects. The socket is never closed, so the port stays
    // held for the whole run.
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
  // Each occurrence is replaced in turn. The next search starts at the replacement, which no
  // longer matches. Port 5000, for example, becomes dword:00001388.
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
  // A missing file reads as an empty string, so a wait simply keeps polling.
  std::ifstream in(platform::MapWindowsPath("C:\\TAOPC.txt"), std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool WaitForLog(const std::string& text, int timeoutMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  // Rereads the whole file every 20 ms. The deadline is checked only after a miss, so a text
  // already present returns true even with a timeout of 0.
  while (ReadLogFile().find(text) == std::string::npos) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace talvern::server::testing
