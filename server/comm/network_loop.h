#pragma once
// The polling loop of a network communication device and the resolution of its host name. The
// thread entry EthernetThreadProc (polling_threads.h) runs EthernetPollLoop.
#include <cstddef>
#include <cstdint>

namespace talvern::server {

class CommServer;
class CTcpLink;

// Log texts of the polling loops, kept verbatim.
inline constexpr char kTextTimerCreation[] = "Error during creation of timer";
inline constexpr char kTextInitializeSocket[] = "Error during Initialize Socket";
inline constexpr char kTextNoTags[] = "No Tags in Queue";
inline constexpr char kTextDeviceError[] = "Device generated an error";
inline constexpr char kTextReconnect[] = "Error.  Will try to reconnect socket";
inline constexpr char kTextWinsocketError[] = "Winsocket Error.";
inline constexpr char kTextCouldNotInitialize[] = "Error.  Couldn't Initialize";
inline constexpr char kTextTagUpdate[] = "Error in Tag Update";
inline constexpr char kTextSuspendTag[] = "suspend a tag's updates";
inline constexpr char kTextStaleLookup[] = "Extract Host used old value of Async Handle";
// A host lookup that failed or never completed; the error is the lookup's own.
inline constexpr char kTextHostLookupFailed[] = "Host lookup failed";

// Error numbers the loop logs with its texts.
inline constexpr int kErrorNoTags = 0x4000;
inline constexpr int kErrorTagUpdate = 0x4002;
inline constexpr int kErrorReconnect = 0x4005;
inline constexpr int kErrorDeviceBase = 0x4100;
inline constexpr int kErrorStaleLookup = 99;
inline constexpr int kCodeSuspendTag = -11;
inline constexpr int kCodeRequestText = -10;

// How long a network loop waits for the configuration to be loaded when it starts.
inline constexpr unsigned kConfigLoadedWaitMs = 5000;
// Waits after a reset command ("Z0"); device type 31 takes longer to come back.
inline constexpr unsigned kResetWaitMs = 3000;
inline constexpr unsigned kResetWaitType31Ms = 8000;
// How long the completion of a lookup waits for the polling thread to finish posting it.
inline constexpr unsigned kLookupPostedWaitMs = 500;
// The good-reply count published by response code 52 starts again after this.
inline constexpr int kMaxGoodReplies = 1000000;

// The loop; returns when the thread ends (stop event, no items, or the timer cannot be made).
int EthernetPollLoop(CommServer* device);

// Polling thread: makes the link's host text a dotted IPv4 address, looking the name up when it is
// none. A lookup that fails keeps the name and logs the lookup's error. Returns 1 when the stop
// event was set during the lookup, else 0.
int ResolveDeviceHost(CommServer& device, CTcpLink& link);

}  // namespace talvern::server
