#pragma once
// One TCP connection of the network tests: events are collected when the dialog pumps it, and
// every arrival goes through ReceivedText into the output lines.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "platform/net/socket.h"
#include "utilities/diag/output_lines.h"
#include "utilities/diag/received_text.h"

namespace talvern::diag {

// "Text of the error (number)".
std::string WsaReason(int wsaError);

// How long one connection may last, from its start: a device server that never finishes is cut off.
inline constexpr int kConnectionDeadlineMs = 60000;
// What arrives is read after this pause (so that a line sent in parts arrives whole), never by
// sleeping: the window goes on meanwhile.
inline constexpr int kReceiveSettleMs = 100;
// One Pump stops reading, and hands the thread back to the window, once it has taken this much
// (its last receive of up to 56 bytes may go past it).
inline constexpr std::size_t kBytesPerPump = 2048;

class TestConnection {
 public:
  // `password` answers a device server's prompt; `deadlineMs` bounds each connection.
  TestConnection(OutputLines& out, std::string password, int deadlineMs = kConnectionDeadlineMs)
      : out_(out), password_(std::move(password)), deadlineMs_(deadlineMs) {}

  // Starts connecting; 0, or the Winsock number of a failure that is known at once. A failed
  // connect, now or later, is shown as "Unable to connect to <peer>: <reason>" and closes the socket.
  int Open(std::uint32_t address, std::uint16_t port, const std::string& peer);
  bool IsOpen() const { return socket_.IsOpen(); }
  // Pumps for up to `ms` milliseconds; 0 once connected, the connect's error, or 10060.
  int WaitConnected(int ms);
  // Text given while the connect is still under way goes out once it is made.
  int SendText(const std::string& text);
  // Handles what has happened since the last call: connect, data, close, the deadline. Never
  // blocks, and stops reading once kBytesPerPump are taken, so a flood is shown over several calls.
  void Pump();
  void Close();

 private:
  using Clock = std::chrono::steady_clock;
  // One receive of up to 56 bytes, shown; the bytes taken, 0 when nothing was there. The peer's
  // end or a failed receive closes the connection.
  std::size_t OnReceive();
  void ReadArrived();
  void OnClose();
  void DeadlinePassed();
  void ConnectFailed(int error);

  OutputLines& out_;
  std::string password_;
  platform::Socket socket_;
  ReceivedText received_;
  std::string peer_;
  std::string pending_;
  bool connected_ = false;
  int connectError_ = 0;
  int deadlineMs_;
  Clock::time_point deadline_{};
  bool dataDue_ = false;      // something arrived; it is read from readAt_ on
  Clock::time_point readAt_{};
};

}  // namespace talvern::diag
