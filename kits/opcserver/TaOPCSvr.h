#pragma once
// TaOPCSvr: the OPC server kit. The server feeds it tags through these flat functions; the kit
// publishes them to every client on the bus under the class's ProgID (see
// docs/opc-bus-interface.md) and reports client writes, unknown item names, item removals,
// disconnections and trace texts through the callbacks. Every function may be called from any
// thread; callbacks come on kit threads.
//
// Item names compare case-insensitively, as OPC item identifiers do: "A.B" and "a.b" are one tag.
#include "kits/opcserver/opc_types.h"

#define TAOPCSVR_API __attribute__((visibility("default")))

namespace talvern::opc {

using WriteNotificationProc = void (*)(TagHandle tag, VARIANT* newValue, DWORD* error,
                                       const char* itemName);
using UnknownItemProc = void (*)(const char* accessPath, const char* itemId);
using ItemRemovalProc = void (*)(TagHandle tag, const char* accessPath, const char* itemId);
using DisconnectProc = void (*)(DWORD clientsRemaining);
using EventMsgProc = void (*)(const char* text);

}  // namespace talvern::opc

// Starts serving the class on the bus under its ProgID (as registered by UpdateRegistry) with
// the given base update rate. FALSE when the ProgID is unknown or the bus name cannot be owned.
TAOPCSVR_API talvern::opc::BOOL InitTaOPCSvr(const talvern::opc::CLSID& classId, unsigned updateRateMs);
TAOPCSVR_API void UninitTaOPCSvr();
// Registry entries of the class (HKEY_CLASSES_ROOT) and its bus service file.
TAOPCSVR_API talvern::opc::BOOL UpdateRegistry(const talvern::opc::CLSID& classId, const char* progId,
                                              const char* description, const char* exePath);
TAOPCSVR_API talvern::opc::BOOL UnregisterServer(const talvern::opc::CLSID& classId, const char* progId);
TAOPCSVR_API void SetVendorInfo(const char* vendor);

TAOPCSVR_API talvern::opc::TagHandle CreateTag(const char* name, const talvern::opc::VARIANT& value,
                                              unsigned short quality, talvern::opc::BOOL writable);
TAOPCSVR_API talvern::opc::BOOL RemoveTag(talvern::opc::TagHandle tag);
TAOPCSVR_API talvern::opc::BOOL UpdateTag(talvern::opc::TagHandle tag, const talvern::opc::VARIANT& value,
                                         unsigned short quality);
TAOPCSVR_API talvern::opc::BOOL SuspendTagUpdates(talvern::opc::TagHandle tag, talvern::opc::BOOL suspend);
// level: 2 Lo, 3 Hi.
TAOPCSVR_API talvern::opc::BOOL SetItemLevelAlarm(talvern::opc::TagHandle tag, int level, float limit,
                                                 talvern::opc::DWORD severity, talvern::opc::BOOL enabled);
TAOPCSVR_API talvern::opc::BOOL UserAEMessage(const char* text, talvern::opc::DWORD severity);

TAOPCSVR_API int NumbrClientConnections();
// Asks every client to disconnect; returns once the request is on the bus.
TAOPCSVR_API void RequestDisconnect();

// With security on, only callers whose Unix account was defined with a non-zero access mask are
// served. The bus authenticates every connection, so the level is only kept.
TAOPCSVR_API talvern::opc::BOOL EnableNTSecurity(talvern::opc::BOOL enable, talvern::opc::DWORD minAuthLevel);
TAOPCSVR_API talvern::opc::BOOL DefineNTUser(const char* group, const char* account, talvern::opc::DWORD accessMask);

// convert TRUE: the written value reaches the callback already converted to the tag's type.
TAOPCSVR_API talvern::opc::BOOL EnableWriteNotification2(talvern::opc::WriteNotificationProc callback,
                                                        talvern::opc::BOOL convert);
TAOPCSVR_API talvern::opc::BOOL EnableUnknownItemNotification(talvern::opc::UnknownItemProc callback);
TAOPCSVR_API talvern::opc::BOOL EnableItemRemovalNotification(talvern::opc::ItemRemovalProc callback);
TAOPCSVR_API talvern::opc::BOOL EnableDisconnectNotification(talvern::opc::DisconnectProc callback);
TAOPCSVR_API talvern::opc::BOOL EnableEventMsgs(talvern::opc::EventMsgProc callback);

// While held, client calls wait unanswered; letting them go serves them in the order they came.
// Calls still held when the kit stops are answered with E_FAIL ("the server is ending"). Not held
// unless the host asks: a host that owns its bus name before its tags are all there holds the
// calls from before InitTaOPCSvr until they are, so no client sees a half-made server.
TAOPCSVR_API void HoldClientCalls(talvern::opc::BOOL hold);
