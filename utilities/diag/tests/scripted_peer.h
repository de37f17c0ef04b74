#pragma once
// A device server that the test drives step by step: it listens on a loopback address and runs the
// test's script for each connection, one after the other, on a thread of its own. Scripts may wait
// until the test releases them, so a test can look at the tool while its peer holds still.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace talvern::diag::testing {

class ScriptedPeer;

class PeerConnection {
 public:
  PeerConnection(int fd, ScriptedPeer& peer) : fd_(fd), peer_(peer) {}

  // What the client sent up to its empty line; "" when it closed first or a minute went by.
  std::string ReadRequest() {
    std::string request;
    while (request.find("\r\n\r\n") == std::string::npos) {
      if (!Readable(60000)) return {};
      char buffer[1024];
      const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) return {};
      request.append(buffer, static_cast<std::size_t>(n));
    }
    return request;
  }
  // False once the client has gone.
  bool Send(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }
  // Ends this side's sending: the client sees the close after what was sent.
  void CloseSending() { shutdown(fd_, SHUT_WR); }
  // True once the client has closed its end (within a minute), whatever it sent before.
  bool ClientClosed() {
    for (;;) {
      if (!Readable(60000)) return false;
      char buffer[1024];
      const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) return true;
    }
  }
  // Tells the test that the script got this far.
  inline void MarkReached();
  inline void WaitRelease();
  inline bool Stopping() const;

 private:
  bool Readable(int ms) {
    pollfd p{fd_, POLLIN, 0};
    return poll(&p, 1, ms) > 0;
  }
  int fd_;
  ScriptedPeer& peer_;
};

class ScriptedPeer {
 public:
  using Script = std::function<void(PeerConnection&)>;

  // `port` 0: a free port the system picks.
  ScriptedPeer(const std::string& address, std::uint16_t port, Script script)
      : address_(address), script_(std::move(script)) {
    listenFd_ = socket(AF_INET, SOCK_STREAM, 0);
    const int on = 1;
    setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, address.c_str(), &a.sin_addr);
    if (bind(listenFd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listenFd_, 8) != 0) return;
    socklen_t length = sizeof a;
    getsockname(listenFd_, reinterpret_cast<sockaddr*>(&a), &length);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { Run(); });
  }
  ~ScriptedPeer() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      released_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
    if (listenFd_ >= 0) close(listenFd_);
  }

  bool Listening() const { return port_ != 0; }
  std::uint16_t Port() const { return port_; }
  std::string Host() const { return address_ + ":" + std::to_string(port_); }
  int Connections() const { return connections_; }
  // Scripts waiting in WaitRelease go on.
  void Release() {
    {
      std::lock_guard lock(mutex_);
      released_ = true;
    }
    changed_.notify_all();
  }
  // True once a script marked itself (PeerConnection::MarkReached).
  bool Reached() const { return reached_; }

 private:
  friend class PeerConnection;

  void Run() {
    while (!stopping_) {
      pollfd p{listenFd_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      const int fd = accept(listenFd_, nullptr, nullptr);
      if (fd < 0) continue;
      ++connections_;
      PeerConnection connection(fd, *this);
      script_(connection);
      close(fd);
    }
  }

  std::string address_;
  Script script_;
  int listenFd_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool released_ = false;
  std::atomic<bool> stopping_{false};
  std::atomic<int> connections_{0};
  std::atomic<bool> reached_{false};
};

void PeerConnection::MarkReached() { peer_.reached_ = true; }

void PeerConnection::WaitRelease() {
  std::unique_lock lock(peer_.mutex_);
  peer_.changed_.wait(lock, [this] { return peer_.released_; });
}

bool PeerConnection::Stopping() const { return peer_.stopping_; }

}  // namespace talvern::diag::testing
