#pragma once
// One configured communication device (a PC serial port or a TCP endpoint): its settings, its items,
// its polling thread and events, the history of poll results from which item qualities are
// estimated, and the shared slot tables its items read each other's data through.
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "kits/opcserver/opc_types.h"
#include "platform/sync/event.h"
#include "platform/sync/thread.h"
#include "server/protocol/tag_item.h"

namespace talvern::server {

using opc::BOOL;
using opc::DWORD;
using opc::TagHandle;

class ICoreHost;

// What a communication device and the configuration loader need of the server core: the kit's tag
// and event functions and the log. COPCServerCore implements it; tests use a fake. Every function
// may be called from any thread.
class ICommCore {
 public:
  virtual ~ICommCore() = default;
  virtual TagHandle CreateTag(const char* name, const VARIANT& value, unsigned short quality,
                              BOOL writable) = 0;
  virtual BOOL RemoveTag(TagHandle tag) = 0;
  virtual BOOL UpdateTag(TagHandle tag, const VARIANT& value, unsigned short quality) = 0;
  virtual BOOL SuspendTagUpdates(TagHandle tag, BOOL suspend) = 0;
  virtual BOOL SetItemLevelAlarm(TagHandle tag, int level, float limit, DWORD severity,
                                 BOOL enabled) = 0;
  virtual BOOL UserAEMessage(const char* text, DWORD severity) = 0;
  virtual void LogMessage(std::string_view text) = 0;
  virtual void LogDeviceEvent(std::string_view deviceName, std::int32_t code, std::int32_t error,
                              std::string_view text, std::string_view extra) = 0;
  // Set once the configuration has been loaded; a network loop waits for it (at most 5000 ms) at start.
  virtual platform::Waitable& ConfigLoadedEvent() = 0;
};

// OPC quality words the devices publish.
inline constexpr int kQualityGood = 192;
inline constexpr int kQualityUncertainSubNormal = 88;
inline constexpr int kQualityUncertain = 64;
inline constexpr int kQualityBad = 0;
inline constexpr int kQualityOutOfService = 28;
// A device that cannot reach its instruments: a port that does not open, a thread that cannot run.
inline constexpr int kQualityNotConnected = 8;
// Added by EstimateQuality(adjust) to steer PollTag; publication uses the low 16 bits.
inline constexpr int kQualityHealthyDeviceMarker = 65536;

// EstimateQuality's device figures.
inline constexpr int kLatestDeviceResultIndex = 9998;  // 3 when the device's latest result was bad, else 1
inline constexpr int kDeviceHealthIndex = 9999;        // 0 unknown, 1 good, 2 fair, 3 poor
inline constexpr int kMaxRingItems = 1000;             // items from this index on keep no history
inline constexpr int kRingLength = 10;
inline constexpr int kCursorNotStarted = 200000;
inline constexpr int kUnexpectedWaitResult = 0x5050;
inline constexpr int kRepeatPauseMs = 50;

// Logged when a device's polling thread cannot start; the error is the Win32 number of the cause
// and the extra text says it in words.
inline constexpr std::int32_t kCodeThreadCreation = 1;
inline constexpr char kTextThreadCreation[] = "Error during creation of polling thread";

// Settings of one device as the configuration tree gives them (defaults of a new device). Plain
// values: the loader's template and the automation object copy them.
struct CommSettings {
  std::int32_t CommDevice = 4;        // kind: 3 PC serial port, anything else a TCP endpoint
  std::string Locator;                // host name or dotted IPv4 address
  std::string deviceName;             // the communication-device key name ("COM2", "10_0_0_5")
  std::int32_t PortNumber = 1000;
  std::string Serial;                 // at most 30 characters
  std::int32_t rs485 = 0;
  std::int32_t ReadInterval = 2500;
  std::int32_t ResponseWaitTime = 1000;
  std::int32_t InitializeWaitTime = 1000;
  std::int32_t HostResolveTimeout = 10000;
  std::int32_t repeatPause = kRepeatPauseMs;
  std::int32_t ReadIntTO = 50;
  std::int32_t ReadTOConst = 10;
  std::int32_t ReadTOFactor = 40;
  std::int32_t WriteTOConst = 0;
  std::int32_t WriteTOFactor = 0;
  std::int32_t BufSize = 25;
  std::int32_t ForceProtocolIndex = -1;
  std::int32_t ForceQuality = 0;
  std::int32_t DisableComm = 0;
  std::int32_t XNSRecovery = 0;
  std::int32_t FailCount = 3;
  std::int32_t DeferCount = 0;
  std::int32_t AccessMode = 0;
  std::int32_t AccessTimeMinimal = -1;
  std::int32_t keepConnection = 0;
  std::int32_t continuousCount = 0;
  // Next free index of the shared slot tables for the loader's slot blocks (-100 once used up).
  std::int32_t NextDeviceSlot = 0;
  // The automation object's DeviceReserved: carried with the settings, used by nothing.
  std::int32_t reserved = 0;

  CommSettings();  // Locator and deviceName take the default host name
};

// A device's poll-result history. Used by the device's polling thread only.
struct PollHistory {
  struct Ring {
    std::array<std::uint8_t, kRingLength> results{};
    int position = 0;  // next write
    bool filled = false;
  };
  std::array<Ring, kMaxRingItems> items{};
  std::array<std::uint8_t, kRingLength> device{};
  int devicePosition = -1;  // the first result goes to slot 0
  bool deviceFilled = false;
  bool anyResult = false;
};

using TagItemPtr = std::shared_ptr<CTagItem>;

class CommServer : public CommSettings, public SlotStore {
 public:
  CommServer();
  // The loader's copy of its settings template: settings and tables copied; events, thread and
  // items are the new device's own.
  explicit CommServer(const CommServer& settingsTemplate);
  CommServer& operator=(const CommServer&) = delete;
  // Stops and joins the thread, removes the kit tags, logs "Shutdown" (a template only logs).
  virtual ~CommServer();

  // Stops the thread (stop event, join), removes the kit tags of the items, empties the list and
  // logs "Shutdown". Runs once; the destructor calls it when nobody did. A template only logs.
  void Shutdown();

  // --- wiring (loader and core, before the thread starts) ---
  void SetCore(ICommCore* core) { core_ = core; }
  ICommCore* Core() const { return core_; }
  void SetMainWindow(ICoreHost* host) { mainWindow_.store(host); }
  // Where a host-lookup completion is posted (the app shell's main window); may be null.
  ICoreHost* MainWindow() const { return mainWindow_.load(); }
  void SetTemplateFlag(bool on) { isTemplate_ = on; }
  bool IsTemplate() const { return isTemplate_; }
  // Manual-reset, unsignalled; made when the device joins the core's list.
  void CreateStopEvent();
  platform::Event* StopEvent() const { return stopEvent_.get(); }
  void SetStop();
  bool StopRequested() const;

  // --- thread (core) ---
  // Starts fn(this) suspended, raises it to `priority`, resumes it. False when it cannot start:
  // then the device cannot poll (ReportCannotPoll), and the next item added tries again.
  bool StartThread(int (*threadProc)(CommServer*), int priority);
  bool ThreadStarted() const { return threadCreated_; }
  // Waits until the polling thread has ended (no-op without one).
  void JoinThread();
  DWORD ThreadId() const;

  // --- items. One lock (itemsMutex_) guards the list; items are shared so that a removed item
  // stays valid for a thread that still holds it. ---
  // Appends an item (any thread). A started polling thread that ended for want of items is
  // started again.
  void AddItem(TagItemPtr item);
  // Removes the item with this tag handle from the list (its kit tag is the caller's); null if none.
  TagItemPtr RemoveItemByHandle(TagHandle handle);
  std::size_t ItemCount() const;
  std::vector<TagItemPtr> ItemsSnapshot() const;
  TagItemPtr FindTagByHandle(TagHandle handle) const;

  // --- run-time edits of items and settings (the automation object) ---
  // Runs `edit` where no polling thread uses an item or a setting of this device: on the device's
  // polling thread between two items, or on the caller's thread when no loop runs. Waits for it;
  // false when the loop took no break within timeoutMs (the edit is then not run).
  bool RunBetweenItems(const std::function<void()>& edit, DWORD timeoutMs);
  // Inside an edit only: puts `replacement` where `old` stands in the list.
  bool ReplaceItem(const CTagItem* old, TagItemPtr replacement);
  // Inside an edit only: takes the item out of the list, keeping the cursor on the item that
  // would have come next. Its kit tag is the caller's.
  TagItemPtr TakeOutItem(const CTagItem* item);

  // --- cursor (polling thread only) ---
  TagItemPtr FirstTag();
  TagItemPtr NextTag();
  TagItemPtr CurrentTag() const { return cursorItem_; }
  int CurrentTagIndex() const { return cursorIndex_; }

  // --- quality estimate (polling thread only) ---
  void RecordPollResult(int result, int itemIndex);
  int EstimateQuality(int index, bool adjust = false) const;
  // Pre-check of the item at the cursor: 0 poll it now, 3 skip it this cycle.
  int PollTag();
  // A given-up exchange of the item at the cursor: records a bad result, publishes the bad-reading
  // value when the estimate is 0, hands the quality to the item's slots. Returns the quality published.
  int PublishFailedExchange();
  // UpdateTag with the item's current value and the low 16 bits of the quality.
  BOOL PublishItem(const CTagItem& item, int quality);
  // Publishes every item's value with quality 28, in list order. Called when the thread ends.
  void MarkAllTagsOutOfService();
  // Publishes every item's value as a lost connection does: 8, not connected (192 with ForceQuality).
  void MarkAllTagsNotConnected();

  // The device cannot poll: its thread cannot start, or its loop cannot set itself up. Logs why
  // and shows every item as not connected, so that none keeps its last reading as good; an item
  // added later is shown so too, and starts the thread again. Any thread.
  void ReportCannotPoll(std::int32_t code, std::int32_t error, std::string_view text,
                        std::string_view extra = {});
  bool CannotPoll() const { return cannotPoll_.load(); }

  // --- messages ---
  void LogEvent(std::int32_t code, std::int32_t error, std::string_view text,
                std::string_view extra = {}) const;
  // "%s %s": the text, a blank and the item's full name, as an Alarms & Events message.
  void SendUserAlarm(const CTagItem& item, std::string_view text, DWORD severity) const;
  // Message text of a device error number ("" for the numbers without one); may set mode and alarm.
  static std::string_view DeviceErrorText(int number, int& mode, int& alarm);
  static std::string_view WriteErrorText(int number);  // "" for 38
  void ReportWriteValueError(const CTagItem& item, int number) const;

  // --- run-time state shared with the loops ---
  std::atomic<int> lastError{0};      // written by the polling thread, read by anyone
  std::atomic<int> threadStarted{0};  // set by the loop when it starts
  // Host-lookup handshake (network loop and the UI thread).
  platform::Event lookupPosted{false, false};
  platform::Event lookupDone{false, false};
  std::atomic<std::uintptr_t> lookupHandle{0};
  std::atomic<std::uint32_t> resolvedAddress{0};  // network byte order

  // User-interface thread: a host lookup completed (waits up to 500 ms for the lookup-posted event,
  // then sets the lookup-done event when the handle is this device's lookup).
  void OnHostResolved(std::uintptr_t handle, std::size_t bufferLength = 0, int error = 0);

  PollHistory& History() { return history_; }
  const PollHistory& History() const { return history_; }

 private:
  int DeviceHealth() const;
  int NotConnectedQuality() const;
  int ItemQuality(int index) const;
  // The thread's body: the polling loop, run again when it ended for want of items and an item
  // came meanwhile.
  int RunPollingLoop(int (*threadProc)(CommServer*));
  // 0, or the Win32 number of why the thread could not start.
  DWORD LaunchThreadLocked();
  // Starts the thread again when it ended for want of items or could not poll; true when it tried.
  bool RestartIfEnded();
  void ReportThreadNotStarted(DWORD error);
  void SetLoopActive(bool active);
  void RunPendingEdits();

  ICommCore* core_ = nullptr;
  std::atomic<ICoreHost*> mainWindow_{nullptr};
  bool isTemplate_ = false;
  std::once_flag shutdownOnce_;
  std::unique_ptr<platform::Event> stopEvent_;
  mutable std::mutex threadMutex_;  // guards thread_, threadProc_, threadPriority_, loopRunning_, endedIdle_
  std::shared_ptr<platform::Thread> thread_;
  int (*threadProc_)(CommServer*) = nullptr;
  int threadPriority_ = 0;
  bool loopRunning_ = false;
  bool endedIdle_ = false;  // the thread ended for want of items
  std::atomic<bool> threadCreated_{false};
  // The device cannot poll (see ReportCannotPoll); cleared when its thread is started again.
  std::atomic<bool> cannotPoll_{false};

  mutable std::mutex itemsMutex_;  // guards items_
  std::vector<TagItemPtr> items_;

  struct PendingEdit {
    const std::function<void()>* edit = nullptr;
    bool done = false;
  };
  std::mutex editMutex_;  // guards loopActive_ and edits_; held while an edit runs
  std::condition_variable editDone_;
  bool loopActive_ = false;
  std::deque<std::shared_ptr<PendingEdit>> edits_;
  std::atomic<bool> sawNoItems_{false};  // the loop's cursor last found the list empty

  // Owned by the polling thread.
  TagItemPtr cursorItem_;
  int cursorIndex_ = kCursorNotStarted;
  PollHistory history_;
};

using CommServerPtr = std::shared_ptr<CommServer>;

// The core's list of communication devices, in loading order. Copy-on-write: readers (the kit
// callbacks, the automation object) take a snapshot that stays valid however the list changes;
// writers replace the whole vector. mutex_ guards the pointer list_ (held only to copy or swap it).
class CommDeviceList {
 public:
  // The list as it stood when taken; it owns the vector it shows. A walk over a temporary
  // snapshot keeps it alive: `for (auto& d : list.Get())` and `for (auto& d : *list.Get())` both
  // bind the walked range to an owning snapshot. What would outlive a temporary (its iterators,
  // a pointer into it) does not compile.
  class Snapshot {
   public:
    using Devices = std::vector<CommServerPtr>;
    using const_iterator = Devices::const_iterator;

    Snapshot() = default;
    explicit Snapshot(std::shared_ptr<const Devices> devices) : devices_(std::move(devices)) {}

    const_iterator begin() const& { return devices_->begin(); }
    const_iterator end() const& { return devices_->end(); }
    const_iterator begin() const&& = delete;
    const_iterator end() const&& = delete;
    const Devices& operator*() const& { return *devices_; }
    Snapshot operator*() const&& { return *this; }
    const Devices* operator->() const& { return devices_.get(); }
    const Devices* operator->() const&& = delete;
    CommServerPtr operator[](std::size_t i) const { return (*devices_)[i]; }
    std::size_t size() const { return devices_->size(); }

   private:
    std::shared_ptr<const Devices> devices_ = std::make_shared<const Devices>();
  };

  Snapshot Get() const;
  void Append(CommServerPtr device);
  // Appends the device unless the list holds one of the same name in any case (names are key
  // names of the store, which compare without case); then returns that one and changes nothing.
  CommServerPtr AppendUnlessNamed(CommServerPtr device);
  // Unlinks the device; the caller shuts it down. Null when it is not in the list.
  CommServerPtr Remove(const CommServer* device);
  // Unlinks every device and returns them in list order.
  std::vector<CommServerPtr> TakeAll();
  std::size_t Size() const { return Get().size(); }

 private:
  mutable std::mutex mutex_;  // guards list_
  std::shared_ptr<const Snapshot::Devices> list_ = std::make_shared<const Snapshot::Devices>();
};

}  // namespace talvern::server
