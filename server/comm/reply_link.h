#pragma once
// The one seam between a polling loop and the wire. The TCP link and the serial link implement it;
// the loops open the link, send a request, wait for its reply or the stop event, and close it, and
// differ only where their devices differ.
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/sync/waitable.h"

namespace talvern::server {

// How a reply wait ended. The numbers are the ones the loops branch on and log.
enum ReplyWaitResult : int {
  kReplyReceived = 0,     // a reply is in `reply` (or its read failed: `error`)
  kReplyOtherEvents = 1,  // the line reported something that was not data
  kReplyIoCompletion = 2,
  kReplyTimedOut = 3,
  kReplyWaitFailed = 5,   // `error` says why (0x5050 for a wait result nobody expects)
  kReplyLinkClosed = 6,   // the peer closed the connection or the network went down
  kReplyStopped = 10,     // the stop event was set
};

// A wait time, interval or time-out of the device's settings as the unsigned time-out that the
// loops and links wait with. The automation object stores any number it is given; a negative one
// is no wait (the loader's clamps never let one through), never the endless wait its unsigned form
// would be.
inline platform::DWORD SettingWaitMs(std::int32_t ms) { return ms < 0 ? 0 : static_cast<platform::DWORD>(ms); }

// Error number of a wait that ended in a way no loop expects.
inline constexpr int kUnexpectedWaitError = 0x5050;
// Largest reply a link hands over; longer replies are cut.
inline constexpr std::size_t kMaxReplyBytes = 99;

struct ReplyOutcome {
  int result = kReplyTimedOut;
  // With kReplyReceived: 0, or the error of the read. Otherwise the error of the wait, if any.
  int error = 0;
  // The peer ended the connection (a reply that came with the close is still in `reply`).
  bool closed = false;
  // The bytes as they arrived, line end included, at most kMaxReplyBytes.
  std::string reply;
};

class ReplyLink {
 public:
  virtual ~ReplyLink() = default;

  // Makes the connection or opens the port: 0 or the error number.
  virtual int Open() = 0;
  virtual bool IsOpen() const = 0;
  // Sends one request once. Data that arrived unasked since the last reply (a banner, a late
  // reply) is dropped first, so it is never taken for this request's reply. 0 or the error number.
  virtual int Send(std::string_view request) = 0;
  // Waits up to timeoutMs for the reply or the stop event. A reply that arrives in several pieces
  // is gathered until its carriage return, a short silence, kMaxReplyBytes or the time-out.
  virtual ReplyOutcome WaitForReply(platform::Waitable& stop, platform::DWORD timeoutMs) = 0;
  // Ends the connection or closes the port: 0 or the error number.
  virtual int Close() = 0;
};

}  // namespace talvern::server
