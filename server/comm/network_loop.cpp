#include "server/comm/network_loop.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <utility>

#include "platform/net/socket.h"
#include "platform/sync/event.h"
#include "server/comm/comm_server.h"
#include "server/comm/polling_threads.h"
#include "server/comm/tcp_link.h"
#include "server/core/core_host.h"

namespace talvern::server {

using namespace platform;

namespace {

// Response code and device type of the item that is answered without asking the instrument.
constexpr int kResetReplyCode = 56;
constexpr int kResetReplyDeviceType = 22;
constexpr char kResetReplyText[] = "002.00";
constexpr int kGoodReplyCountCode = 52;
constexpr int kResetWaitLongDeviceType = 31;
constexpr int kAttempts = 3;
// Attempt number given to items with response code 56: every device error reaches the clients.
constexpr int kResetReplyAttempt = 10;
// What the loop publishes before it knows better (items are created with this quality, too).
constexpr int kStartQuality = kQualityUncertain;

bool IsConnectionError(int error) {
  return error == WSAECONNRESET || error == WSAENOTCONN || error == WSAECONNABORTED;
}

bool AsksForReconnect(int error) {
  return error == kNoSocketError || error == WSAENOTSOCK || error == WSAENOTCONN ||
         error == WSAECONNABORTED;
}

enum class Event_ { kGo, kSkip, kStop, kEnd };

class NetworkPollLoop {
 public:
  explicit NetworkPollLoop(CommServer& device)
      : device_(device),
        stopEvent_(*device.StopEvent()),
        link_(device.StopEvent()),
        lookupTarget_(std::make_shared<LookupTarget>(&device)) {}
  ~NetworkPollLoop() {
    std::lock_guard lock(lookupTarget_->mutex);
    lookupTarget_->device = nullptr;
  }

  void Run();

 private:
  Event_ ChooseItem();
  void ExchangeWithItem(Event_ event);
  // One attempt; false when no further attempt follows.
  bool Attempt(int& attempt, Event_ event);
  int SendRequest(const std::string& text);
  int Reconnect();
  void AfterSendError(int error);
  void AfterFailedWait(int attempt);
  void Publish();
  void EndOfItem();

  bool StopSet() const { return stopEvent_.IsSet(); }
  // A pause or sleep of the loop: ends early when the stop event is set (then true).
  bool Pause(DWORD ms) { return WaitOrStop(stopEvent_, ms); }
  // A wait on {stop event, timer event}: WAIT_OBJECT_0 for the stop event.
  DWORD WaitStopOrTimer(DWORD ms) { return WaitForMultiple({&stopEvent_, timer_.get()}, ms); }
  void Log(std::int32_t code, std::int32_t error, std::string_view text,
           std::string_view extra = {}) {
    device_.LogEvent(code, error, text, extra);
  }
  bool IsKept() const { return link_.keepConnection; }

  // Where host lookup completions go; cleared when the loop ends, before its device can go.
  struct LookupTarget {
    explicit LookupTarget(CommServer* d) : device(d) {}
    std::mutex mutex;
    CommServer* device;
  };

  CommServer& device_;
  Event& stopEvent_;
  CTcpLink link_;
  std::shared_ptr<LookupTarget> lookupTarget_;
  std::unique_ptr<Event> timer_;
  bool forceQuality_ = false;

  TagItemPtr item_;
  int repeat_ = 0;
  bool connected_ = false;
  bool sent_ = false;
  bool reconnected_ = false;
  bool resend_ = false;
  bool interval_ = false;
  bool exchangedThisCycle_ = false;
  int lastIndex_ = -1;
  bool giveUp_ = false;
  bool parsed_ = false;
  bool resetWait_ = false;
  bool stop_ = false;
  int currentQuality_ = kStartQuality;
  int goodReplies_ = 0;
  int failures_ = 0;
  int step_ = 6;
};

void NetworkPollLoop::Run() {
  forceQuality_ = device_.ForceQuality != 0;
  link_.port = static_cast<std::uint16_t>(device_.PortNumber);
  link_.connectionWaitMs = SettingWaitMs(device_.InitializeWaitTime);
  link_.forcedProviderIndex = device_.ForceProtocolIndex;
  link_.keepConnection = device_.keepConnection != 0;
  link_.lookupDispatcher = [target = lookupTarget_](LookupHandle handle, std::size_t length,
                                                    int error) {
    // A completion that races the end of the loop finds no device and goes nowhere.
    std::lock_guard lock(target->mutex);
    CommServer* device = target->device;
    if (device == nullptr) return;
    // Without a main window (a device run on its own) the completion is handled right here.
    if (ICoreHost* host = device->MainWindow())
      host->PostHostLookupDone(handle, length, error);
    else
      device->OnHostResolved(handle, length, error);
  };
  device_.threadStarted = 1;

  timer_ = std::make_unique<Event>(false, false);
  if (!timer_->IsValid()) {
    // An event fails only for want of descriptors. The items must not keep their last reading
    // as good: they show a lost connection.
    device_.ReportCannotPoll(2, static_cast<int>(ERROR_TOO_MANY_OPEN_FILES), kTextTimerCreation);
    return;
  }
  if (device_.Core() != nullptr)
    WaitForMultiple({&stopEvent_, &device_.Core()->ConfigLoadedEvent()}, kConfigLoadedWaitMs);

  ResolveDeviceHost(device_, link_);
  const int error = link_.Connect();
  connected_ = error == 0;
  if (!connected_) {
    device_.lastError = error;
    Log(4, error, kTextInitializeSocket);
  }

  // A failed exchange marks the slot of the item's own last reading, never slot 0 of another
  // item: until an item has been read it has no slot to mark.
  for (const TagItemPtr& item : device_.ItemsSnapshot()) item->resultSlot = -1;
  lastIndex_ = -1;
  repeat_ = 0;
  interval_ = false;
  device_.FirstTag();

  while (!stop_) {
    step_ = 6;
    const Event_ event = ChooseItem();
    if (event == Event_::kEnd) break;
    ExchangeWithItem(event);
    EndOfItem();
  }

  timer_.reset();
  link_.Disconnect();
  device_.MarkAllTagsOutOfService();
}

Event_ NetworkPollLoop::ChooseItem() {
  if (repeat_ != 0) {
    --repeat_;
    return Pause(SettingWaitMs(device_.repeatPause)) ? Event_::kStop : Event_::kGo;
  }
  if (device_.ItemCount() == 0) {
    Log(6, kErrorNoTags, kTextNoTags);
    WaitStopOrTimer(1000);
    return Event_::kEnd;
  }
  item_ = device_.NextTag();
  // A run-time removal may have emptied the list between the count and the cursor.
  if (!item_) return Event_::kEnd;
  step_ = 7;
  repeat_ = item_->PrepareRead();
  if (device_.PollTag() == 3) return Event_::kSkip;

  // A cycle that asked the instruments nothing still waits its interval: a device of derived
  // items only must not spin.
  if (device_.CurrentTagIndex() == 0) {
    if (!exchangedThisCycle_) interval_ = false;
    exchangedThisCycle_ = false;
  }
  DWORD wait = SettingWaitMs(device_.ReadInterval);
  if (!interval_ && device_.ReadInterval > 1000) {
    if (Pause(wait)) return Event_::kStop;
    wait = 10;
  }
  if (interval_ || device_.CurrentTagIndex() != 0) return Event_::kGo;
  const DWORD result = WaitStopOrTimer(wait);
  interval_ = true;
  if (result == WAIT_OBJECT_0) return Event_::kStop;
  if (result == WAIT_FAILED) {
    device_.lastError = static_cast<int>(LastWaitError());
    return Event_::kSkip;
  }
  return Event_::kGo;
}

void NetworkPollLoop::ExchangeWithItem(Event_ event) {
  giveUp_ = false;
  resend_ = false;
  parsed_ = false;
  resetWait_ = false;
  if (event == Event_::kStop) {
    stop_ = true;
    return;
  }
  for (int attempt = 0; attempt < kAttempts;) {
    if (!Attempt(attempt, event)) return;
  }
}

bool NetworkPollLoop::Attempt(int& attempt, Event_ event) {
  parsed_ = false;
  CTagItem& item = *item_;
  const int index = device_.CurrentTagIndex();

  const int writeError = item.PrepareWrite();
  if (writeError != 0) {
    device_.ReportWriteValueError(item, writeError);
    event = Event_::kSkip;
  }
  if (item.DeriveValue() != 0) {
    if (item.responseCode == kGoodReplyCountCode) item.SetValueNumber(goodReplies_);
    lastIndex_ = -1;
    if (StopSet()) {
      stop_ = true;
    } else {
      currentQuality_ = forceQuality_ ? kQualityGood : item.derivedQuality;
      device_.PublishItem(item, currentQuality_);
    }
    return false;
  }
  if (event == Event_::kSkip) return false;

  // Send.
  interval_ = false;
  exchangedThisCycle_ = true;
  step_ = 8;
  const std::string text = repeat_ != 0 ? item.auxRequest : item.request;
  Log(kCodeRequestText, 0, text);
  int error = 0;
  if (!(IsKept() && attempt != 0 && !resend_)) {
    // On a kept connection a retry only waits again for a slow reply, unless the reply was
    // deferred or the device asked for the request again.
    resend_ = false;
    error = SendRequest(text);
  }
  lastIndex_ = index;

  bool waitFailed = false;
  std::string reply;
  int receiveError = 0;
  if (error != 0) {
    AfterSendError(error);
    waitFailed = true;
  } else {
    sent_ = true;
    if (text.find("Z0") != std::string::npos) resetWait_ = true;
    if (item.responseCode == kResetReplyCode && item.deviceType == kResetReplyDeviceType) {
      reply = kResetReplyText;
      resetWait_ = true;
    } else {
      ReplyOutcome outcome =
          link_.WaitForReply(stopEvent_, SettingWaitMs(device_.ResponseWaitTime));
      switch (outcome.result) {
        case kReplyReceived:
          failures_ = 0;
          reply = std::move(outcome.reply);
          receiveError = outcome.error;
          connected_ = link_.IsOpen();
          break;
        case kReplyOtherEvents:
        case kReplyTimedOut:
          if (!IsKept()) link_.Disconnect();
          Log(14, kErrorReconnect, kTextReconnect);
          connected_ = false;
          device_.lastError = outcome.error;
          waitFailed = true;
          break;
        case kReplyWaitFailed:
          Pause(SettingWaitMs(device_.ResponseWaitTime));
          device_.lastError = outcome.error;
          waitFailed = true;
          break;
        case kReplyLinkClosed:
          Pause(SettingWaitMs(device_.ResponseWaitTime));
          link_.Disconnect();
          waitFailed = true;
          break;
        case kReplyStopped:
          stop_ = true;
          waitFailed = true;
          break;
        default:  // an I/O completion
          waitFailed = true;
          break;
      }
    }
  }

  if (waitFailed) {
    AfterFailedWait(attempt);
  } else {
    if (item.responseCode == kResetReplyCode) {
      receiveError = 0;
      connected_ = false;
      attempt = kResetReplyAttempt;
    }
    bool deferred = false;
    if (attempt < device_.DeferCount) {
      resend_ = true;
      deferred = true;
    }
    step_ = 10;
    if (receiveError != 0 || reply.empty() || deferred || reconnected_) {
      reconnected_ = false;
      if (attempt >= 2) giveUp_ = true;
    } else {
      const int number = item.ParseReply(reply, static_cast<int>(reply.size()));
      parsed_ = true;
      if (number != 0) {
        int mode = attempt;
        int alarm = resend_ ? 1 : 0;
        const std::string_view message = CommServer::DeviceErrorText(number, mode, alarm);
        resend_ = alarm != 0;
        if (mode != 0) device_.SendUserAlarm(item, message, 1);
        Log(10, kErrorDeviceBase + number, kTextDeviceError, item.name);
        giveUp_ = true;
        parsed_ = false;
      } else {
        lastIndex_ = -1;
        if (++goodReplies_ > kMaxGoodReplies) goodReplies_ = 0;
        device_.RecordPollResult(1, index);
        currentQuality_ = device_.EstimateQuality(index);
        item.StoreSlotQuality(currentQuality_);
        // A good reply after an error in this cycle is this cycle's result.
        giveUp_ = false;
      }
    }
  }

  Publish();
  if (parsed_) return false;
  ++attempt;
  return attempt < kAttempts && !stop_;
}

int NetworkPollLoop::Reconnect() {
  // A host that could not be resolved is looked up again before the connect.
  if (InetAddr(link_.hostText) == kInaddrNone && ResolveDeviceHost(device_, link_) != 0)
    stop_ = true;
  return link_.Connect();
}

int NetworkPollLoop::SendRequest(const std::string& text) {
  int error = 0;
  bool tried = false;
  if (connected_ || IsKept()) {
    error = link_.Send(text);
    tried = true;
    if (IsConnectionError(error) && IsKept()) {
      reconnected_ = true;
      link_.Disconnect();
      failures_ = 0;
      if (ResolveDeviceHost(device_, link_) != 0) stop_ = true;
      link_.Connect();
      error = link_.Send(text);
    }
  }
  if (error == kNoSocketError || !connected_) {
    if (lastIndex_ >= 0) device_.RecordPollResult(0, lastIndex_);
    Log(17, kErrorReconnect, kTextReconnect);
    connected_ = true;
    if (!link_.IsOpen()) {
      const int connectError = Reconnect();
      if (connectError != 0) {
        Log(17, connectError, kTextCouldNotInitialize);
        connected_ = false;
        // An endpoint that refuses at once would otherwise be asked again at full speed when
        // there is no read interval, flooding the log and the kit.
        if (Pause(SettingWaitMs(device_.InitializeWaitTime))) stop_ = true;
        return connectError;
      }
    }
    // The request goes out once per attempt: only when the first try did not reach the wire.
    if (!tried || error == kNoSocketError) error = link_.Send(text);
  }
  return error;
}

void NetworkPollLoop::AfterSendError(int error) {
  Log(15, error, kTextWinsocketError);
  if (AsksForReconnect(error)) {
    if (!IsKept()) link_.Disconnect();
    if (sent_) Log(15, kErrorReconnect, kTextReconnect);
    if (device_.EstimateQuality(kDeviceHealthIndex) == 3 && error == WSAENOTCONN) {
      bool recover = false;
      switch (device_.XNSRecovery) {
        case 1: recover = true; break;
        case 2: break;
        default: recover = ++failures_ > device_.FailCount; break;
      }
      if (recover) {
        link_.Disconnect();
        failures_ = 0;
        if (ResolveDeviceHost(device_, link_) != 0) stop_ = true;
      }
    }
    sent_ = false;
    connected_ = false;
  }
  device_.lastError = error;
}

void NetworkPollLoop::AfterFailedWait(int attempt) {
  parsed_ = false;
  if (attempt >= 2) giveUp_ = true;
  // The repeat count stays for the remaining attempts: a retry asks the same set-up read or
  // reset again. Dropping it here would send the write instead, with set-up values never read,
  // or send the write a second time after its reset. The end of the item drops it.
}

void NetworkPollLoop::Publish() {
  CTagItem& item = *item_;
  if (item.WritePending() || item.writeTaken != 0 || giveUp_) return;
  // A reply that was not parsed publishes this item's own estimate, not the quality of whatever
  // item the loop published last.
  if (!parsed_) currentQuality_ = device_.EstimateQuality(device_.CurrentTagIndex());
  const int quality = forceQuality_ ? kQualityGood : currentQuality_;
  if (!device_.PublishItem(item, quality)) Log(step_, kErrorTagUpdate, kTextTagUpdate);
}

void NetworkPollLoop::EndOfItem() {
  if (!item_) return;
  if (giveUp_ && lastIndex_ != -1) {
    currentQuality_ = device_.PublishFailedExchange();
    lastIndex_ = -1;
  }
  if (resetWait_) {
    const DWORD wait = item_->deviceType == kResetWaitLongDeviceType ? kResetWaitType31Ms
                                                                     : kResetWaitMs;
    if (WaitStopOrTimer(wait) == WAIT_OBJECT_0) stop_ = true;
    resetWait_ = false;
  }
  const bool stopSet = StopSet();
  const bool hasItems = device_.ItemCount() != 0;
  if (!stopSet && hasItems) {
    repeat_ = parsed_ ? item_->PostProcess(repeat_) : 0;
    const bool writeAndRead = item_->writeTaken != 0 && item_->readable != 0;
    if (item_->suspended != 0 && !writeAndRead && repeat_ == 0 && parsed_) {
      if (ICommCore* core = device_.Core())
        core->SuspendTagUpdates(static_cast<TagHandle>(item_->tagHandle), opc::TRUE);
      Log(step_, kCodeSuspendTag, kTextSuspendTag);
      item_->polled = 1;
    }
  }
  if (stopSet && hasItems) stop_ = true;
}

}  // namespace

int ResolveDeviceHost(CommServer& device, CTcpLink& link) {
  link.hostText = device.Locator;
  if (InetAddr(link.hostText) != kInaddrNone) {
    device.lookupPosted.Reset();
    return 0;
  }
  const std::string name = link.hostText;
  link.ClearLookupAnswer();
  device.lookupHandle = 1;  // being started: an early completion waits for the post
  int result = 0;
  const int startError = link.ResolveHost(name);
  if (startError != 0) {
    device.LogEvent(20, startError, kTextHostLookupFailed, name);
  } else {
    device.lookupHandle = link.lookupHandle;
    device.lookupPosted.Set();
    bool done = false;
    const DWORD timeout = SettingWaitMs(device.HostResolveTimeout);
    for (int wait = 0; wait < 3 && !done; ++wait) {
      const DWORD r = WaitForMultiple({device.StopEvent(), &device.lookupDone}, timeout);
      if (r == WAIT_OBJECT_0) {
        result = 1;
        break;
      }
      if (r != WAIT_OBJECT_0 + 1 || device.lookupHandle.load() != link.lookupHandle) continue;
      done = true;
      const int error = link.LookupError();
      const HostEntry& answer = link.LookupAnswer();
      if (error == 0 && !answer.addresses.empty()) {
        device.resolvedAddress = answer.addresses.front();
        link.hostText = InetNtoa(answer.addresses.front());
      } else {
        // The name stays: the next connect fails and the loop looks it up again.
        device.LogEvent(20, error != 0 ? error : WSANO_DATA, kTextHostLookupFailed, name);
      }
    }
    if (!done) {
      // Also when stopping: a lookup left running would report to a device that may be gone.
      CancelAsyncRequest(link.lookupHandle);
      if (result == 0) device.LogEvent(20, WSAETIMEDOUT, kTextHostLookupFailed, name);
    }
  }
  link.lookupHandle = 0;
  device.lookupHandle = 0;
  device.lookupPosted.Reset();
  return result;
}

int EthernetPollLoop(CommServer* device) {
  if (device == nullptr || device->StopEvent() == nullptr) return 0;
  NetworkPollLoop loop(*device);
  loop.Run();
  return 0;
}

int EthernetThreadProc(CommServer* device) {
  if (device != nullptr) EthernetPollLoop(device);
  return 0;
}

}  // namespace talvern::server
