#pragma once
// Types and numbers shared by the OPC server kit, the OPC client kit and their callers: the OPC
// quality words, OPC error codes and Alarms & Events constants keep their OPC values everywhere.
#include <cstdint>
#include <string>

#include "platform/com/filetime.h"
#include "platform/com/guid.h"
#include "platform/com/hresult.h"
#include "platform/com/variant.h"

namespace talvern::opc {

using DWORD = std::uint32_t;
using BOOL = int;
constexpr BOOL TRUE = 1;
constexpr BOOL FALSE = 0;
using platform::CLSID;
using platform::FILETIME;
using platform::HRESULT;
using platform::VARIANT;

// The kit's opaque tag handle; -1 is none.
using TagHandle = std::int32_t;
constexpr TagHandle kNoTag = -1;

// OPC quality words and error codes.
using platform::OPC_E_BADRIGHTS;
using platform::OPC_E_BADTYPE;
using platform::OPC_E_INVALIDHANDLE;
using platform::OPC_E_INVALIDITEMID;
using platform::OPC_E_UNKNOWNITEMID;
using platform::OPC_QUALITY_BAD;
using platform::OPC_QUALITY_GOOD;
using platform::OPC_QUALITY_NOT_CONNECTED;
using platform::OPC_QUALITY_UNCERTAIN;
constexpr HRESULT E_HANDLE = static_cast<HRESULT>(0x80070006);

// Alarms & Events.
constexpr DWORD OPC_SIMPLE_EVENT = 0x01;
constexpr DWORD OPC_CONDITION_EVENT = 0x04;
constexpr DWORD OPC_CONDITION_ACTIVE = 0x01;
constexpr DWORD OPC_CONDITION_ENABLED = 0x02;
// The kit's own event categories.
constexpr DWORD kCategoryLevel = 1;          // level alarms, condition "LEVEL"
constexpr DWORD kCategorySystemMessage = 2;  // user messages

// Level alarm levels of SetItemLevelAlarm.
constexpr int kLevelLo = 2;
constexpr int kLevelHi = 3;

// Component categories of OPC servers.
inline constexpr const char* kCatidOpcDa10 = "{63D5F430-CFE4-11D1-B2C8-0060083BA1FB}";
inline constexpr const char* kCatidOpcDa20 = "{63D5F432-CFE4-11D1-B2C8-0060083BA1FB}";
inline constexpr const char* kCatidOpcDa30 = "{CC603642-66D7-48F1-B69A-B625E73652D7}";
inline constexpr const char* kCatidOpcAe10 = "{58E13251-AC87-11D1-84D5-00608CB8A7E9}";

// The current time as FILETIME ticks (100 ns since 1601, UTC).
inline std::uint64_t FileTimeNow() { return platform::FileTimeToTicks(platform::CurrentFileTime()); }

}  // namespace talvern::opc
