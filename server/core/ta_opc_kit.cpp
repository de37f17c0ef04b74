/*
 * Binds the IOpcKit interface to the toolkit's global C functions of the same names. Each override
 * passes its arguments through unchanged and returns the global function's result, with no state,
 * checks or conversion of its own. TaOpcKit hands out one shared instance. The server core takes
 * an IOpcKit&, so the program can give it this binding while the tests give it a recording fake.
 */
#include "server/core/opc_kit.h"

namespace talvern::server {
namespace {

// Every call is qualified with :: on purpose: inside a member, an unqualified name finds the
// member of the same name first, so the call would invoke itself until the stack ran out. The
// class holds no data of its own.
class TaOpcKitBinding final : public IOpcKit {
 public:
  opc::BOOL InitTaOPCSvr(const opc::CLSID& classId, unsigned updateRateMs) override {
    return ::InitTaOPCSvr(classId, updateRateMs);
  }
  void UninitTaOPCSvr() override { ::UninitTaOPCSvr(); }
  opc::BOOL UpdateRegistry(const opc::CLSID& classId, const char* progId, const char* description,
                           const char* exePath) override {
    return ::UpdateRegistry(classId, progId, description, exePath);
  }
  opc::BOOL UnregisterServer(const opc::CLSID& classId, const char* progId) override {
    return ::UnregisterServer(classId, progId);
  }
  void SetVendorInfo(const char* vendor) override { ::SetVendorInfo(vendor); }
  opc::TagHandle CreateTag(const char* name, const opc::VARIANT& value, unsigned short quality,
                           opc::BOOL writable) override {
    return ::CreateTag(name, value, quality, writable);
  }
  opc::BOOL RemoveTag(opc::TagHandle tag) override { return ::RemoveTag(tag); }
  opc::BOOL UpdateTag(opc::TagHandle tag, const opc::VARIANT& value,
                      unsigned short quality) override {
    return ::UpdateTag(tag, value, quality);
  }
  opc::BOOL SuspendTagUpdates(opc::TagHandle tag, opc::BOOL suspend) override {
    return ::SuspendTagUpdates(tag, suspend);
  }
  opc::BOOL SetItemLevelAlarm(opc::TagHandle tag, int level, float limit, opc::DWORD severity,
                              opc::BOOL enabled) override {
    return ::SetItemLevelAlarm(tag, level, limit, severity, enabled);
  }
  opc::BOOL UserAEMessage(const char* text, opc::DWORD severity) override {
    return ::UserAEMessage(text, severity);
  }
  int NumbrClientConnections() override { return ::NumbrClientConnections(); }
  void RequestDisconnect() override { ::RequestDisconnect(); }
  opc::BOOL EnableNTSecurity(opc::BOOL enable, opc::DWORD minAuthLevel) override {
    return ::EnableNTSecurity(enable, minAuthLevel);
  }
  opc::BOOL DefineNTUser(const char* group, const char* account, opc::DWORD accessMask) override {
    return ::DefineNTUser(group, account, accessMask);
  }
  opc::BOOL EnableWriteNotification2(opc::WriteNotificationProc callback, opc::BOOL convert) override {
    return ::EnableWriteNotification2(callback, convert);
  }
  opc::BOOL EnableUnknownItemNotification(opc::UnknownItemProc callback) override {
    return ::EnableUnknownItemNotification(callback);
  }
  opc::BOOL EnableItemRemovalNotification(opc::ItemRemovalProc callback) override {
    return ::EnableItemRemovalNotification(callback);
  }
  opc::BOOL EnableDisconnectNotification(opc::DisconnectProc callback) override {
    return ::EnableDisconnectNotification(callback);
  }
  opc::BOOL EnableEventMsgs(opc::EventMsgProc callback) override {
    return ::EnableEventMsgs(callback);
  }
  void HoldClientCalls(opc::BOOL hold) override { ::HoldClientCalls(hold); }
};

}  // namespace

// A function-local static is built on the first call, with an initialization that C++ makes
// thread-safe, and it lasts until the program exits. Every caller gets a reference to the same
// object.
IOpcKit& TaOpcKit() {
  static TaOpcKitBinding kit;
  return kit;
}

}  // namespace talvern::server
