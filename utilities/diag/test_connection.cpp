#include "utilities/diag/test_connection.h"

#include <chrono>
#include <thread>
#include <utility>

#include "platform/sync/waitable.h"
#include "utilities/diag/diag_texts.h"

namespace talvern::diag {
namespace {

using namespace talvern::platform;
using namespace std::chrono_literals;

constexpr std::size_t kReceiveChunk = 56;

}  // namespace

std::string WsaReason(int wsaError) {
  return std::string(WsaErrorText(wsaError)) + " (" + std::to_string(wsaError) + ")";
}

int TestConnection::Open(std::uint32_t address, std::uint16_t port, const std::string& peer) {
  Close();
  peer_ = peer;
  int rc = socket_.Create(kAfInet, kSockStream, kIpProtoTcp);
  if (rc != 0) {
    out_.AddLine(text::kNoNetworkSetup);
    return rc;
  }
  rc = socket_.EventSelect(FD_READ | FD_WRITE | FD_OOB | FD_ACCEPT | FD_CONNECT | FD_CLOSE);
  if (rc == 0) {
    rc = socket_.Connect(address, port);
    if (rc == WSAEWOULDBLOCK) rc = 0;
  }
  if (rc != 0) ConnectFailed(rc);
  return rc;
}

int TestConnection::WaitConnected(int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    Pump();
    if (connected_) return 0;
    if (connectError_ != 0) return connectError_;
    if (!socket_.IsOpen()) return WSAENOTCONN;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return WSAETIMEDOUT;
    Waitable* object = socket_.NetworkEventObject();
    if (object) WaitForMultiple({object}, static_cast<DWORD>(left.count()));
  }
}

int TestConnection::SendText(const std::string& text) {
  if (!connected_) {
    pending_ += text;
    return 0;
  }
  std::size_t sent = 0;
  return socket_.Send(text.data(), text.size(), &sent);
}

void TestConnection::Pump() {
  if (!socket_.IsOpen()) return;
  NetworkEventSet events;
  if (socket_.EnumNetworkEvents(true, &events) != 0) return;
  if (events.networkEvents & FD_CONNECT) {
    connectError_ = events.errorCode[FD_CONNECT_BIT];
    if (connectError_ != 0) {
      ConnectFailed(connectError_);
      return;
    }
    connected_ = true;
    out_.AddLine(text::kOnConnect);
    received_.Append("Connect");
    if (!pending_.empty()) SendText(std::exchange(pending_, {}));
  }
  if ((events.networkEvents & FD_READ) && socket_.IsOpen()) (void)OnReceive();
  // Data that came with the close is read before the close is handled.
  if ((events.networkEvents & FD_CLOSE) && socket_.IsOpen()) {
    while (socket_.IsOpen() && OnReceive()) {
    }
    if (socket_.IsOpen()) OnClose();
  }
}

bool TestConnection::OnReceive() {
  std::this_thread::sleep_for(100ms);
  char buffer[kReceiveChunk];
  std::size_t received = 0;
  if (socket_.Recv(buffer, sizeof buffer, &received) != 0 || received == 0) return false;
  const ReceiveActions actions = received_.OnData(std::string_view(buffer, received), password_);
  for (const std::string& line : actions.lines) out_.AddLine(line);
  if (!actions.reply.empty()) SendText(actions.reply);
  if (actions.close) {
    socket_.Close();
    connected_ = false;
  }
  out_.Repaint();
  return true;
}

void TestConnection::OnClose() {
  received_.Clear();
  socket_.Close();
  connected_ = false;
}

void TestConnection::ConnectFailed(int error) {
  out_.AddLine("Unable to connect to " + peer_ + ": " + WsaReason(error));
  connectError_ = error;
  socket_.Close();
  received_.Clear();
  pending_.clear();
}

void TestConnection::Close() {
  pending_.clear();
  socket_.Close();
  received_.Clear();
  connected_ = false;
  connectError_ = 0;
}

}  // namespace talvern::diag
