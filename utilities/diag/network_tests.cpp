/*
 * Runs the diagnostics dialog's two socket checks on its own thread. LoopbackTest listens on the
 * loopback address, and each Tick has its client connect when needed and send the request; Pump
 * drains the listener through Accept, which logs each request and answers it, then lets the client
 * read. SettingsExchange checks and resolves the typed host, connects to the settings port and
 * from then on only pumps its TestConnection. Both report only through the OutputLines they share
 * with the dialog.
 */
#include "utilities/diag/network_tests.h"

#include <chrono>
#include <thread>

#include "platform/net/winsock_errors.h"
#include "utilities/diag/diag_texts.h"
#include "utilities/diag/host_address.h"

namespace talvern::diag {
namespace {

using namespace talvern::platform;
using namespace std::chrono_literals;

// A short wait keeps a connect from stalling the dialog's thread for long.
constexpr int kConnectWaitMs = 300;
constexpr int kListenBacklog = 5;
constexpr int kAcceptedReceiveWaitMs = 2000;

}  // namespace

// Numbers without a line of their own get the general unknown-accept text.
const char* AcceptErrorText(int wsaError) {
  switch (wsaError) {
    case 10014: return "The lpSockAddrLen argument is too small (less than the size of a SOCKADDR structure).";
    case 10022: return "Listen was not invoked prior to accept.";
    case 10024: return "The queue is empty upon entry to accept and there are no descriptors available.";
    case 10035: return "The socket is marked as nonblocking and no connections are present to be accepted.";
    case 10036: return "A blocking Windows Sockets call is in progress.";
    case 10038: return "The descriptor is not a socket.";
    case 10045: return "The referenced socket is not a type that supports connection-oriented service.";
    case 10050: return "The Windows Sockets implementation detected that the network subsystem failed.";
    case 10055: return "No buffer space is available.";
    case 10093: return "A successful AfxSocketInit must occur before using this API.";
    default: return text::kUnknownAcceptError;
  }
}

bool LoopbackTest::Start() {
  // Stops first, so a second Start never leaves an older listener or client behind.
  Stop();
  // Only this PC can reach the self-test, and the system picks a free unprivileged port.
  const int rc = listener_.Listen(InetAddr("127.0.0.1"), 0, kListenBacklog);
  if (rc != 0) {
    out_.AddLine("Unable to listen on the loopback address: " + WsaReason(rc));
    return false;
  }
  client_ = std::make_unique<TestConnection>(out_, std::string());
  ticks_ = 0;
  out_.Repaint();
  return true;
}

bool LoopbackTest::Tick() {
  if (client_) {
    int rc = 0;
    if (!client_->IsOpen()) {
      // Port() is the port the system chose when Start listened.
      rc = client_->Open(InetAddr("127.0.0.1"), listener_.Port(), "the loopback self-test");
      // Only the client is looked at while it connects: the listener takes the connection once
      // the request is on its way, as the self-test always did.
      if (rc == 0) rc = client_->WaitConnected(kConnectWaitMs);
      if (rc == WSAETIMEDOUT) rc = 0;  // still under way: the request goes once it is made
    }
    // Each tick that finds the client open, or gets it opening, sends the request again; any other
    // error skips only this tick's send.
    if (rc == 0) client_->SendText(kLoopbackRequest);
  }
  // The sixth Tick returns false, and the dialog then stops its timer.
  return ++ticks_ < kLoopbackPasses;
}

bool LoopbackTest::Restart() {
  // No client means Start failed or Stop ran, so there is nothing to restart.
  if (!client_) return false;
  out_.Clear();
  ticks_ = 0;
  return true;
}

void LoopbackTest::Accept() {
  // Drains every pending connection on each Pump until the listener reports would-block.
  for (;;) {
    AcceptedConnection connection;
    const int rc = listener_.Accept(&connection);
    if (rc == WSAEWOULDBLOCK) return;
    if (rc != 0) {
      out_.AddLine(AcceptErrorText(rc));
      return;
    }
    // One receive of at most 100 bytes, waited for up to 2 seconds; the reply goes only when text
    // came and its first byte is not zero.
    char buffer[100];
    std::size_t received = 0;
    if (connection.RecvWait(buffer, sizeof buffer, &received, kAcceptedReceiveWaitMs) == 0 && received > 0 &&
        buffer[0] != 0) {
      out_.AddLine(std::string(buffer, received));
      std::size_t sent = 0;
      // sizeof minus one leaves out the string's terminating zero.
      connection.Send(kLoopbackReply, sizeof kLoopbackReply - 1, &sent);
      // Blocks the dialog's thread 100 ms for each answered connection before it is closed.
      std::this_thread::sleep_for(100ms);
    }
    connection.Close();
  }
}

void LoopbackTest::Pump() {
  if (listener_.IsOpen()) Accept();
  if (client_) client_->Pump();
}

void LoopbackTest::Stop() {
  client_.reset();
  listener_.Close();
  ticks_ = 0;
}

void SettingsExchange::Start(const std::string& hostText, const std::string& password) {
  // The connection object is made before the host is checked, replacing any earlier exchange; a
  // refused or unknown host leaves it unopened.
  connection_ = std::make_unique<TestConnection>(out_, password, deadlineMs_);
  HostAddress host;
  std::string why;
  std::uint32_t address = 0;
  // A port in the text is parsed but not used: the exchange always connects to 2002.
  if (!ParseDeviceHost(hostText, kDeviceSettingsPort, &host, &why)) {
    out_.AddLine("Device server address \"" + hostText + "\" refused: " + why);
    return;
  }
  if (!ResolveIPv4(host.host, &address)) {
    out_.AddLine("Device server " + host.host + " not found");
    return;
  }
  const std::string peer = host.host + " port " + std::to_string(kDeviceSettingsPort);
  // WaitConnected's result is not looked at; the exchange goes on through Pump.
  if (connection_->Open(address, kDeviceSettingsPort, peer) == 0) connection_->WaitConnected(kConnectWaitMs);
  out_.Repaint();
}

void SettingsExchange::Pump() {
  if (connection_) connection_->Pump();
}

}  // namespace talvern::diag
