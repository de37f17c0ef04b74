// The flat functions of the server kit.
#include "kits/opcserver/TaOPCSvr.h"

#include "kits/opcserver/bus/kit_thread.h"
#include "kits/opcserver/bus/opc_bus.h"
#include "kits/opcserver/bus_server.h"
#include "kits/opcserver/server_kit.h"

using talvern::opc::BOOL;
using talvern::opc::CLSID;
using talvern::opc::DWORD;
using talvern::opc::ServerKit;
using talvern::opc::TagHandle;
using talvern::opc::VARIANT;
using talvern::opcbus::KitThread;

namespace talvern::opc {

// The kit is made on the first call and never deleted, so every flat function and every kit-thread
// task shares this one instance.
ServerKit& ServerKit::Get() {
  static ServerKit* kit = new ServerKit();  // outlives every callback of the kit thread
  return *kit;
}

namespace {

// Runs fn with the bus front end on the kit thread, when the kit is running. Before the kit is
// started this must not start the kit thread: it would make the process's application object on
// the wrong thread, before the host makes its own.
template <class F>
void WithBus(F fn, bool wait) {
  {
    // The bus is checked under the mutex before KitThread::Instance is touched, so a call made
    // before InitTaOPCSvr returns here without starting the kit thread.
    ServerKit& kit = ServerKit::Get();
    std::lock_guard lock(kit.mutex);
    if (!kit.bus) return;
  }
  // The task reads kit.bus again because StopBus may clear it between the check above and the
  // task's run; with a null bus the task does nothing.
  auto task = [fn] {
    ServerKit& kit = ServerKit::Get();
    BusServer* bus = nullptr;
    {
      std::lock_guard lock(kit.mutex);
      bus = kit.bus;
    }
    if (bus) fn(*bus);
  };
  // wait picks RunSync, which blocks the caller until fn has run on the kit thread, over Post,
  // which queues fn and returns at once.
  if (wait) {
    KitThread::Instance().RunSync(task);
  } else {
    KitThread::Instance().Post(task);
  }
}

void StopBus() {
  ServerKit& kit = ServerKit::Get();
  BusServer* bus = nullptr;
  {
    std::lock_guard lock(kit.mutex);
    std::swap(bus, kit.bus);
  }
  delete bus;
}

}  // namespace
}  // namespace talvern::opc

using namespace talvern::opc;

BOOL InitTaOPCSvr(const CLSID& classId, unsigned updateRateMs) {
  ServerKit& kit = ServerKit::Get();
  std::string progId;
  {
    std::lock_guard lock(kit.mutex);
    if (kit.bus) return FALSE;
    // The ProgID recorded by UpdateRegistry for the class's formatted GUID comes first;
    // ProgIdOfClass is asked only when none was recorded.
    auto it = kit.progIds.find(talvern::platform::FormatGuid(classId));
    if (it != kit.progIds.end()) progId = it->second;
  }
  if (progId.empty()) progId = ProgIdOfClass(classId);
  if (progId.empty()) return FALSE;
  bool ok = false;
  // The bus server is made and opened on the kit thread; if Open fails it is deleted, kit.bus
  // stays null and ok stays false.
  KitThread::Instance().RunSync([&] {
    auto* bus = new BusServer(kit, updateRateMs);
    if (!bus->Open(talvern::opcbus::BusNameForProgId(QString::fromStdString(progId)))) {
      delete bus;
      return;
    }
    {
      std::lock_guard lock(kit.mutex);
      kit.bus = bus;
    }
    // AddShutdownHook chains hooks instead of replacing them, so the once_flag keeps repeated
    // starts in one process from adding StopBus more than once.
    static std::once_flag hook;
    std::call_once(hook, [] { KitThread::Instance().AddShutdownHook(StopBus); });
    ok = true;
  });
  return ok ? TRUE : FALSE;
}

// StopBus runs on the kit thread, where the bus was made; once the kit thread has been shut down,
// RunSync returns without running it.
void UninitTaOPCSvr() { KitThread::Instance().RunSync(StopBus); }

BOOL UpdateRegistry(const CLSID& classId, const char* progId, const char* description, const char* exePath) {
  if (!progId || !*progId) return FALSE;
  {
    ServerKit& kit = ServerKit::Get();
    std::lock_guard lock(kit.mutex);
    // The ProgID stays in memory even if writing the registration then fails, so a later
    // InitTaOPCSvr can still find it.
    kit.progIds[talvern::platform::FormatGuid(classId)] = progId;
  }
  return WriteClassRegistration(classId, progId, description ? description : "", exePath ? exePath : "")
             ? TRUE
             : FALSE;
}

BOOL UnregisterServer(const CLSID& classId, const char* progId) {
  if (!progId || !*progId) return FALSE;
  {
    ServerKit& kit = ServerKit::Get();
    std::lock_guard lock(kit.mutex);
    kit.progIds.erase(talvern::platform::FormatGuid(classId));
  }
  return RemoveClassRegistration(classId, progId) ? TRUE : FALSE;
}

void SetVendorInfo(const char* vendor) {
  ServerKit& kit = ServerKit::Get();
  std::lock_guard lock(kit.mutex);
  kit.vendor = vendor ? vendor : "";
}

TagHandle CreateTag(const char* name, const VARIANT& value, unsigned short quality, BOOL writable) {
  if (!name) return kNoTag;
  return ServerKit::Get().tags.Create(name, value, quality, writable != FALSE);
}

BOOL RemoveTag(TagHandle tag) { return ServerKit::Get().tags.Remove(tag) ? TRUE : FALSE; }

BOOL UpdateTag(TagHandle tag, const VARIANT& value, unsigned short quality) {
  std::vector<AlarmEvent> events;
  // Update fills events with any alarm events the new value raises; they are posted only after a
  // successful update, and are dropped when no bus is open.
  if (!ServerKit::Get().tags.Update(tag, value, quality, &events)) return FALSE;
  if (!events.empty()) {
    WithBus([events = std::move(events)](BusServer& bus) { bus.SendAlarmEvents(events); }, false);
  }
  return TRUE;
}

BOOL SuspendTagUpdates(TagHandle tag, BOOL suspend) {
  return ServerKit::Get().tags.Suspend(tag, suspend != FALSE) ? TRUE : FALSE;
}

BOOL SetItemLevelAlarm(TagHandle tag, int level, float limit, DWORD severity, BOOL enabled) {
  return ServerKit::Get().tags.SetLevelAlarm(tag, level, limit, severity, enabled != FALSE) ? TRUE : FALSE;
}

BOOL UserAEMessage(const char* text, DWORD severity) {
  if (!text) return FALSE;
  // The text is copied here because the posted task runs later, after the caller's pointer may no
  // longer be valid.
  QString message = QString::fromStdString(text);
  WithBus([message, severity](BusServer& bus) { bus.SendUserMessage(message, severity); }, false);
  return TRUE;
}

int NumbrClientConnections() { return ServerKit::Get().clients; }

void RequestDisconnect() {
  // Unlike the other bus calls this one waits, so the request has been handed to the bus before
  // the function returns.
  WithBus([](BusServer& bus) { bus.SendShutdownRequest(QStringLiteral("Server shutting down")); }, true);
}

BOOL EnableNTSecurity(BOOL enable, DWORD) {
  ServerKit::Get().security = enable != FALSE;
  return TRUE;
}

BOOL DefineNTUser(const char* group, const char* account, DWORD accessMask) {
  if (!account || !*account) return FALSE;
  (void)group;  // groups only name sets of accounts; access is decided per account
  ServerKit& kit = ServerKit::Get();
  std::lock_guard lock(kit.mutex);
  // Masks accumulate by OR: defining the same account first with 1 and then with 4 leaves 5.
  kit.users[account] |= accessMask;
  return TRUE;
}

BOOL EnableWriteNotification2(WriteNotificationProc callback, BOOL convert) {
  ServerKit& kit = ServerKit::Get();
  kit.convertWrites = convert != FALSE;
  kit.onWrite = callback;
  return TRUE;
}

BOOL EnableUnknownItemNotification(UnknownItemProc callback) {
  ServerKit::Get().onUnknown = callback;
  return TRUE;
}

BOOL EnableItemRemovalNotification(ItemRemovalProc callback) {
  ServerKit::Get().onRemoval = callback;
  return TRUE;
}

BOOL EnableDisconnectNotification(DisconnectProc callback) {
  ServerKit::Get().onDisconnect = callback;
  return TRUE;
}

BOOL EnableEventMsgs(EventMsgProc callback) {
  ServerKit::Get().onEvent = callback;
  return TRUE;
}

void HoldClientCalls(BOOL hold) {
  ServerKit::Get().holdCalls = hold != FALSE;
  // Releasing the hold only posts ServeHeldCalls to the kit thread, so held calls are served after
  // this returns; setting the hold posts nothing.
  if (!hold) WithBus([](BusServer& bus) { bus.ServeHeldCalls(); }, false);
}
