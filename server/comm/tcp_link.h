#pragma once
// The TCP connection of one network communication device: connect to the endpoint, send a request,
// gather its reply, close, and start the asynchronous host-name lookup of the endpoint. Event
// driven: every wait is on the socket's network events together with the stop event; a reply is
// awaited in one blocking receive that the stop event can end, when the socket allows it. The
// link belongs to one polling thread and has no lock.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/net/host_lookup.h"
#include "platform/net/socket.h"
#include "server/comm/reply_link.h"

namespace talvern::server {

// The answer area of a host lookup: as large as any 32-bit hostent can be.
inline constexpr std::size_t kHostLookupBufferBytes = 1024;
// After the first piece of a reply, this much silence ends it when no carriage return came.
inline constexpr platform::DWORD kReplyGapMs = 250;
// A reply wait looks at the stop event and the socket in slices of this length.
inline constexpr platform::DWORD kReplySliceMs = 300;
// Returned by Send when the link has no socket: the loop reconnects.
inline constexpr int kNoSocketError = 9999;

class CTcpLink final : public ReplyLink {
 public:
  // `stop`, when given, cuts short the link's own waits and pauses (connecting, the pause after a
  // failed send, the renewal of a connection that is not kept).
  explicit CTcpLink(platform::Waitable* stop = nullptr);
  ~CTcpLink() override;
  CTcpLink(const CTcpLink&) = delete;
  CTcpLink& operator=(const CTcpLink&) = delete;

  // Settings the loop gives the link before connecting.
  std::string hostText;                  // dotted IPv4 address (or a name not yet resolved)
  std::uint16_t port = 1000;
  platform::DWORD connectionWaitMs = 1000;
  int forcedProviderIndex = -1;          // catalogue entry to use; -1 chooses by name
  bool keepConnection = false;           // false: close and reconnect after every reply
  platform::LookupDispatcher lookupDispatcher;  // where lookup completions go (the main window)

  // Choose a provider, create, bind and connect: 0 or the real cause of the failure. A failed
  // connect leaves no socket.
  int Connect();
  // Ends the connection and closes the socket: 0 or the error of the close.
  int Disconnect();

  int Open() override { return Connect(); }
  bool IsOpen() const override { return socket_.IsOpen(); }
  // 0, the Winsock error, or kNoSocketError without a socket. Texts marked with "\Y" are expanded
  // first (ExpandSendEscapes). A connection the peer has already ended gives 10054 (reset) or
  // 10053 (closed) without sending.
  int Send(std::string_view request) override;
  ReplyOutcome WaitForReply(platform::Waitable& stop, platform::DWORD timeoutMs) override;
  int Close() override { return Disconnect(); }

  // Starts the asynchronous lookup of `name`; its completion goes to lookupDispatcher and its
  // answer to LookupAnswer(). 0 or the Winsock error when it does not start.
  int ResolveHost(std::string_view name);
  platform::LookupHandle lookupHandle = 0;
  // The error the last lookup completed with (0 success), kLookupPending until then.
  static constexpr int kLookupPending = -1;
  int LookupError() const { return lookupError_ ? lookupError_->load() : kLookupPending; }
  // The answer of the last lookup started (empty until its completion).
  const platform::HostEntry& LookupAnswer() const { return *lookupAnswer_; }
  void ClearLookupAnswer();

  // Send-time escapes: "\r" a carriage return, "\x" or "\Y" and two hexadecimal digits that byte;
  // any other backslash pair stays as it is. The expansion stops at the first '~'.
  static std::string ExpandSendEscapes(std::string_view text);

  // Connects made (successful or not) since construction; for tests and statistics.
  int connectCount() const { return connectCount_; }

 private:
  enum class ConnectWait { kConnected, kRetry, kFailed };
  // Waits for the outcome of a connect under way; *cause gets the reason when it did not connect.
  ConnectWait AwaitConnect(int* cause);
  // One slice of the reply wait as a blocking receive; false when the socket or the stop event
  // cannot wait that way, and the slice is a wait for the network events instead.
  bool ReceiveSlice(platform::Waitable& stop, ReplyOutcome& outcome);
  int SelectNetworkEvents();
  // Reads what is waiting into `reply` (up to kMaxReplyBytes); sets *closed when the peer ended
  // the connection. 0, 10035 when nothing waits, or the error of the read.
  int ReadAvailable(std::string& reply, bool* closed);
  // Drops data nobody asked for; true when the peer has ended the connection (error in *closeError).
  bool DiscardPending(int* closeError);
  void GatherReply(platform::Waitable& stop, std::uint32_t start, platform::DWORD timeoutMs,
                   ReplyOutcome& outcome);
  void RenewConnection(bool peerClosed);
  // A pause that the stop event ends early.
  void Pause(platform::DWORD ms);

  platform::Waitable* stop_;
  platform::Socket socket_;
  std::shared_ptr<platform::HostEntry> lookupAnswer_;
  std::shared_ptr<std::atomic<int>> lookupError_;
  int connectCount_ = 0;
};

}  // namespace talvern::server
