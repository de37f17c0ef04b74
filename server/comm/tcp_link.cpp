#include "server/comm/tcp_link.h"

#include <algorithm>
#include <array>
#include <thread>

#include "platform/sync/tick_count.h"

namespace talvern::server {

using namespace platform;

namespace {

// Providers preferred when the catalogue offers them, in this order of test per entry.
constexpr std::array<std::string_view, 3> kPreferredProviders = {"WinSock Proxy", "MSAFD Tcpip",
                                                                 "MS.w95.spi.tcp"};
constexpr long kSelectedEvents = FD_READ | FD_CONNECT | FD_CLOSE | FD_ROUTING_INTERFACE_CHANGE |
                                 FD_ADDRESS_LIST_CHANGE;  // 0x331
constexpr int kConnectTries = 3;
constexpr int kMaxSlices = 3000;
constexpr DWORD kSendFailurePauseMs = 400;
constexpr DWORD kRenewPauseMs = 100;
constexpr int kCloseChecks = 10;
// A peer that never stops sending is not read to its end before a request: after this many
// receives the request goes out anyway (its reply is then whatever the device sends).
constexpr int kMaxDiscardReads = 16;
constexpr DWORD kCloseCheckPauseMs = 50;

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::size_t ChooseProvider(const std::vector<ProtocolInfo>& entries, int forced) {
  // An index beyond the catalogue falls back to the choice by name.
  if (forced >= 0 && static_cast<std::size_t>(forced) < entries.size())
    return static_cast<std::size_t>(forced);
  for (std::size_t i = 0; i < entries.size(); ++i)
    for (std::string_view name : kPreferredProviders)
      if (entries[i].protocolName.find(name) != std::string::npos) return i;
  return 0;
}

bool RefusedOrUnreachable(int error) {
  return error == WSAECONNREFUSED || error == WSAETIMEDOUT || error == WSAENETUNREACH;
}

}  // namespace

CTcpLink::CTcpLink(Waitable* stop)
    : stop_(stop), lookupAnswer_(std::make_shared<HostEntry>()) {}

CTcpLink::~CTcpLink() {
  if (socket_.IsOpen()) socket_.Close();
  // A lookup still running writes into its own answer and reports to the dispatcher's owner.
  if (lookupHandle > 1) CancelAsyncRequest(lookupHandle);
}

void CTcpLink::Pause(DWORD ms) {
  if (stop_ != nullptr)
    WaitOrStop(*stop_, ms);
  else
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

int CTcpLink::SelectNetworkEvents() { return socket_.EventSelect(kSelectedEvents); }

int CTcpLink::Connect() {
  ++connectCount_;
  if (socket_.IsOpen()) Disconnect();
  const int tcp[] = {kIpProtoTcp};
  const std::vector<ProtocolInfo> entries = EnumProtocols(tcp);
  if (entries.empty()) return WSAEPROTONOSUPPORT;
  const ProtocolInfo& entry = entries[ChooseProvider(entries, forcedProviderIndex)];

  // A name that was never resolved cannot be connected to; say so instead of trying the
  // broadcast address that the failed conversion stands for.
  const std::uint32_t peer = InetAddr(hostText);
  if (peer == kInaddrNone && hostText != "255.255.255.255") return WSAHOST_NOT_FOUND;

  int error = socket_.Create(kAfInet, kSockStream, kIpProtoTcp, &entry);
  if (error != 0) return error;
  auto fail = [this](int cause) {
    socket_.Close();
    return cause;
  };
  if ((error = SelectNetworkEvents()) != 0) return fail(error);
  if ((error = socket_.Bind(kInaddrAny, 0)) != 0) return fail(error);

  int cause = WSAETIMEDOUT;
  bool connected = false;
  for (int attempt = 0; attempt < kConnectTries && !connected; ++attempt) {
    error = socket_.Connect(peer, port);
    if (error == 0 || error == WSAEISCONN) {
      connected = true;
    } else if (error != WSAEWOULDBLOCK && error != WSAEALREADY) {
      cause = error;  // failed at once: no connect event will come
    } else {
      switch (AwaitConnect(&cause)) {
        case ConnectWait::kConnected: connected = true; break;
        case ConnectWait::kRetry: break;
        case ConnectWait::kFailed: return fail(cause);
      }
    }
  }
  if (!connected) return fail(cause);

  // A banner or anything else the peer sends on connect is nobody's reply.
  int closeError = 0;
  if (DiscardPending(&closeError)) return fail(closeError != 0 ? closeError : WSAECONNABORTED);
  return 0;
}

CTcpLink::ConnectWait CTcpLink::AwaitConnect(int* cause) {
  Waitable* events = socket_.NetworkEventObject();
  const std::uint32_t start = TickCount();
  for (;;) {
    const DWORD spent = TicksSince(start);
    if (spent >= connectionWaitMs) {
      *cause = WSAETIMEDOUT;
      return ConnectWait::kRetry;
    }
    const DWORD left = connectionWaitMs - spent;
    const DWORD wait = stop_ != nullptr ? WaitForMultiple({events, stop_}, left)
                                        : WaitForMultiple({events}, left);
    if (wait == WAIT_OBJECT_0 + 1) {
      *cause = WSAEINTR;
      return ConnectWait::kFailed;
    }
    if (wait == WAIT_TIMEOUT) continue;
    if (wait == WAIT_FAILED) {
      *cause = static_cast<int>(LastWaitError());
      return ConnectWait::kFailed;
    }
    NetworkEventSet set;
    socket_.EnumNetworkEvents(true, &set);
    if (set.networkEvents & FD_CONNECT) {
      *cause = set.errorCode[FD_CONNECT_BIT];
      if (*cause == 0) return ConnectWait::kConnected;
      // Refused, timed out or unreachable may pass; any other error ends the tries.
      return RefusedOrUnreachable(*cause) ? ConnectWait::kRetry : ConnectWait::kFailed;
    }
    if (set.networkEvents & FD_CLOSE) {
      *cause = set.errorCode[FD_CLOSE_BIT] != 0 ? set.errorCode[FD_CLOSE_BIT] : WSAECONNABORTED;
      return ConnectWait::kFailed;
    }
  }
}

int CTcpLink::Disconnect() {
  if (!socket_.IsOpen()) return 0;
  socket_.Shutdown(SD_SEND);
  return socket_.Close();
}

bool CTcpLink::DiscardPending(int* closeError) {
  bool closed = false;
  bool drained = false;
  std::array<char, 4096> sink;
  for (int read = 0; read < kMaxDiscardReads; ++read) {
    if (stop_ != nullptr && stop_->IsSignalledNow()) break;
    std::size_t got = 0;
    const int error = socket_.Recv(sink.data(), sink.size(), &got);
    if (error == WSAEWOULDBLOCK) {
      drained = true;
      break;
    }
    if (error != 0) {
      closed = true;
      *closeError = error;
      break;
    }
    if (got == 0) {
      closed = true;
      break;
    }
  }
  // Cut short with data still waiting: the record stays, so the reply wait still sees data.
  if (!drained && !closed) return false;
  // Reading re-arms the record; what the reads have seen is no news for the next wait.
  NetworkEventSet set;
  socket_.EnumNetworkEvents(true, &set);
  if (set.networkEvents & FD_CLOSE) {
    closed = true;
    if (*closeError == 0) *closeError = set.errorCode[FD_CLOSE_BIT];
  }
  return closed;
}

std::string CTcpLink::ExpandSendEscapes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size() && text[i] != '~'; ++i) {
    const char c = text[i];
    if (c != '\\' || i + 1 >= text.size()) {
      out.push_back(c);
      continue;
    }
    const char next = text[i + 1];
    if (next == 'r') {
      out.push_back('\r');
      ++i;
    } else if ((next == 'x' || next == 'Y') && i + 3 < text.size() &&
               HexValue(text[i + 2]) >= 0 && HexValue(text[i + 3]) >= 0) {
      out.push_back(static_cast<char>(HexValue(text[i + 2]) * 16 + HexValue(text[i + 3])));
      i += 3;
    } else {
      out.push_back(c);
      out.push_back(next);
      ++i;
    }
  }
  return out;
}

int CTcpLink::Send(std::string_view request) {
  if (!socket_.IsOpen()) return kNoSocketError;
  if (request.empty()) return 0;
  const std::string bytes = request.find("\\Y") != std::string_view::npos
                                ? ExpandSendEscapes(request)
                                : std::string(request);
  int closeError = 0;
  if (DiscardPending(&closeError)) return closeError != 0 ? closeError : WSAECONNABORTED;

  std::size_t done = 0;
  int error = 0;
  while (done < bytes.size()) {
    std::size_t sent = 0;
    error = socket_.Send(bytes.data() + done, bytes.size() - done, &sent);
    if (error != 0) break;
    done += sent;
  }
  if (error != 0) Pause(kSendFailurePauseMs);
  return error;
}

int CTcpLink::ReadAvailable(std::string& reply, bool* closed) {
  std::array<char, kMaxReplyBytes> buffer;
  const std::size_t room = kMaxReplyBytes - std::min(reply.size(), kMaxReplyBytes);
  if (room == 0) return 0;
  std::size_t got = 0;
  const int error = socket_.Recv(buffer.data(), room, &got);
  if (error == WSAECONNRESET || error == WSAECONNABORTED) *closed = true;
  if (error != 0) return error;
  if (got == 0) *closed = true;
  reply.append(buffer.data(), got);
  return 0;
}

void CTcpLink::GatherReply(Waitable& stop, std::uint32_t start, DWORD timeoutMs,
                           ReplyOutcome& outcome) {
  const auto incomplete = [&] {
    return outcome.reply.find('\r') == std::string::npos && outcome.reply.size() < kMaxReplyBytes &&
           !outcome.closed && socket_.IsOpen();
  };
  // Most replies come whole: no clock is read for them.
  if (!incomplete()) return;
  // The wait's deadline, but never less than one gap after the first piece.
  const std::uint32_t firstData = TickCount();
  while (incomplete()) {
    const DWORD sinceStart = TicksSince(start);
    const DWORD sinceFirst = TicksSince(firstData);
    const DWORD left = std::max(sinceStart < timeoutMs ? timeoutMs - sinceStart : 0,
                                sinceFirst < kReplyGapMs ? kReplyGapMs - sinceFirst : 0);
    if (left == 0) return;
    const DWORD result =
        WaitForMultiple({&stop, socket_.NetworkEventObject()}, std::min(left, kReplyGapMs));
    if (result == WAIT_OBJECT_0) {
      outcome.result = kReplyStopped;
      return;
    }
    if (result != WAIT_OBJECT_0 + 1) return;  // silence, or the deadline: the reply is complete
    NetworkEventSet set;
    socket_.EnumNetworkEvents(true, &set);
    if (set.networkEvents & FD_CLOSE) outcome.closed = true;
    const int error = ReadAvailable(outcome.reply, &outcome.closed);
    if (error != 0 && error != WSAEWOULDBLOCK) return;
  }
}

bool CTcpLink::ReceiveSlice(Waitable& stop, ReplyOutcome& outcome) {
  std::array<char, kMaxReplyBytes> buffer;
  std::size_t got = 0;
  int error = 0;
  switch (socket_.ReceiveWithin(stop, kReplySliceMs, buffer.data(), buffer.size(), &got, &error)) {
    case ReceiveWait::kUnavailable: return false;
    case ReceiveWait::kData:
      outcome.reply.append(buffer.data(), got);
      outcome.result = kReplyReceived;
      break;
    case ReceiveWait::kEnded:
      outcome.closed = true;
      outcome.result = kReplyLinkClosed;
      break;
    case ReceiveWait::kStopped: outcome.result = kReplyStopped; break;
    case ReceiveWait::kTimedOut: outcome.result = kReplyTimedOut; break;
    case ReceiveWait::kFailed:
      // As a read event whose receive failed: an empty reply carrying the error.
      outcome.result = kReplyReceived;
      outcome.error = error;
      break;
  }
  return true;
}

ReplyOutcome CTcpLink::WaitForReply(Waitable& stop, DWORD timeoutMs) {
  ReplyOutcome outcome;
  if (!socket_.IsOpen()) {
    outcome.result = kReplyWaitFailed;
    outcome.error = WSAENOTSOCK;
    return outcome;
  }
  const std::uint32_t start = TickCount();
  const DWORD timeoutSeconds = timeoutMs / 1000;
  for (int slice = 0; slice < kMaxSlices; ++slice) {
    if (ReceiveSlice(stop, outcome)) {
      if (outcome.result == kReplyReceived && !outcome.reply.empty())
        GatherReply(stop, start, timeoutMs, outcome);
    } else if (const DWORD result =
                   WaitForMultiple({&stop, socket_.NetworkEventObject()}, kReplySliceMs);
               result == WAIT_OBJECT_0) {
      outcome.result = kReplyStopped;
    } else if (result == WAIT_OBJECT_0 + 1) {
      NetworkEventSet set;
      socket_.EnumNetworkEvents(true, &set);
      const bool read = (set.networkEvents & FD_READ) != 0;
      const bool closed = (set.networkEvents & FD_CLOSE) != 0;
      if (closed) outcome.closed = true;
      if (read && set.errorCode[FD_READ_BIT] == WSAENETDOWN) {
        outcome.result = kReplyLinkClosed;
        outcome.closed = true;
      } else if (read || closed) {
        // Data that came with the close is still a reply.
        const int error = ReadAvailable(outcome.reply, &outcome.closed);
        if (!outcome.reply.empty()) {
          outcome.result = kReplyReceived;
        } else if (outcome.closed) {
          outcome.result = kReplyLinkClosed;
        } else {
          outcome.result = kReplyReceived;
          outcome.error = error == WSAEWOULDBLOCK ? 0 : error;
        }
        if (outcome.result == kReplyReceived && !outcome.reply.empty())
          GatherReply(stop, start, timeoutMs, outcome);
      } else {
        outcome.result = kReplyOtherEvents;
      }
    } else if (result == WAIT_TIMEOUT) {
      outcome.result = kReplyTimedOut;
    } else if (result == WAIT_FAILED) {
      outcome.result = kReplyWaitFailed;
      outcome.error = static_cast<int>(LastWaitError());
    } else {
      outcome.result = kReplyWaitFailed;
      outcome.error = kUnexpectedWaitError;
    }
    if (outcome.result == kReplyStopped || outcome.result == kReplyReceived || outcome.closed ||
        outcome.result == kReplyWaitFailed)
      break;
    // Whole seconds are compared, so 1500 ms waits about two seconds.
    if (TicksSince(start) / 1000 >= timeoutSeconds) break;
  }

  // Renewal belongs to receiving a reply; a connection that ended without one is the loop's to
  // close, and renewing it here would only connect for the loop to disconnect again.
  if (outcome.result == kReplyReceived && !keepConnection)
    RenewConnection(outcome.closed);
  else if (outcome.closed && keepConnection)
    Disconnect();  // the next send reconnects instead of writing into a dead connection
  return outcome;
}

void CTcpLink::RenewConnection(bool peerClosed) {
  if (!peerClosed && socket_.IsOpen()) {
    // Give a device server that closes after each reply the chance to do so first.
    for (int check = 0; check < kCloseChecks; ++check) {
      NetworkEventSet set;
      socket_.EnumNetworkEvents(true, &set);
      if (set.networkEvents & FD_CLOSE) break;
      Pause(kCloseCheckPauseMs);
      if (stop_ != nullptr && stop_->IsSignalledNow()) break;
    }
  }
  Disconnect();
  Pause(kRenewPauseMs);
  if (stop_ != nullptr && stop_->IsSignalledNow()) return;
  Connect();
}

int CTcpLink::ResolveHost(std::string_view name) {
  lookupHandle = 1;
  // Each lookup keeps its own error, so one that completes late cannot speak for a newer one.
  auto state = std::make_shared<std::atomic<int>>(kLookupPending);
  lookupError_ = state;
  LookupDispatcher relay = [state, owner = lookupDispatcher](LookupHandle handle,
                                                            std::size_t length, int error) {
    state->store(error);
    if (owner) owner(handle, length, error);
  };
  int error = 0;
  const LookupHandle handle =
      AsyncGetHostByName(name, lookupAnswer_, kHostLookupBufferBytes, std::move(relay), &error);
  if (handle == 0) state->store(error);
  lookupHandle = handle;
  return handle == 0 ? error : 0;
}

void CTcpLink::ClearLookupAnswer() {
  // A fresh area, so a lookup that completes late writes only into its own.
  lookupAnswer_ = std::make_shared<HostEntry>();
}

}  // namespace talvern::server
