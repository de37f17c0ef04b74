#pragma once
// The OPC server kit as the server core calls it: the twenty flat functions, and the kit's hold of
// client calls during the load, behind one interface, so that the core can be tested against a
// recording fake. TaOpcKit() is the real kit library.
#include "kits/opcserver/TaOPCSvr.h"

namespace talvern::server {

class IOpcKit {
 public:
  virtual ~IOpcKit() = default;
  virtual opc::BOOL InitTaOPCSvr(const opc::CLSID& classId, unsigned updateRateMs) = 0;
  virtual void UninitTaOPCSvr() = 0;
  virtual opc::BOOL UpdateRegistry(const opc::CLSID& classId, const char* progId,
                                   const char* description, const char* exePath) = 0;
  virtual opc::BOOL UnregisterServer(const opc::CLSID& classId, const char* progId) = 0;
  virtual void SetVendorInfo(const char* vendor) = 0;
  virtual opc::TagHandle CreateTag(const char* name, const opc::VARIANT& value,
                                   unsigned short quality, opc::BOOL writable) = 0;
  virtual opc::BOOL RemoveTag(opc::TagHandle tag) = 0;
  virtual opc::BOOL UpdateTag(opc::TagHandle tag, const opc::VARIANT& value,
                              unsigned short quality) = 0;
  virtual opc::BOOL SuspendTagUpdates(opc::TagHandle tag, opc::BOOL suspend) = 0;
  virtual opc::BOOL SetItemLevelAlarm(opc::TagHandle tag, int level, float limit,
                                      opc::DWORD severity, opc::BOOL enabled) = 0;
  virtual opc::BOOL UserAEMessage(const char* text, opc::DWORD severity) = 0;
  virtual int NumbrClientConnections() = 0;
  virtual void RequestDisconnect() = 0;
  virtual opc::BOOL EnableNTSecurity(opc::BOOL enable, opc::DWORD minAuthLevel) = 0;
  virtual opc::BOOL DefineNTUser(const char* group, const char* account,
                                 opc::DWORD accessMask) = 0;
  virtual opc::BOOL EnableWriteNotification2(opc::WriteNotificationProc callback,
                                             opc::BOOL convert) = 0;
  virtual opc::BOOL EnableUnknownItemNotification(opc::UnknownItemProc callback) = 0;
  virtual opc::BOOL EnableItemRemovalNotification(opc::ItemRemovalProc callback) = 0;
  virtual opc::BOOL EnableDisconnectNotification(opc::DisconnectProc callback) = 0;
  virtual opc::BOOL EnableEventMsgs(opc::EventMsgProc callback) = 0;
  virtual void HoldClientCalls(opc::BOOL hold) = 0;
};

// The kit library TaOPCSvr (link talvern_server_kit).
IOpcKit& TaOpcKit();

}  // namespace talvern::server
