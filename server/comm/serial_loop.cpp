#include "server/comm/serial_loop.h"

#include <string>

#include "platform/sync/event.h"
#include "platform/sync/waitable.h"
#include "server/comm/polling_threads.h"

namespace talvern::server {

using platform::DWORD;
using platform::IoStatus;

namespace {

constexpr int kNoItemsWaitMs = 1000;
constexpr int kLongIntervalMs = 1000;  // above this every exchange is preceded by the interval
constexpr DWORD kShortIntervalMs = 10;
constexpr int kAttempts = 3;
constexpr unsigned kGoodReplyWrap = 1'000'000;
constexpr std::int32_t kNoTagsError = 0x4000;
constexpr std::int32_t kTagUpdateError = 0x4002;
constexpr std::int32_t kShortWriteError = 0x4007;
constexpr std::int32_t kSerialWaitError = 0x4008;
constexpr std::int32_t kDeviceErrorBase = 0x4100;
constexpr std::int32_t kSuspendCode = -11;
constexpr std::int32_t kRequestCode = -10;
constexpr int kGoodReplyCountCode = 52;
// An item answered without asking the instrument, followed by the reset wait.
constexpr int kFixedReplyCode = 56;
constexpr int kFixedReplyType = 22;
constexpr char kFixedReply[] = "002.00";
constexpr int kMinOpenRetryMs = 1000;

enum class Step { kGo, kSkip, kStop };

bool AnswersItself(const CTagItem& item) {
  return item.responseCode == kFixedReplyCode && item.deviceType == kFixedReplyType;
}

class SerialPoller {
 public:
  SerialPoller(CommServer& device, platform::Event& stop, platform::Event& timer)
      : device_(device),
        stop_(stop),
        timer_(timer),
        forceQuality_(device.ForceQuality != 0),
        link_(SerialLinkSettingsOf(device), &stop,
              [&device](std::int32_t code, std::int32_t error, std::string_view text) {
                device.LogEvent(code, error, text);
              }) {}

  void Run();

 private:
  bool OpenPort();
  Step ChooseItem();
  void PollItem(Step step);
  // One exchange; true when a reply was parsed without a device error.
  bool Exchange(int attempt);
  void AfterFailure(int attempt);
  void Publish(int stepCode);
  void EndItem(int stepCode);
  bool Pause(DWORD ms) { return platform::WaitOrStop(stop_, ms); }

  CommServer& device_;
  platform::Event& stop_;
  platform::Event& timer_;
  const bool forceQuality_;
  SerialLink link_;

  TagItemPtr item_;
  int repeat_ = 0;
  int lastIndex_ = -1;
  bool intervalDone_ = false;
  bool exchangedThisCycle_ = false;
  bool giveUp_ = false;
  bool parsed_ = false;
  bool resetWait_ = false;
  bool stopFlag_ = false;
  int currentQuality_ = kQualityUncertain;
  unsigned goodReplies_ = 0;
  int stepCode_ = 6;
};

// A port that cannot be opened or set up leaves its items bad, not uncertain, and is tried again
// every ReadInterval (at most once a second) until it opens or the device stops.
bool SerialPoller::OpenPort() {
  bool shownBad = false;
  while (link_.Open() != 0) {
    if (!shownBad) {
      device_.MarkAllTagsNotConnected();
      shownBad = true;
    }
    // Not faster than once a second, even without a read interval: a missing port is no reason
    // to take a whole processor.
    if (Pause(static_cast<DWORD>(std::max(device_.ReadInterval, kMinOpenRetryMs)))) return false;
  }
  return true;
}

Step SerialPoller::ChooseItem() {
  stepCode_ = 6;
  if (repeat_ != 0) {
    --repeat_;
    return Pause(SettingWaitMs(device_.repeatPause)) ? Step::kStop : Step::kGo;
  }
  item_ = device_.NextTag();
  if (!item_) return Step::kStop;  // the caller saw items; none now means the list was emptied
  stepCode_ = 7;
  repeat_ = item_->PrepareRead();
  if (device_.PollTag() == 3) return Step::kSkip;

  // A cycle that asked the instruments nothing still waits its interval: a device of derived
  // items only must not spin.
  if (device_.CurrentTagIndex() == 0) {
    if (!exchangedThisCycle_) intervalDone_ = false;
    exchangedThisCycle_ = false;
  }
  DWORD wait = SettingWaitMs(device_.ReadInterval);
  if (!intervalDone_ && device_.ReadInterval > kLongIntervalMs) {
    if (Pause(wait)) return Step::kStop;
    wait = kShortIntervalMs;
  }
  if (intervalDone_ || device_.CurrentTagIndex() != 0) return Step::kGo;
  const DWORD waited = platform::WaitForMultiple({&stop_, &timer_}, wait);
  intervalDone_ = true;
  if (waited == platform::WAIT_OBJECT_0) return Step::kStop;
  if (waited == platform::WAIT_FAILED) {
    device_.lastError = static_cast<int>(platform::LastWaitError());
    return Step::kSkip;
  }
  return Step::kGo;
}

void SerialPoller::Run() {
  if (!OpenPort()) return;
  // A failed exchange marks the slot of the item's own last reading, never another item's: until
  // an item has been read it has no slot to mark.
  for (const TagItemPtr& item : device_.ItemsSnapshot()) item->resultSlot = -1;
  lastIndex_ = -1;
  repeat_ = 0;
  intervalDone_ = false;
  device_.FirstTag();
  while (!stopFlag_) {
    if (repeat_ == 0 && device_.ItemCount() == 0) {
      device_.LogEvent(6, kNoTagsError, "No Tags in Queue");
      platform::WaitForMultiple({&stop_, &timer_}, kNoItemsWaitMs);
      return;
    }
    PollItem(ChooseItem());
  }
}

void SerialPoller::PollItem(Step step) {
  giveUp_ = false;
  parsed_ = false;
  if (step == Step::kStop) stopFlag_ = true;
  if (step == Step::kStop || !item_) return EndItem(stepCode_);

  CTagItem& item = *item_;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    parsed_ = false;
    bool exchange = step == Step::kGo;
    if (const int writeError = item.PrepareWrite()) {
      device_.ReportWriteValueError(item, writeError);
      exchange = false;
    }
    if (item.DeriveValue() != 0) {
      if (item.responseCode == kGoodReplyCountCode) item.SetValueNumber(static_cast<double>(goodReplies_));
      lastIndex_ = -1;
      if (stop_.IsSet()) {
        stopFlag_ = true;
      } else {
        currentQuality_ = forceQuality_ ? kQualityGood : item.derivedQuality;
        device_.PublishItem(item, currentQuality_);
      }
      break;
    }
    if (!exchange) break;

    if (!Exchange(attempt)) AfterFailure(attempt);
    Publish(stepCode_);
    if (parsed_ || stopFlag_) break;
  }
  EndItem(stepCode_);
}

bool SerialPoller::Exchange(int attempt) {
  CTagItem& item = *item_;
  intervalDone_ = false;
  exchangedThisCycle_ = true;
  stepCode_ = 8;
  const std::string text = repeat_ != 0 ? item.auxRequest : item.request;
  device_.LogEvent(kRequestCode, 0, text);
  // The previous exchange got no parsed reply.
  if (lastIndex_ >= 0) device_.RecordPollResult(0, lastIndex_);

  const int writeError = link_.Send(text);
  lastIndex_ = device_.CurrentTagIndex();
  if (writeError != 0) {
    device_.lastError = static_cast<int>(link_.ReportCommErrors());
    // A write that fails at once (a hung-up line) waits the reply time as a failed read does,
    // rather than failing again thousands of times a second.
    if (Pause(SettingWaitMs(device_.ResponseWaitTime))) stopFlag_ = true;
    return false;
  }
  const platform::IoResult& written = link_.LastWrite();
  if (written.status == IoStatus::kCompleted && written.bytes < text.size())
    device_.LogEvent(8, kShortWriteError, "Error in Serial Comm.");
  if (text.find("Z0") != std::string::npos) resetWait_ = true;

  std::string reply;
  if (AnswersItself(item)) {
    reply = kFixedReply;
    resetWait_ = true;
  } else {
    if (written.status == IoStatus::kStopped) {
      stopFlag_ = true;  // no further attempts once the stop event has cut the write short
      return false;
    }
    if (written.status == IoStatus::kWaitExpired)
      device_.LogEvent(8, kSerialWaitError, "Error in Sending Data via Serial Comm.");

    const ReplyOutcome outcome = link_.WaitForReply(stop_, SettingWaitMs(device_.ResponseWaitTime));
    if (outcome.result == kReplyTimedOut && outcome.error != 0) {
      // The read itself failed (a hung-up line): the system's words for it.
      if (const std::string message = SystemErrorText(static_cast<std::uint32_t>(outcome.error)); !message.empty())
        device_.LogEvent(8, 0, message);
    }
    if (outcome.result != kReplyReceived && outcome.result != kReplyStopped) {
      device_.LogEvent(8, kSerialWaitError, "Error during Wait to receive data via Serial Comm.");
      device_.LogEvent(8, outcome.error != 0 ? outcome.error : 996, "Error during Wait to get data via Serial Comm.");
    }
    switch (outcome.result) {
      case kReplyReceived: reply = outcome.reply; break;
      case kReplyOtherEvents:
      case kReplyTimedOut:
        link_.ReportCommErrors();
        if (!forceQuality_) {
          currentQuality_ = device_.EstimateQuality(device_.CurrentTagIndex());
          device_.PublishItem(item, currentQuality_);
        }
        device_.lastError = outcome.error;
        return false;
      case kReplyStopped: stopFlag_ = true; return false;
      case kReplyWaitFailed: device_.lastError = outcome.error; return false;
      default: return false;
    }
  }

  stepCode_ = 10;
  const int bytes = static_cast<int>(reply.size());
  if (const std::size_t end = reply.find('\r'); end != std::string::npos) reply.resize(end);
  const int error = item.ParseReply(reply, bytes);
  parsed_ = true;
  if (error != 0) {
    int mode = attempt;
    int alarm = 0;
    const std::string_view message = CommServer::DeviceErrorText(error, mode, alarm);
    if (mode != 0) device_.SendUserAlarm(item, message, 1);
    device_.LogEvent(10, kDeviceErrorBase + error, "Device generated an error", item.name);
    giveUp_ = true;
    parsed_ = false;
    return true;  // an answer, though not a reading: no failure handling
  }
  lastIndex_ = -1;
  if (++goodReplies_ > kGoodReplyWrap) goodReplies_ = 0;
  const int index = device_.CurrentTagIndex();
  device_.RecordPollResult(1, index);
  currentQuality_ = device_.EstimateQuality(index);
  item.StoreSlotQuality(currentQuality_);
  // A good reply after an error in this item's attempts is the item's result.
  giveUp_ = false;
  return true;
}

void SerialPoller::AfterFailure(int attempt) {
  parsed_ = false;
  if (attempt >= 2) giveUp_ = true;
  // The repeat count stays, so a retry sends the same set-up read or reset again rather than the
  // write; the end of the item drops it.
}

void SerialPoller::Publish(int stepCode) {
  const CTagItem& item = *item_;
  if (item.WritePending() || item.writeTaken || giveUp_) return;
  // An attempt without a parsed reply publishes this item's own estimate, not the quality of
  // whatever item the loop published last.
  if (!parsed_) currentQuality_ = device_.EstimateQuality(device_.CurrentTagIndex());
  if (!device_.PublishItem(item, forceQuality_ ? kQualityGood : currentQuality_))
    device_.LogEvent(stepCode, kTagUpdateError, "Error in Tag Update");
}

void SerialPoller::EndItem(int stepCode) {
  if (giveUp_ && lastIndex_ != -1) {
    currentQuality_ = device_.PublishFailedExchange();
    lastIndex_ = -1;
  }
  if (resetWait_) {
    resetWait_ = false;
    if (Pause(kResetWaitMs)) stopFlag_ = true;
  }
  const bool stopping = stop_.IsSet();
  if (!stopping && item_ && device_.ItemCount() > 0) {
    repeat_ = parsed_ ? item_->PostProcess(repeat_) : 0;
    CTagItem& item = *item_;
    // An on-call item goes back to sleep after the reading a client asked for.
    if (item.suspended && !item.polled && !item.writeTaken && repeat_ == 0 && parsed_) {
      if (ICommCore* core = device_.Core()) core->SuspendTagUpdates(static_cast<TagHandle>(item.tagHandle), 1);
      device_.LogEvent(stepCode, kSuspendCode, "suspend a tag's updates");
      item.polled = 1;
    }
  }
  if (stopping) stopFlag_ = true;
}

}  // namespace

SerialLinkSettings SerialLinkSettingsOf(const CommSettings& device) {
  SerialLinkSettings s;
  s.portName = device.deviceName;
  s.serial = device.Serial;
  s.rs485 = device.rs485 != 0;
  s.responseWaitTime = device.ResponseWaitTime;
  s.readIntTO = device.ReadIntTO;
  s.readTOConst = device.ReadTOConst;
  s.readTOFactor = device.ReadTOFactor;
  s.writeTOConst = device.WriteTOConst;
  s.writeTOFactor = device.WriteTOFactor;
  s.bufSize = device.BufSize;
  return s;
}

void SerialPollLoop(CommServer& device) {
  device.threadStarted = 1;
  platform::Event* stop = device.StopEvent();
  if (stop == nullptr) return;  // a device the core never listed cannot be stopped: do not start
  platform::Event timer(false, false);
  if (!timer.IsValid()) {
    // Out of descriptors: the items show a lost connection rather than their last reading.
    device.ReportCannotPoll(2, static_cast<int>(platform::ERROR_TOO_MANY_OPEN_FILES),
                            "Error during creation of timer");
    return;
  }
  {
    SerialPoller poller(device, *stop, timer);
    poller.Run();
  }  // the port is closed and its settings put back here
  device.MarkAllTagsOutOfService();
}

int SerialThreadProc(CommServer* device) {
  if (device != nullptr) SerialPollLoop(*device);
  return 0;
}

}  // namespace talvern::server
