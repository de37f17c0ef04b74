/*
 * Binds the server to the OPC kit through IOpcKit and hands the kit's five plain-function
 * callbacks to the single core installed in g_core. It reads the Server key settings and loads the
 * devices through CConfigReader. It starts one polling thread per enabled device and forwards tag
 * calls to the kit, refusing them once kitStopped_ is set. Start-up runs in this order: InitServer
 * (client calls held), SetupCommAndTags, SetMainWindow, StartCommThreads, then ServeClients.
 * Shutdown is StopKit, then the destructor. State shared across threads is g_core under
 * g_coreMutex, the device list, and quitPending_ with the main window under hostMutex_.
 */
#include "server/core/opc_server_core.h"

#include <algorithm>
#include <cstring>
#include <shared_mutex>

#include "platform/paths/windows_path.h"
#include "platform/registry/registry.h"
#include "platform/sync/thread.h"
#include "server/comm/polling_threads.h"
#include "server/config/config_reader.h"
#include "server/config/config_tree.h"
#include "server/protocol/number_text.h"

namespace talvern::server {

using namespace platform;

namespace {

// Room for the Version value. A longer value makes the query fail, and the version text is then
// left empty.
constexpr DWORD kVersionBufferBytes = 30;
constexpr DWORD kSettingBufferBytes = 100;

// The kit calls plain functions; they reach the one core that installed them. The kit may still
// be running while the core is destroyed (the quit timer never stops it): a callback holds the
// shared lock for its whole call, and the destructor clears g_core under the exclusive one first.
std::shared_mutex g_coreMutex;
// Set by InitServer. The destructor clears it only while it still points at that core.
COPCServerCore* g_core = nullptr;

// With no core left, the client is told the handle is invalid, so the write is not silently
// accepted.
void WriteProc(opc::TagHandle tag, VARIANT* value, opc::DWORD* error, const char* name) {
  std::shared_lock lock(g_coreMutex);
  if (g_core) g_core->OnClientWrite(tag, value, error, name);
  else if (error) *error = static_cast<opc::DWORD>(OPC_E_INVALIDHANDLE);  // no item any more
}
void UnknownItemProc(const char* accessPath, const char* itemId) {
  std::shared_lock lock(g_coreMutex);
  if (g_core) g_core->OnUnknownItem(accessPath, itemId);
}
void ItemRemovalProc(opc::TagHandle tag, const char* accessPath, const char* itemId) {
  std::shared_lock lock(g_coreMutex);
  if (g_core) g_core->OnItemRemoved(tag, accessPath, itemId);
}
void DisconnectProc(opc::DWORD clientsRemaining) {
  std::shared_lock lock(g_coreMutex);
  if (g_core) g_core->OnClientDisconnect(clientsRemaining);
}
void EventMsgProc(const char* text) {
  std::shared_lock lock(g_coreMutex);
  if (g_core) g_core->OnServerEvent(text);
}

// Returns the text after the first dot. "Dev1.Tag.X" gives "Tag.X" with *found true, while "Dev1"
// gives an empty view with *found false. This lets "Dev1." (dot, empty rest) be told apart from no
// dot at all.
std::string_view AfterFirstDot(std::string_view text, bool* found) {
  const auto dot = text.find('.');
  *found = dot != std::string_view::npos;
  return *found ? text.substr(dot + 1) : std::string_view();
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Settings

opc::DWORD ReadStayActive() {
  ScopedKey key;
  if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, tree::kServerKey, KEY_READ, key.out()) != ERROR_SUCCESS)
    return 0;
  BYTE data[kSettingBufferBytes];
  DWORD size = sizeof data;
  DWORD type = REG_NONE;
  // Only a REG_DWORD of at least four bytes counts. Anything else, or a value over 100 bytes that
  // fails the query, reads as 0.
  if (RegQueryValueEx(key.get(), tree::kStayActive, &type, data, &size) != ERROR_SUCCESS ||
      type != REG_DWORD || size < sizeof(DWORD))
    return 0;
  DWORD value = 0;
  std::memcpy(&value, data, sizeof value);
  return value;
}

std::vector<std::string> ReadEngineerAccounts() {
  std::vector<std::string> accounts;
  ScopedKey key;
  if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, tree::kServerKey, KEY_READ, key.out()) != ERROR_SUCCESS)
    return accounts;
  DWORD size = 0;
  DWORD type = REG_NONE;
  // First query with no buffer: it only reports the type and the byte count.
  if (RegQueryValueEx(key.get(), tree::kEngineerAccounts, &type, nullptr, &size) != ERROR_SUCCESS ||
      type != REG_SZ)
    return accounts;
  std::string text(size, '\0');
  if (RegQueryValueEx(key.get(), tree::kEngineerAccounts, &type,
                      reinterpret_cast<BYTE*>(text.data()), &size) != ERROR_SUCCESS)
    return accounts;
  // Cuts at the first NUL. When there is none, find gives npos, so min keeps the reported size.
  text.resize(std::min<std::size_t>(size, text.find('\0')));
  std::size_t begin = 0;
  // The <= also runs for the piece after the last separator. "a; b,,c" yields "a", "b", "c", and
  // an empty text makes one pass that adds nothing.
  while (begin <= text.size()) {
    std::size_t end = text.find_first_of(";,", begin);
    if (end == std::string::npos) end = text.size();
    std::string name = text.substr(begin, end - begin);
    const auto first = name.find_first_not_of(" \t");
    const auto last = name.find_last_not_of(" \t");
    // Pieces that are all blanks, or empty between two separators, are skipped.
    if (first != std::string::npos) accounts.push_back(name.substr(first, last - first + 1));
    begin = end + 1;
  }
  return accounts;
}

opc::DWORD ReadQuitGuard() {
  ScopedKey key;
  if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, tree::kServerKey, KEY_READ, key.out()) != ERROR_SUCCESS)
    return tree::kDefaultQuitGuard;
  DWORD value = 0;
  DWORD size = sizeof value;
  DWORD type = REG_NONE;
  // Needs exactly four bytes: a larger value fails the query and a shorter one is refused, and
  // both give the default.
  if (RegQueryValueEx(key.get(), tree::kQuitGuard, &type, reinterpret_cast<BYTE*>(&value), &size) !=
          ERROR_SUCCESS ||
      type != REG_DWORD || size != sizeof value)
    return tree::kDefaultQuitGuard;
  return value;
}

std::string DefaultLogPath() { return MapWindowsPath(kLogFileWindowsPath); }

// ---------------------------------------------------------------------------------------------
// Life cycle

COPCServerCore::COPCServerCore(IOpcKit& kit, std::string logPath)
    : kit_(kit), log_(std::move(logPath)) {}

COPCServerCore::~COPCServerCore() {
  {
    // Waits for the callbacks under way; later ones find no core.
    std::unique_lock lock(g_coreMutex);
    // Waits for callbacks already inside the shared lock. A core that another has replaced leaves
    // g_core alone.
    if (g_core == this) g_core = nullptr;
  }
  // Every thread is told to stop before any is waited for, so a slow device does not hold back
  // the others' stop.
  StopCommThreads();
  // TakeAll empties the list, so nothing can reach the devices while each one is shut down in list
  // order.
  for (auto& device : devices_.TakeAll()) device->Shutdown();
}

bool COPCServerCore::InitServer(const opc::CLSID& classId, unsigned updateRateMs) {
  {
    std::unique_lock lock(g_coreMutex);
    // Installed before the kit starts, so every callback from InitTaOPCSvr onward reaches this
    // core.
    g_core = this;
  }
  // Owned before the load, the bus name would otherwise answer as a ready server with the
  // tags there are so far: no vendor, a growing list, configured items unknown.
  kit_.HoldClientCalls(opc::TRUE);
  // The callbacks and accounts below are set up even when the kit does not serve.
  const bool serving = kit_.InitTaOPCSvr(classId, updateRateMs) != opc::FALSE;
  kit_.EnableWriteNotification2(&WriteProc, opc::TRUE);
  kit_.EnableUnknownItemNotification(&UnknownItemProc);
  kit_.EnableItemRemovalNotification(&ItemRemovalProc);
  kit_.EnableDisconnectNotification(&DisconnectProc);
  kit_.EnableEventMsgs(&EventMsgProc);
  // With security off, AccountAllowed accepts every account. The Engineers accounts are still
  // defined with the kit.
  kit_.EnableNTSecurity(opc::FALSE, 0);
  ntSecurity_ = false;
  engineerAccounts_ = ReadEngineerAccounts();
  for (const auto& account : engineerAccounts_)
    kit_.DefineNTUser(kEngineersGroup, account.c_str(), kEngineerAccessMask);
  return serving;
}

int COPCServerCore::SetupCommAndTags() {
  LogMessage("Setup Comm and Tags");
  CConfigReader reader(devices_, *this);
  reader.LoadCommDevices(HKEY_LOCAL_MACHINE, tree::kCommDevicesKey, 4);

  std::string version = tree::kDefaultVersion;
  ScopedKey key;
  // A missing key keeps the default. An opened key with no readable Version value gives an empty
  // text, not the default.
  if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, tree::kCommDevicesKey, KEY_READ, key.out()) == ERROR_SUCCESS) {
    version.clear();
    char data[kVersionBufferBytes];
    DWORD size = sizeof data;
    DWORD type = REG_NONE;
    if (RegQueryValueEx(key.get(), tree::kVersion, &type, reinterpret_cast<BYTE*>(data), &size) ==
        ERROR_SUCCESS)
      version.assign(data, strnlen(data, size));
  }
  {
    std::lock_guard lock(versionMutex_);
    versionText_ = std::move(version);
  }
  // Lowers the calling thread only after the load and the version read.
  SetCurrentThreadPriority(THREAD_PRIORITY_LOWEST);
  return 0;
}

std::string COPCServerCore::VersionText() const {
  std::lock_guard lock(versionMutex_);
  return versionText_;
}

void COPCServerCore::SetMainWindow(ICoreHost* host) {
  // Shares the lock with OnClientDisconnect: a disconnect either sees this window or leaves
  // quitPending_ for this call to take, so a quit is not lost in between.
  std::lock_guard lock(hostMutex_);
  mainWindow_.store(host);
  if (host != nullptr && quitPending_) {
    quitPending_ = false;
    host->StartQuitTimer();
  }
}

void COPCServerCore::StartCommThreads() {
  const auto devices = devices_.Get();
  for (const auto& device : devices) {
    // A device whose DisableComm is not 0 gets neither a thread nor the core.
    if (device->DisableComm != 0) continue;
    device->SetCore(this);
    device->SetMainWindow(MainWindow());
    // The serial kind gets SerialThreadProc, and every other kind gets EthernetThreadProc.
    auto* proc = device->CommDevice == tree::kKindSerialPort ? &SerialThreadProc : &EthernetThreadProc;
    device->StartThread(proc, THREAD_PRIORITY_HIGHEST);
  }
}

void COPCServerCore::ServeClients() {
  // Once the kit is stopped, the held calls are not released.
  if (!KitStopped()) kit_.HoldClientCalls(opc::FALSE);
}

CommServerPtr COPCServerCore::AddCommDeviceAtRunTime(const std::string& name) {
  auto device = std::make_shared<CommServer>();
  device->deviceName = name;
  // The stop event exists before the device can join the list, where StopCommThreads may reach it.
  device->CreateStopEvent();
  // Checked and appended in one step: two clients adding the same name make one device. The
  // refused one has no core yet, so it goes without a log line.
  if (devices_.AppendUnlessNamed(device)) return nullptr;
  device->SetCore(this);
  device->SetMainWindow(MainWindow());
  auto* proc = device->CommDevice == tree::kKindSerialPort ? &SerialThreadProc : &EthernetThreadProc;
  device->StartThread(proc, THREAD_PRIORITY_NORMAL);
  return device;
}

bool COPCServerCore::AccountAllowed(const std::string& account) const {
  if (!ntSecurity_) return true;
  // Exact, case-sensitive comparison against the names read by InitServer.
  return std::find(engineerAccounts_.begin(), engineerAccounts_.end(), account) != engineerAccounts_.end();
}

void COPCServerCore::NotifyHostResolved(std::uintptr_t lookupHandle, std::size_t bufferLength,
                                        int error) {
  const auto devices = devices_.Get();
  for (const auto& device : devices) device->OnHostResolved(lookupHandle, bufferLength, error);
}

void COPCServerCore::StopCommThreads() {
  const auto devices = devices_.Get();
  // Every stop event is set first, then each thread is joined, so one slow device does not delay
  // the stop signal to the others.
  for (const auto& device : devices) device->SetStop();
  for (const auto& device : devices) device->JoinThread();
}

void COPCServerCore::StopKit() {
  // The threads publish "out of service" as they end; after that nothing may reach the kit.
  StopCommThreads();
  // exchange makes UninitTaOPCSvr run once, even if StopKit is called again; the threads are still
  // told to stop on each call.
  if (kitStopped_.exchange(true)) return;
  kit_.UninitTaOPCSvr();
}

// ---------------------------------------------------------------------------------------------
// Kit forwarding

opc::BOOL COPCServerCore::UpdateRegistry(const opc::CLSID& classId, const char* progId,
                                         const char* description, const char* exePath) {
  // Registration goes straight to the kit and is not refused after StopKit.
  return kit_.UpdateRegistry(classId, progId, description, exePath);
}

opc::BOOL COPCServerCore::UnregisterServer(const opc::CLSID& classId, const char* progId) {
  return kit_.UnregisterServer(classId, progId);
}

void COPCServerCore::SetVendorInfo(const char* vendor) {
  if (!KitStopped()) kit_.SetVendorInfo(vendor);
}

int COPCServerCore::NumbrClientConnections() {
  // Reports 0 clients once the kit is stopped.
  return KitStopped() ? 0 : kit_.NumbrClientConnections();
}

void COPCServerCore::RequestDisconnect() {
  if (!KitStopped()) kit_.RequestDisconnect();
}

TagHandle COPCServerCore::CreateTag(const char* name, const VARIANT& value, unsigned short quality,
                                    BOOL writable) {
  // After StopKit no tag is made and kNoTag comes back.
  return KitStopped() ? opc::kNoTag : kit_.CreateTag(name, value, quality, writable);
}

BOOL COPCServerCore::RemoveTag(TagHandle tag) {
  return KitStopped() ? opc::FALSE : kit_.RemoveTag(tag);
}

BOOL COPCServerCore::UpdateTag(TagHandle tag, const VARIANT& value, unsigned short quality) {
  return KitStopped() ? opc::FALSE : kit_.UpdateTag(tag, value, quality);
}

BOOL COPCServerCore::SuspendTagUpdates(TagHandle tag, BOOL suspend) {
  return KitStopped() ? opc::FALSE : kit_.SuspendTagUpdates(tag, suspend);
}

BOOL COPCServerCore::SetItemLevelAlarm(TagHandle tag, int level, float limit, DWORD severity,
                                       BOOL enabled) {
  return KitStopped() ? opc::FALSE : kit_.SetItemLevelAlarm(tag, level, limit, severity, enabled);
}

BOOL COPCServerCore::UserAEMessage(const char* text, DWORD severity) {
  return KitStopped() ? opc::FALSE : kit_.UserAEMessage(text, severity);
}

// ---------------------------------------------------------------------------------------------
// Log

void COPCServerCore::LogMessage(std::string_view text) { log_.LogMessage(text); }

void COPCServerCore::LogDeviceEvent(std::string_view deviceName, std::int32_t code,
                                    std::int32_t error, std::string_view text,
                                    std::string_view extra) {
  log_.LogDeviceEvent(deviceName, code, error, text, extra);
}

// ---------------------------------------------------------------------------------------------
// Kit callbacks

void COPCServerCore::OnClientWrite(TagHandle tag, VARIANT* newValue, DWORD* error, const char*) {
  // Without a place to report the outcome, nothing is done at all.
  if (error == nullptr) return;
  TagItemPtr item;
  const auto devices = devices_.Get();
  for (const auto& device : devices) {
    // The first device owning the handle wins, in list order.
    if ((item = device->FindTagByHandle(tag))) break;
  }
  if (!item) {
    *error = static_cast<DWORD>(OPC_E_INVALIDHANDLE);
    return;
  }
  // A null value is ignored without an error.
  if (newValue == nullptr) return;

  // Every item whose responseCode is not 50 must take a number that fits the write text.
  if (item->responseCode != 50) {
    // "%10.3f" of a huge number does not fit the item's write buffer: refuse it.
    VARIANT number;
    const HRESULT hr = VariantChangeType(&number, newValue, 0, VT_R8);
    // A value that cannot become a double is refused with the conversion's HRESULT.
    if (FAILED(hr)) {
      *error = static_cast<DWORD>(hr);
      return;
    }
    // The width test happens before anything on the item changes, so a refused write leaves the
    // buffer and the pending flag as they were.
    if (FormatFixed(number.dblVal, 10, 3).size() > kWriteTextLimit) {
      *error = static_cast<DWORD>(OPC_E_RANGE);
      return;
    }
  }
  // Buffer, value and pending flag change together under the item's lock; the polling thread
  // takes them as one snapshot.
  const HRESULT hr = item->SubmitClientWrite(*newValue);
  // On success *error is not written, so it keeps the kit's value.
  if (FAILED(hr)) *error = static_cast<DWORD>(hr);
}

void COPCServerCore::OnUnknownItem(const char* accessPath, const char* itemId) {
  LogMessage("unknown item access");
  // The whole identifier: item names have no length limit.
  const std::string identifier = itemId ? itemId : "";
  // The text before the first dot, or the whole identifier when it has no dot.
  const std::string devicePart = identifier.substr(0, identifier.find('.'));
  bool hasDot = false;
  const std::string_view rest = AfterFirstDot(identifier, &hasDot);
  // Only an empty access path with a "Device.Rest" identifier goes on: "Dev1", ".Temp" and any
  // access path stop here.
  if ((accessPath != nullptr && *accessPath != '\0') || !hasDot || devicePart.empty()) return;

  const auto devices = devices_.Get();
  for (const auto& device : devices) {
    // Case-insensitive match, and the loop goes on, so every device matching the name in any case
    // is searched.
    if (!tree::EqualsNoCase(device->deviceName, devicePart)) continue;
    for (const auto& item : device->ItemsSnapshot()) {
      bool itemHasDot = false;
      const std::string_view itemRest = AfterFirstDot(item->name, &itemHasDot);
      // Compares the item name after its own first dot, ignoring case. Item "Dev1.Temp" matches
      // the request "DEV1.temp".
      if (!itemHasDot || !tree::EqualsNoCase(itemRest, rest)) continue;
      SuspendTagUpdates(static_cast<TagHandle>(item->tagHandle), opc::FALSE);
      // Only the first matching item of each device is resumed. Its polled mark is cleared only
      // when flagM is 0.
      if (item->flagM == 0) item->polled = 0;
      break;
    }
  }
}

// Removal notices are accepted and ignored.
void COPCServerCore::OnItemRemoved(TagHandle, const char*, const char*) {}

void COPCServerCore::OnClientDisconnect(DWORD clientsRemaining) {
  // Acts only when the last client has gone and StayActive is 0.
  if (clientsRemaining != 0 || stayActive_.load() != 0) return;
  // The bus name is owned before the main window exists: a client may come and go in between.
  std::lock_guard lock(hostMutex_);
  // Without a window yet, the quit is recorded for SetMainWindow, which starts the timer once the
  // window is handed over.
  if (auto* host = MainWindow()) host->StartQuitTimer();
  else quitPending_ = true;
}

// Server event text is accepted and ignored.
void COPCServerCore::OnServerEvent(const char*) {}

}  // namespace talvern::server
