#pragma once
// One TCP connection of the network tests: events are collected when the dialog pumps it, and
// every arrival goes through ReceivedText into the output lines.
#include <cstdint>
#include <string>

#include "platform/net/socket.h"
#include "utilities/diag/output_lines.h"
#include "utilities/diag/received_text.h"

namespace talvern::diag {

// "Text of the error (number)".
std::string WsaReason(int wsaError);

class TestConnection {
 public:
  // `password` answers a device server's prompt.
  TestConnection(OutputLines& out, std::string password) : out_(out), password_(std::move(password)) {}

  // Starts connecting; 0, or the Winsock number of a failure that is known at once. A failed
  // connect, now or later, is shown as "Unable to connect to <peer>: <reason>" and closes the socket.
  int Open(std::uint32_t address, std::uint16_t port, const std::string& peer);
  bool IsOpen() const { return socket_.IsOpen(); }
  // Pumps for up to `ms` milliseconds; 0 once connected, the connect's error, or 10060.
  int WaitConnected(int ms);
  // Text given while the connect is still under way goes out once it is made.
  int SendText(const std::string& text);
  // Handles what has happened since the last call: connect, data, close. Never blocks for long.
  void Pump();
  void Close();

 private:
  // False when nothing was there to read.
  bool OnReceive();
  void OnClose();
  void ConnectFailed(int error);

  OutputLines& out_;
  std::string password_;
  platform::Socket socket_;
  ReceivedText received_;
  std::string peer_;
  std::string pending_;
  bool connected_ = false;
  int connectError_ = 0;
};

}  // namespace talvern::diag
