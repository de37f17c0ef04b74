#pragma once
// The server core: binds the server to the OPC server kit (start, the five callbacks, forwarding
// members), owns the communication devices the configuration loader creates, starts their polling
// threads and relays host-lookup completions to them. No windows: the program shell is reached
// through ICoreHost.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "server/comm/comm_server.h"
#include "server/core/core_host.h"
#include "server/core/opc_kit.h"
#include "server/core/server_log.h"

namespace talvern::server {

inline constexpr char kProgId[] = "TalvernOPC.Kyrel";
inline constexpr char kServerDescription[] = "TALVERN Kyrel OPC Server";
inline constexpr char kVendorInfo[] = "TALVERN Electronics";
inline constexpr unsigned kKitUpdateRateMs = 50;
inline constexpr char kEngineersGroup[] = "Engineers";
inline constexpr opc::DWORD kEngineerAccessMask = 0x1FFFF;

// StayActive of the Server key: non-zero only when it is a REG_DWORD (missing key or value: 0).
opc::DWORD ReadStayActive();
// The accounts given to the "Engineers" group: the EngineerAccounts text of the Server key, names
// separated by ';' or ',' (blanks around them ignored). None when missing.
std::vector<std::string> ReadEngineerAccounts();
// QuitGuard of the Server key when it is a REG_DWORD, else its default.
opc::DWORD ReadQuitGuard();
// The mapped path of C:\TAOPC.txt.
std::string DefaultLogPath();

class COPCServerCore : public ICommCore {
 public:
  explicit COPCServerCore(IOpcKit& kit, std::string logPath = DefaultLogPath());
  // Stops every polling thread (all stop events first, then the joins), then destroys the devices
  // in list order.
  ~COPCServerCore() override;
  COPCServerCore(const COPCServerCore&) = delete;
  COPCServerCore& operator=(const COPCServerCore&) = delete;

  // --- start-up, in the order the application calls them ---
  // Starts the kit and installs the callbacks (routed to this object), security off, the
  // Engineers accounts. False when the kit cannot serve (its bus name is another's, or no bus).
  // Client calls wait from here until ServeClients.
  bool InitServer(const opc::CLSID& classId, unsigned updateRateMs);
  void SetStayActive(opc::DWORD stayActive) { stayActive_ = stayActive; }
  // Loads the configuration tree into Devices(), reads the version text, lowers the calling
  // thread to the lowest priority. Returns 0.
  int SetupCommAndTags();
  // The program shell's main window; every device gets it when its thread starts. A quit that came
  // before the window (the last client left during start-up) starts its timer now.
  void SetMainWindow(ICoreHost* host);
  ICoreHost* MainWindow() const { return mainWindow_.load(); }
  // One polling thread per device whose DisableComm is 0, chosen by the kind, at the highest priority.
  void StartCommThreads();
  // The end of the start: the kit serves the calls that waited, and every call from now on.
  void ServeClients();
  // User-interface thread: a host lookup completed; handed to every device in list order.
  void NotifyHostResolved(std::uintptr_t lookupHandle, std::size_t bufferLength, int error);
  std::string VersionText() const;
  // A communication device made at run time with the defaults and this name: appended to the
  // list, wired to the core and the main window, its polling thread started at normal priority.
  // Null, and nothing made, when a device of that name in any case exists.
  CommServerPtr AddCommDeviceAtRunTime(const std::string& name);
  // The kit's security rule as the core set it up: every account while security is off, else
  // only the accounts given to the "Engineers" group. For front ends of our own beside the kit.
  bool AccountAllowed(const std::string& account) const;
  // Signalled by the application once SetupCommAndTags has run.
  platform::Event& ConfigLoaded() { return configLoaded_; }

  // --- shutdown ---
  // Sets every device's stop event, then waits for every thread. Devices keep their items.
  void StopCommThreads();
  // Stops the polling threads, then the kit. Afterwards no call reaches the kit any more.
  void StopKit();
  bool KitStopped() const { return kitStopped_.load(); }

  CommDeviceList& Devices() { return devices_; }
  ServerLog& Log() { return log_; }

  // --- kit forwarding (refused with FALSE / -1 once the kit is stopped) ---
  opc::BOOL UpdateRegistry(const opc::CLSID& classId, const char* progId, const char* description,
                           const char* exePath);
  opc::BOOL UnregisterServer(const opc::CLSID& classId, const char* progId);
  void SetVendorInfo(const char* vendor);
  int NumbrClientConnections();
  void RequestDisconnect();
  TagHandle CreateTag(const char* name, const VARIANT& value, unsigned short quality,
                      BOOL writable) override;
  BOOL RemoveTag(TagHandle tag) override;
  BOOL UpdateTag(TagHandle tag, const VARIANT& value, unsigned short quality) override;
  BOOL SuspendTagUpdates(TagHandle tag, BOOL suspend) override;
  BOOL SetItemLevelAlarm(TagHandle tag, int level, float limit, DWORD severity,
                         BOOL enabled) override;
  BOOL UserAEMessage(const char* text, DWORD severity) override;

  // --- log ---
  void LogMessage(std::string_view text) override;
  void LogDeviceEvent(std::string_view deviceName, std::int32_t code, std::int32_t error,
                      std::string_view text, std::string_view extra) override;
  platform::Waitable& ConfigLoadedEvent() override { return configLoaded_; }

  // --- kit callbacks (kit threads) ---
  // Hands a client write to the item's polling thread. OPC_E_INVALIDHANDLE for an unknown handle,
  // OPC_E_RANGE for a number too large for the write buffer; nothing changes then.
  void OnClientWrite(TagHandle tag, VARIANT* newValue, DWORD* error, const char* itemName);
  // Activates an on-call item a client asked for by name.
  void OnUnknownItem(const char* accessPath, const char* itemId);
  void OnItemRemoved(TagHandle tag, const char* accessPath, const char* itemId);
  // Starts the quit timer when the last client has gone and StayActive is 0.
  void OnClientDisconnect(DWORD clientsRemaining);
  void OnServerEvent(const char* text);

 private:
  IOpcKit& kit_;
  ServerLog log_;
  CommDeviceList devices_;
  std::atomic<ICoreHost*> mainWindow_{nullptr};
  std::mutex hostMutex_;      // orders a disconnect against the hand-over of the main window
  bool quitPending_ = false;  // the last client left while there was no window yet
  std::atomic<opc::DWORD> stayActive_{0};
  std::atomic<bool> kitStopped_{false};
  platform::Event configLoaded_{true, false};
  std::atomic<bool> ntSecurity_{false};
  std::vector<std::string> engineerAccounts_;  // set once by InitServer, before any front end runs
  mutable std::mutex versionMutex_;  // guards versionText_ (set at start, read by the version box)
  std::string versionText_ = "2.1.0";
};

}  // namespace talvern::server
