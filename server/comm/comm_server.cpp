/*
 * Runs one communication device and keeps the core's list of devices. A polling thread repeatedly
 * runs a caller-given loop procedure, which walks the item list through FirstTag/NextTag and asks
 * PollTag whether to poll the item at the cursor. Each exchange result goes into PollHistory
 * rings, from which EstimateQuality derives the OPC quality that PublishItem sends to the core.
 * Edits from other threads are queued by RunBetweenItems and run by the polling thread at the
 * cursor steps, when it holds no item. CommDeviceList replaces its whole vector on each change, so
 * snapshots already handed out never change.
 */
#include "server/comm/comm_server.h"

#include <algorithm>
#include <chrono>

#include "server/config/config_tree.h"

namespace talvern::server {

using namespace platform;

namespace {

// Health 1 is good and 2 is fair on EstimateQuality's device scale; 0 (unknown) and 3 (poor) fail.
bool IsGoodOrFair(int health) { return health == 1 || health == 2; }

}  // namespace

// Both names start as the tree's default host name, so a device left unnamed is keyed by its
// locator.
CommSettings::CommSettings() : Locator(tree::kDefaultLocator), deviceName(tree::kDefaultLocator) {}

// ---------------------------------------------------------------------------------------------
// Life cycle

CommServer::CommServer() = default;

// The settings, slot tables, core pointer, main window and poll history are copied. The stop
// event, thread, items, cursor and locks start empty, as in a new device.
CommServer::CommServer(const CommServer& settingsTemplate)
    : CommSettings(settingsTemplate),
      SlotStore(settingsTemplate),
      core_(settingsTemplate.core_),
      mainWindow_(settingsTemplate.mainWindow_.load()),
      history_(settingsTemplate.history_) {}

CommServer::~CommServer() { Shutdown(); }

void CommServer::Shutdown() {
  // call_once lets the destructor call this again after an explicit Shutdown without stopping or
  // logging twice.
  std::call_once(shutdownOnce_, [this] {
    // A template never started a thread or held kit tags, so it only logs.
    if (!isTemplate_) {
      SetStop();
      // Joined before the tags are removed, so the loop no longer reads an item whose kit tag goes
      // away.
      JoinThread();
      std::vector<TagItemPtr> items;
      {
        std::lock_guard lock(itemsMutex_);
        // The list is swapped out under the lock, and the core is called outside it so that
        // RemoveTag never runs while itemsMutex_ is held.
        items.swap(items_);
      }
      if (core_ != nullptr) {
        for (const auto& item : items) core_->RemoveTag(static_cast<TagHandle>(item->tagHandle));
      }
      cursorItem_.reset();
    }
    LogEvent(102, 0, "Shutdown", "CommServer class");
  });
}

void CommServer::CreateStopEvent() {
  if (!stopEvent_) stopEvent_ = std::make_unique<Event>(true, false);
}

void CommServer::SetStop() {
  if (stopEvent_) stopEvent_->Set();
}

bool CommServer::StopRequested() const { return stopEvent_ && stopEvent_->IsSet(); }

bool CommServer::StartThread(int (*threadProc)(CommServer*), int priority) {
  DWORD error = 0;
  {
    std::lock_guard lock(threadMutex_);
    // A second start is refused, so a device runs at most one thread through this path; restarts
    // go through RestartIfEnded.
    if (threadCreated_ || threadProc == nullptr) return false;
    threadProc_ = threadProc;
    threadPriority_ = priority;
    error = LaunchThreadLocked();
  }
  // Told outside the lock: the log and the kit are no business of the thread's lock.
  if (error != 0) ReportThreadNotStarted(error);
  return error == 0;
}

DWORD CommServer::LaunchThreadLocked() {
  // Cleared for each attempt; the failure paths below set it again while still under threadMutex_.
  cannotPoll_ = false;
  // The stop event is a descriptor too: a thread that could never be stopped is not started.
  if (stopEvent_ && !stopEvent_->IsValid()) {
    cannotPoll_ = true;
    return static_cast<DWORD>(ERROR_TOO_MANY_OPEN_FILES);
  }
  auto thread = std::make_shared<Thread>();
  CommServer* self = this;
  auto* proc = threadProc_;
  // Set before the thread exists, so a RestartIfEnded racing with this start sees the loop as
  // running and does not launch a second one.
  loopRunning_ = true;
  if (!thread->Start([self, proc] { return self->RunPollingLoop(proc); }, true)) {
    loopRunning_ = false;
    // Set under the lock, before anyone is told: an item added meanwhile sees it and is shown
    // not connected as well.
    cannotPoll_ = true;
    const DWORD error = thread->StartError();
    // A failed start that reports no error is still reported, as the out-of-memory number.
    return error != 0 ? error : static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY);
  }
  thread_ = thread;
  threadCreated_ = true;
  // The thread is started suspended, so its priority is in place before its first instruction
  // runs.
  thread->SetPriority(threadPriority_);
  thread->Resume();
  return 0;
}

void CommServer::ReportThreadNotStarted(DWORD error) {
  std::string_view cause;
  // Other error numbers are logged with an empty cause.
  if (error == static_cast<DWORD>(ERROR_TOO_MANY_OPEN_FILES)) cause = "the process has no descriptor left";
  else if (error == static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY)) cause = "the system makes no further thread";
  ReportCannotPoll(kCodeThreadCreation, static_cast<std::int32_t>(error), kTextThreadCreation, cause);
}

void CommServer::ReportCannotPoll(std::int32_t code, std::int32_t error, std::string_view text,
                                  std::string_view extra) {
  lastError = error;
  // Before the items are looked at: one added after the look shows itself not connected.
  cannotPoll_ = true;
  LogEvent(code, error, text, extra);
  MarkAllTagsNotConnected();
}

void CommServer::JoinThread() {
  for (;;) {
    std::shared_ptr<Thread> thread;
    {
      std::lock_guard lock(threadMutex_);
      thread = thread_;
    }
    if (!thread) return;
    // Joined without the lock, so RestartIfEnded, which takes threadMutex_, is not held up while
    // this waits.
    thread->Join(INFINITE);
    // An item may have started a new thread meanwhile: that one is waited for as well.
    std::lock_guard lock(threadMutex_);
    // The same thread pointer means no restart happened during the wait; otherwise the new thread
    // is joined in turn.
    if (thread_ == thread) return;
  }
}

DWORD CommServer::ThreadId() const {
  std::lock_guard lock(threadMutex_);
  return thread_ ? thread_->Id() : 0;
}

int CommServer::RunPollingLoop(int (*threadProc)(CommServer*)) {
  for (;;) {
    // Reset for each run; FirstTag and NextTag set it when they find the list empty.
    sawNoItems_ = false;
    SetLoopActive(true);
    const int result = threadProc(this);
    // Going inactive runs the edits still queued, so a caller of RunBetweenItems is not left
    // waiting after the loop returns.
    SetLoopActive(false);
    std::lock_guard lock(threadMutex_);
    // Checked under threadMutex_, which RestartIfEnded also takes. Either the item added after the
    // empty look is counted here and the loop runs again, or this run ends with endedIdle_ set and
    // AddItem's restart starts it again.
    if (sawNoItems_ && !StopRequested() && ItemCount() != 0) continue;  // one came meanwhile
    loopRunning_ = false;
    // Only a run that ended on an empty list may be restarted for a new item; one ended by stop or
    // error is not.
    endedIdle_ = sawNoItems_;
    return result;
  }
}

bool CommServer::RestartIfEnded() {
  // A device built at run time gets its first item after its thread has found none and ended;
  // without a new start its items would never be polled. One that could not poll tries again, as
  // descriptors may have been given back meanwhile.
  DWORD error = 0;
  {
    std::lock_guard lock(threadMutex_);
    // A device whose thread was never started, is still running, or was told to stop is left
    // alone.
    if (threadProc_ == nullptr || loopRunning_ || StopRequested()) return false;
    if (!endedIdle_ && !cannotPoll_) return false;
    endedIdle_ = false;
    if (thread_) thread_->Join(INFINITE);  // it has ended its loop; only its return is left
    error = LaunchThreadLocked();
  }
  if (error != 0) ReportThreadNotStarted(error);
  // True whenever a launch was tried, even if it failed, because ReportThreadNotStarted has
  // already shown every item, the new one included, as not connected.
  return true;
}

void CommServer::SetLoopActive(bool active) {
  {
    std::lock_guard lock(editMutex_);
    loopActive_ = active;
  }
  // The edits run on the polling thread after the flag is cleared, so a RunBetweenItems call from
  // now on runs its edit directly.
  if (!active) RunPendingEdits();
}

void CommServer::RunPendingEdits() {
  std::lock_guard lock(editMutex_);
  if (edits_.empty()) return;
  while (!edits_.empty()) {
    const auto pending = edits_.front();
    edits_.pop_front();
    (*pending->edit)();
    pending->done = true;
  }
  // One notify wakes every waiter; each one checks its own done flag.
  editDone_.notify_all();
}

bool CommServer::RunBetweenItems(const std::function<void()>& edit, DWORD timeoutMs) {
  std::unique_lock lock(editMutex_);
  // With no loop active, the edit runs here still holding editMutex_. SetLoopActive(true) needs
  // that lock, so the loop cannot start using items during the edit.
  if (!loopActive_) {
    edit();
    return true;
  }
  auto pending = std::make_shared<PendingEdit>();
  // Only a pointer to the caller's function is queued, which is why the entry must leave the queue
  // before this call returns.
  pending->edit = &edit;
  edits_.push_back(pending);
  if (editDone_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return pending->done; }))
    return true;
  // On timeout the entry is removed under the lock, so the loop never calls the caller's function
  // after this returns and false means the edit was not run.
  edits_.erase(std::remove(edits_.begin(), edits_.end(), pending), edits_.end());
  return false;
}

bool CommServer::ReplaceItem(const CTagItem* old, TagItemPtr replacement) {
  std::lock_guard lock(itemsMutex_);
  auto it = std::find_if(items_.begin(), items_.end(), [old](const TagItemPtr& i) { return i.get() == old; });
  if (it == items_.end() || !replacement) return false;
  // The cursor follows the replacement, so PollTag at this position uses the new item.
  if (cursorItem_ == *it) cursorItem_ = replacement;
  *it = std::move(replacement);
  return true;
}

TagItemPtr CommServer::TakeOutItem(const CTagItem* item) {
  std::lock_guard lock(itemsMutex_);
  auto it = std::find_if(items_.begin(), items_.end(), [item](const TagItemPtr& i) { return i.get() == item; });
  if (it == items_.end()) return nullptr;
  const int index = static_cast<int>(it - items_.begin());
  TagItemPtr removed = std::move(*it);
  items_.erase(it);
  // NextTag goes on from cursorIndex_ + 1; -1 makes that the first item.
  if (cursorIndex_ != kCursorNotStarted && index <= cursorIndex_) --cursorIndex_;
  if (cursorItem_ == removed) cursorItem_.reset();
  return removed;
}

// ---------------------------------------------------------------------------------------------
// Items

void CommServer::AddItem(TagItemPtr item) {
  if (!item) return;
  // A second reference, because `item` is moved into the list and may be taken out by another
  // thread before it is published below.
  const TagItemPtr added = item;
  {
    std::lock_guard lock(itemsMutex_);
    items_.push_back(std::move(item));
  }
  // A device that cannot poll shows its new item as it shows the others, not as good.
  if (!RestartIfEnded() && cannotPoll_) PublishItem(*added, NotConnectedQuality());
}

TagItemPtr CommServer::RemoveItemByHandle(TagHandle handle) {
  std::lock_guard lock(itemsMutex_);
  auto it = std::find_if(items_.begin(), items_.end(), [handle](const TagItemPtr& item) {
    return static_cast<TagHandle>(item->tagHandle) == handle;
  });
  if (it == items_.end()) return nullptr;
  TagItemPtr removed = std::move(*it);
  items_.erase(it);
  return removed;
}

std::size_t CommServer::ItemCount() const {
  std::lock_guard lock(itemsMutex_);
  return items_.size();
}

std::vector<TagItemPtr> CommServer::ItemsSnapshot() const {
  std::lock_guard lock(itemsMutex_);
  return items_;
}

TagItemPtr CommServer::FindTagByHandle(TagHandle handle) const {
  std::lock_guard lock(itemsMutex_);
  for (const auto& item : items_) {
    if (static_cast<TagHandle>(item->tagHandle) == handle) return item;
  }
  return nullptr;
}

TagItemPtr CommServer::FirstTag() {
  // The loop holds no item here: the one place where run-time edits may change them.
  RunPendingEdits();
  std::lock_guard lock(itemsMutex_);
  // Read by RunPollingLoop when the procedure returns, to tell an ended-for-want-of-items run from
  // any other.
  sawNoItems_ = items_.empty();
  if (items_.empty()) {
    cursorIndex_ = kCursorNotStarted;
    cursorItem_.reset();
    return nullptr;
  }
  cursorIndex_ = 0;
  cursorItem_ = items_.front();
  return cursorItem_;
}

TagItemPtr CommServer::NextTag() {
  RunPendingEdits();
  std::lock_guard lock(itemsMutex_);
  sawNoItems_ = items_.empty();
  if (items_.empty()) {
    cursorIndex_ = kCursorNotStarted;
    cursorItem_.reset();
    return nullptr;
  }
  // By index, so that items added or removed meanwhile never leave the cursor outside the list.
  const std::size_t next = static_cast<std::size_t>(cursorIndex_) + 1;
  cursorIndex_ = next < items_.size() ? static_cast<int>(next) : 0;
  cursorItem_ = items_[static_cast<std::size_t>(cursorIndex_)];
  return cursorItem_;
}

// ---------------------------------------------------------------------------------------------
// Poll results and quality estimate

void CommServer::RecordPollResult(int result, int itemIndex) {
  // Any nonzero result counts as good.
  const std::uint8_t good = result != 0 ? 1 : 0;
  // Items at index 1000 or above, or negative, feed only the device ring.
  if (itemIndex >= 0 && itemIndex < kMaxRingItems) {
    auto& ring = history_.items[static_cast<std::size_t>(itemIndex)];
    ring.results[static_cast<std::size_t>(ring.position)] = good;
    // An item ring's position is the next slot to write, so after ten results it wraps and counts
    // as filled.
    if (++ring.position == kRingLength) {
      ring.position = 0;
      ring.filled = true;
    }
  }
  // The device ring advances before it writes, so devicePosition names the latest result; starting
  // from -1, the first result lands in slot 0.
  if (++history_.devicePosition == kRingLength) {
    history_.devicePosition = 0;
    history_.deviceFilled = true;
  }
  history_.device[static_cast<std::size_t>(history_.devicePosition)] = good;
  history_.anyResult = true;
}

int CommServer::DeviceHealth() const {
  // Before ten results: the share of good ones among slots 0 to devicePosition-1. Example:
  // devicePosition 4 with 3 good gives 0.75, which is fair (2).
  if (!history_.deviceFilled) {
    const int n = history_.devicePosition;
    if (n <= 0 || !history_.anyResult) return 0;
    int good = 0;
    for (int i = 0; i < n; ++i) good += history_.device[static_cast<std::size_t>(i)];
    const double share = static_cast<double>(good) / n;
    if (share > 0.899) return 1;
    if (share > 0.699) return 2;
    return 3;
  }
  int good = 0;
  for (auto r : history_.device) good += r;
  // With ten results, each good one adds 0.1. Ten good is good (1); eight or nine is fair (2);
  // fewer is poor (3).
  const float share = static_cast<float>(good) * 0.1f;
  if (share > 0.9499f) return 1;
  if (share > 0.799f) return 2;
  return 3;
}

int CommServer::ItemQuality(int index) const {
  const auto& ring = history_.items[static_cast<std::size_t>(index)];
  const int latest = ring.position == 0 ? kRingLength - 1 : ring.position - 1;
  // Before ten results, only the latest one counts: 192 if good, else 64.
  if (!ring.filled) return ring.results[static_cast<std::size_t>(latest)] ? kQualityGood : kQualityUncertain;
  int good = 0;
  // The last three results are walked backwards, wrapping around the ring.
  for (int back = 0; back < 3; ++back) {
    const int slot = (latest - back + kRingLength) % kRingLength;
    good += ring.results[static_cast<std::size_t>(slot)];
  }
  if (good == 3) return kQualityGood;
  // Mixed results among the last three stay 192 and none good gives 88. A poor device health turns
  // either one to 0.
  int quality = good == 0 ? kQualityUncertainSubNormal : kQualityGood;
  if (DeviceHealth() == 3) quality = kQualityBad;
  return quality;
}

int CommServer::EstimateQuality(int index, bool adjust) const {
  const int health = DeviceHealth();
  // Device health is reported only once the device ring is full; before that it is 0.
  if (index == kDeviceHealthIndex) return history_.deviceFilled ? health : 0;
  if (index >= 9000 && index <= kLatestDeviceResultIndex) {
    // From 9000 up to 9997 the answer is always 1.
    if (index != kLatestDeviceResultIndex) return 1;
    const bool latestGood = history_.anyResult &&
        history_.device[static_cast<std::size_t>(history_.devicePosition)] != 0;
    return latestGood ? 1 : 3;
  }
  if (index < 0 || index >= kMaxRingItems) return kQualityUncertain;

  int quality = ItemQuality(index);
  if (adjust) {
    // A healthy device marks these qualities by adding 65536. Example: 64 becomes 65600, which
    // still publishes as 64 but no longer equals 64 in PollTag's tests.
    if ((quality == 0 || quality == 8 || quality == 20 || quality == 64) && health == 1) {
      quality += kQualityHealthyDeviceMarker;
    } else if (quality == kQualityUncertainSubNormal || quality == kQualityGood) {
      // A fair device lowers 192 to 88, and a poor one lowers both 192 and 88 to 0.
      if (health == 2) quality = kQualityUncertainSubNormal;
      else if (health == 3) quality = kQualityBad;
    }
  }
  return quality;
}

int CommServer::PollTag() {
  const TagItemPtr item = cursorItem_;
  if (!item) return 0;
  const int index = cursorIndex_;
  // With no write waiting, the first item and any item not yet polled are polled at once.
  if (!item->WritePending() && (index == 0 || item->polled == 0)) return 0;

  item->polled = 1;
  int answer = 3;
  int quality = EstimateQuality(index, true);
  if (item->flagM == 0) {
    // Bit 16 is set in 88 and 20, so those and 0 depend on the device's latest result: 0 to poll
    // if it was good, else 3.
    if ((quality & 16) != 0 || quality == 0)
      answer = IsGoodOrFair(EstimateQuality(kLatestDeviceResultIndex)) ? 0 : 3;
    if (quality == 12 || quality == 8 || quality == 64 || quality == 0) {
      // These qualities are polled at once while the device health is good or fair; otherwise the
      // item is skipped and its quality is published.
      if (IsGoodOrFair(EstimateQuality(kDeviceHealthIndex))) return 0;
      answer = 3;
    } else if (answer != 3) {
      return 0;
    }
  } else {
    const int latest = EstimateQuality(kLatestDeviceResultIndex);
    // An uncertain item on a device whose latest result was good is counted as good, so its ring
    // gains a good result without an exchange.
    if (quality == kQualityUncertain) {
      if (IsGoodOrFair(latest)) {
        RecordPollResult(1, index);
        quality = kQualityGood;
      }
    } else {
      quality = (IsGoodOrFair(latest) || quality != kQualityGood) ? kQualityGood : kQualityBad;
    }
    if (EstimateQuality(kLatestDeviceResultIndex) == 3) quality = kQualityBad;
    answer = 3;
  }

  if (ForceQuality != 0) quality = kQualityGood;
  // An item with a write pending or taken is not published here, so its written value is not
  // overwritten by the estimate.
  if (!item->WritePending() && item->writeTaken == 0) PublishItem(*item, quality);
  return answer;
}

int CommServer::PublishFailedExchange() {
  const TagItemPtr item = cursorItem_;
  if (!item) return kQualityBad;
  const int index = cursorIndex_;
  RecordPollResult(0, index);
  // Estimated without adjustment, so the returned value is one of the plain quality words.
  int quality = EstimateQuality(index);
  if (quality == kQualityBad && item->badValue != kLimitNotSet)
    item->SetValueNumber(item->badValue * 0.001);
  if (ForceQuality != 0) quality = kQualityGood;
  PublishItem(*item, quality);
  // The item's slots get the same quality that was published, the forced 192 included.
  item->StoreSlotQuality(quality);
  return quality;
}

BOOL CommServer::PublishItem(const CTagItem& item, int quality) {
  if (core_ == nullptr) return opc::FALSE;
  return core_->UpdateTag(static_cast<TagHandle>(item.tagHandle), item.Value(),
                          static_cast<unsigned short>(quality & 0xFFFF));
}

void CommServer::MarkAllTagsOutOfService() {
  // Walks a snapshot, so the core is called without itemsMutex_ held.
  for (const auto& item : ItemsSnapshot()) PublishItem(*item, kQualityOutOfService);
}

int CommServer::NotConnectedQuality() const { return ForceQuality != 0 ? kQualityGood : kQualityNotConnected; }

void CommServer::MarkAllTagsNotConnected() {
  const int quality = NotConnectedQuality();
  for (const auto& item : ItemsSnapshot()) PublishItem(*item, quality);
}

// ---------------------------------------------------------------------------------------------
// Messages

void CommServer::LogEvent(std::int32_t code, std::int32_t error, std::string_view text,
                          std::string_view extra) const {
  // With no core attached, the event is dropped.
  if (core_ != nullptr) core_->LogDeviceEvent(deviceName, code, error, text, extra);
}

void CommServer::SendUserAlarm(const CTagItem& item, std::string_view text, DWORD severity) const {
  if (core_ == nullptr) return;
  std::string message(text);
  message += ' ';
  message += item.name;
  // The message is the text, one blank and the item's name, for example "Write failed TANK1.LEVEL"
  // (names here are only illustrative).
  core_->UserAEMessage(message.c_str(), severity);
}

std::string_view CommServer::DeviceErrorText(int number, int& mode, int& alarm) {
  // mode and alarm are written only by some numbers. Example: 56 sets neither and 39 sets only
  // mode, so the caller's values stand otherwise.
  switch (number) {
    case 39: mode = 2; return "Write value overflow --39";
    case 42: alarm = 1; return "Unknown device error response";
    case 43: alarm = 1; return "Device indicates bad command";
    case 46: alarm = 1; return "Device indicates bad data format";
    case 48: alarm = 1; return "Device indicates checksum error";
    case 50: alarm = 1; return "Device indicates parity error";
    case 52: mode = 0; return {};
    case 54: mode = 0; alarm = 1; return {};
    case 56: return "Device indicates address error";
    case 57: alarm = 1; return "XNS Timeout occurred";
    case 58: mode = 2; return "Reading With No Decimal Point";
    default: mode = 2; return "Non-specific response error";
  }
}

std::string_view CommServer::WriteErrorText(int number) {
  switch (number) {
    case 37: return "Bad User Input Value --37";
    case 38: return {};
    case 39: return "Write value overflow --39";
    case 40: return "Write value overflow --40";
    case 41: return "Write value out of range --41";
    case 42: return "Write value underflow --42";
    default: return "Unknown write value error";
  }
}

void CommServer::ReportWriteValueError(const CTagItem& item, int number) const {
  (void)item;  // the message names no item
  const std::string_view text = WriteErrorText(number);
  // Number 38 has no text, so it sends nothing.
  if (text.empty() || core_ == nullptr) return;
  core_->UserAEMessage(std::string(text).c_str(), 1);
}

// ---------------------------------------------------------------------------------------------
// Host lookup completion

void CommServer::OnHostResolved(std::uintptr_t handle, std::size_t, int) {
  // Only the device whose lookup this is takes part. The others return at once instead of each
  // holding the user-interface thread for half a second. A handle of 1 is a lookup still being
  // started: its completion may overtake the polling thread storing the handle.
  const std::uintptr_t mine = lookupHandle.load();
  // Handle 1 marks a lookup whose handle was not yet stored when its completion arrived.
  if (mine != handle && mine != 1) return;
  if (mine == 1) {
    DWORD result;
    // The wait ends on the posted event, the stop event or after 500 ms. Only WAIT_OBJECT_0, the
    // posted event at index 0, counts as the handle having been stored in time.
    if (stopEvent_) result = WaitForMultiple({&lookupPosted, stopEvent_.get()}, 500);
    else result = WaitForMultiple({&lookupPosted}, 500);
    if (result != WAIT_OBJECT_0) LogEvent(20, 99, "Extract Host used old value of Async Handle");
  }
  lookupPosted.Reset();
  // The handle is compared again after the wait, so a lookup that turned out to be another
  // device's sets nothing here.
  if (lookupHandle.load() == handle) lookupDone.Set();
}

// ---------------------------------------------------------------------------------------------
// Device list

CommDeviceList::Snapshot CommDeviceList::Get() const {
  std::lock_guard lock(mutex_);
  // The snapshot shares the current vector, so later writers replace list_ without changing what
  // the caller walks.
  return Snapshot(list_);
}

void CommDeviceList::Append(CommServerPtr device) {
  std::lock_guard lock(mutex_);
  // Each writer copies the vector and swaps in the copy, so snapshots already handed out keep the
  // old one.
  auto next = std::make_shared<Snapshot::Devices>(*list_);
  next->push_back(std::move(device));
  list_ = std::move(next);
}

CommServerPtr CommDeviceList::AppendUnlessNamed(CommServerPtr device) {
  std::lock_guard lock(mutex_);
  for (const CommServerPtr& d : *list_) {
    // A name match in any case returns the device already listed, and the list is left unchanged.
    if (tree::EqualsNoCase(d->deviceName, device->deviceName)) return d;
  }
  auto next = std::make_shared<Snapshot::Devices>(*list_);
  next->push_back(std::move(device));
  list_ = std::move(next);
  return nullptr;
}

CommServerPtr CommDeviceList::Remove(const CommServer* device) {
  std::lock_guard lock(mutex_);
  auto next = std::make_shared<Snapshot::Devices>(*list_);
  auto it = std::find_if(next->begin(), next->end(),
                         [device](const CommServerPtr& d) { return d.get() == device; });
  // When the device is absent, list_ is left as it stands and the copy is dropped.
  if (it == next->end()) return nullptr;
  CommServerPtr removed = std::move(*it);
  next->erase(it);
  list_ = std::move(next);
  return removed;
}

std::vector<CommServerPtr> CommDeviceList::TakeAll() {
  std::lock_guard lock(mutex_);
  std::vector<CommServerPtr> all(*list_);
  // A fresh empty vector, so snapshots already taken still show every device.
  list_ = std::make_shared<const Snapshot::Devices>();
  return all;
}

}  // namespace talvern::server
