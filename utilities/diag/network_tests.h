#pragma once
// The loopback self-test and the device server's settings exchange. The dialog calls Tick once a
// second for the self-test and Pump often while either runs; both run on the dialog's thread.
#include <cstdint>
#include <memory>
#include <string>

#include "platform/net/tcp_listener.h"
#include "utilities/diag/output_lines.h"
#include "utilities/diag/test_connection.h"

namespace talvern::diag {

inline constexpr std::uint16_t kDeviceSettingsPort = 2002;
inline constexpr int kLoopbackPasses = 6;
inline constexpr char kLoopbackRequest[] = "*01X01\r";
inline constexpr char kLoopbackReply[] = "01X01451.2";

// The line for a failed accept, by Winsock number.
const char* AcceptErrorText(int wsaError);

class LoopbackTest {
 public:
  explicit LoopbackTest(OutputLines& out) : out_(out) {}
  // Listens on 127.0.0.1 on a port the system picks (never a fixed, privileged one); false, with a
  // line saying why, when it cannot.
  bool Start();
  // One client pass; false once the six passes have run (the timer then stops).
  bool Tick();
  // Restarts the passes when the test exists; true when it did (the timer then starts again).
  bool Restart();
  void Pump();
  void Stop();
  bool Active() const { return client_ != nullptr; }
  std::uint16_t Port() const { return listener_.Port(); }

 private:
  void Accept();

  OutputLines& out_;
  platform::TcpListener listener_;
  std::unique_ptr<TestConnection> client_;
  int ticks_ = 0;
};

class SettingsExchange {
 public:
  // `deadlineMs`: how long the exchange may last before it is cut off.
  explicit SettingsExchange(OutputLines& out, int deadlineMs = kConnectionDeadlineMs)
      : out_(out), deadlineMs_(deadlineMs) {}
  // Connects to the device server's settings port 2002 (a port in the host text is the web
  // page's) and from then on shows what it sends, answering its prompts.
  void Start(const std::string& hostText, const std::string& password);
  void Pump();
  void Stop() { connection_.reset(); }
  bool Active() const { return connection_ && connection_->IsOpen(); }

 private:
  OutputLines& out_;
  int deadlineMs_;
  std::unique_ptr<TestConnection> connection_;
};

}  // namespace talvern::diag
