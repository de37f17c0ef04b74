#pragma once
// A plain blocking TCP client on loopback for the simulator's tests.
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>

namespace talvern::sim::testing {

class LoopbackClient {
 public:
  enum class End { Open, Closed, Reset, TimedOut };

  ~LoopbackClient() { Close(); }

  // 0 on success, else the errno of connect.
  int Connect(std::uint16_t port) {
    Close();
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return 0;
    const int err = errno;
    Close();
    return err;
  }

  void Send(const std::string& text) {
    [[maybe_unused]] auto n = send(fd_, text.data(), text.size(), MSG_NOSIGNAL);
  }

  // Reads until `terminator` has arrived, the peer ends the connection or the time runs out.
  // Returns what arrived; `end` tells how it stopped.
  std::string Read(const std::string& terminator = "\r",
                   std::chrono::milliseconds timeout = std::chrono::seconds(5), End* end = nullptr) {
    std::string got;
    End how = End::TimedOut;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
      if (!terminator.empty() && got.find(terminator) != std::string::npos) {
        how = End::Open;
        break;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      char buf[256];
      const ssize_t n = recv(fd_, buf, sizeof buf, 0);
      if (n > 0) {
        got.append(buf, static_cast<size_t>(n));
        continue;
      }
      how = (n < 0 && errno == ECONNRESET) ? End::Reset : End::Closed;
      break;
    }
    if (end) *end = how;
    return got;
  }

  std::string Ask(const std::string& request) {
    Send(request);
    return Read();
  }

  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

}  // namespace talvern::sim::testing
