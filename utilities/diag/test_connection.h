#pragma once
// One TCP connection of the network tests: events are collected when the dialog pumps it, and
// every arrival goes through ReceivedText into the output lines.
#include <cstdint>
#include <string>

#include "platform/net/socket.h"
#include "utilities/diag/output_lines.h"
#include "utilities/diag/received_text.h"

namespace talvern::diag {

class TestConnection {
 public:
  // `password` answers a device server's prompt.
  TestConnection(OutputLines& out, std::string password) : out_(out), password_(std::move(password)) {}

  // Starts connecting; 0, or the Winsock number of a failure that is known at once.
  int Open(std::uint32_t address, std::uint16_t port);
  bool IsOpen() const { return socket_.IsOpen(); }
  // Pumps for up to `ms` milliseconds; 0 once connected, the connect's error, or 10060.
  int WaitConnected(int ms);
  int SendText(const std::string& text);
  // Handles what has happened since the last call: connect, data, close. Never blocks for long.
  void Pump();
  void Close();

 private:
  // False when nothing was there to read.
  bool OnReceive();
  void OnClose();

  OutputLines& out_;
  std::string password_;
  platform::Socket socket_;
  ReceivedText received_;
  bool connected_ = false;
  int connectError_ = 0;
};

}  // namespace talvern::diag
