/*
 * Runs one non-blocking TCP connection by polling, never by waiting on the window's thread. Open
 * resets any earlier connection, sets the deadline, asks for the socket's network events and
 * starts the connect. Each Pump, whether called by the owner or by WaitConnected, checks the
 * deadline, takes the event set, marks the connect and sends any text held back meanwhile. It
 * reads arrivals only after a settle pause, in receives of 56 bytes up to kBytesPerPump. Every
 * receive goes through ReceivedText, whose lines, reply and close flag drive what the connection
 * does next.
 */
#include "utilities/diag/test_connection.h"

#include <chrono>
#include <utility>

#include "platform/sync/waitable.h"
#include "utilities/diag/diag_texts.h"

namespace talvern::diag {
namespace {

using namespace talvern::platform;

// The buffer of one receive, matching the 56 bytes the header names.
constexpr std::size_t kReceiveChunk = 56;

std::string DurationText(int ms) {
  // 60000 gives "60 s"; 1500 gives "1500 ms".
  return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

}  // namespace

std::string WsaReason(int wsaError) {
  return std::string(WsaErrorText(wsaError)) + " (" + std::to_string(wsaError) + ")";
}

int TestConnection::Open(std::uint32_t address, std::uint16_t port, const std::string& peer) {
  // A reused object starts clean: held text, error and read state of the last connection are
  // dropped before the deadline is counted from now.
  Close();
  peer_ = peer;
  deadline_ = Clock::now() + std::chrono::milliseconds(deadlineMs_);
  int rc = socket_.Create(kAfInet, kSockStream, kIpProtoTcp);
  if (rc != 0) {
    out_.AddLine(text::kNoNetworkSetup);
    return rc;
  }
  rc = socket_.EventSelect(FD_READ | FD_WRITE | FD_OOB | FD_ACCEPT | FD_CONNECT | FD_CLOSE);
  if (rc == 0) {
    rc = socket_.Connect(address, port);
    // A connect that is under way is not a failure; its outcome comes later as FD_CONNECT in Pump.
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
    // Pump closed the socket without a connect error (deadline or peer's end), so this reports not
    // connected.
    if (!socket_.IsOpen()) return WSAENOTCONN;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    // The whole wait is bounded by `ms`; the event object is waited on for only the time left.
    if (left.count() <= 0) return WSAETIMEDOUT;
    Waitable* object = socket_.NetworkEventObject();
    if (object) WaitForMultiple({object}, static_cast<DWORD>(left.count()));
  }
}

int TestConnection::SendText(const std::string& text) {
  if (!connected_) {
    // Held and reported as sent; Pump sends it when FD_CONNECT succeeds.
    pending_ += text;
    return 0;
  }
  std::size_t sent = 0;
  return socket_.Send(text.data(), text.size(), &sent);
}

void TestConnection::Pump() {
  if (!socket_.IsOpen()) return;
  // The deadline comes before the events, so a connection past it is closed even with data
  // waiting.
  if (Clock::now() >= deadline_) {
    DeadlinePassed();
    return;
  }
  NetworkEventSet events;
  // A failed enumeration leaves everything for the next call.
  if (socket_.EnumNetworkEvents(true, &events) != 0) return;
  if (events.networkEvents & FD_CONNECT) {
    connectError_ = events.errorCode[FD_CONNECT_BIT];
    // A failed connect closes the socket and drops the rest of this event set.
    if (connectError_ != 0) {
      ConnectFailed(connectError_);
      return;
    }
    connected_ = true;
    out_.AddLine(text::kOnConnect);
    // "Connect" starts the received text, so the first line shown carries it in front of the
    // peer's first words.
    received_.Append("Connect");
    // std::exchange empties pending_ first; with connected_ now set, SendText sends rather than
    // holding it again.
    if (!pending_.empty()) SendText(std::exchange(pending_, {}));
  }
  // The peer's close is handled once what came before it has been read.
  if ((events.networkEvents & (FD_READ | FD_CLOSE)) && !dataDue_) {
    // Only the first READ or CLOSE sets readAt_ 100 ms ahead; later events do not push it back
    // while dataDue_ is set.
    dataDue_ = true;
    readAt_ = Clock::now() + std::chrono::milliseconds(kReceiveSettleMs);
  }
  if (dataDue_ && Clock::now() >= readAt_) ReadArrived();
}

void TestConnection::ReadArrived() {
  std::size_t taken = 0;
  // With a budget of 2048 and receives of 56 bytes, the 37th receive ends the loop at 2072 bytes;
  // dataDue_ stays set, so the next Pump reads on at once.
  while (socket_.IsOpen() && taken < kBytesPerPump) {
    const std::size_t received = OnReceive();
    if (received == 0) {
      // Nothing waiting, or the connection ended: arrivals must signal again before the next read.
      dataDue_ = false;
      return;
    }
    taken += received;
  }
}

std::size_t TestConnection::OnReceive() {
  char buffer[kReceiveChunk];
  std::size_t received = 0;
  const int rc = socket_.Recv(buffer, sizeof buffer, &received);
  if (rc == WSAEWOULDBLOCK) return 0;
  // An error, or zero bytes (the peer's orderly end), closes the connection.
  if (rc != 0 || received == 0) {
    OnClose();
    return 0;
  }
  const ReceiveActions actions = received_.OnData(std::string_view(buffer, received), password_);
  for (const std::string& line : actions.lines) out_.AddLine(line);
  if (!actions.reply.empty()) SendText(actions.reply);
  if (actions.close) {
    socket_.Close();
    connected_ = false;
  }
  out_.Repaint();
  return received;
}

void TestConnection::DeadlinePassed() {
  // For example "No end from <peer> within 60 s; connection closed".
  out_.AddLine("No end from " + peer_ + " within " + DurationText(deadlineMs_) + "; connection closed");
  OnClose();
}

void TestConnection::OnClose() {
  received_.Clear();
  socket_.Close();
  connected_ = false;
  dataDue_ = false;
}

void TestConnection::ConnectFailed(int error) {
  out_.AddLine("Unable to connect to " + peer_ + ": " + WsaReason(error));
  // Kept so that WaitConnected returns it; held text is dropped because it can no longer go out.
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
  dataDue_ = false;
}

}  // namespace talvern::diag
