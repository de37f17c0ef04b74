#pragma once
// The one definition of the configuration tree: key paths, key classes, value names, defaults and the
// clamps the server applies. The server's loader, the configuration tool's writers and reader and the
// setup tool all take their names from here.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/com/c_locale_text.h"

namespace talvern::tree {

// Key paths below HKEY_LOCAL_MACHINE.
inline constexpr char kProductKey[] = "Software\\Talvern Electronics\\KyrelOPC";
inline constexpr char kServerKey[] = "Software\\Talvern Electronics\\KyrelOPC\\Server";
inline constexpr char kCommDevicesKey[] = "Software\\Talvern Electronics\\KyrelOPC\\CommDevices";
// The configuration tool's base path for tree nodes: ends with a backslash.
inline constexpr char kCommDevicesBasePath[] =
    "Software\\Talvern Electronics\\KyrelOPC\\CommDevices\\";

// Key classes.
inline constexpr char kClassSetupTool[] = "OPCKEY";
inline constexpr char kClassServer[] = "OPC";
inline constexpr char kClassCommDevice[] = "OPCCommDev";
inline constexpr char kClassDevice[] = "OPCDevices";
inline constexpr char kClassEntry[] = "OPCEntry";

// Server settings (REG_DWORD).
inline constexpr char kStayActive[] = "StayActive";
inline constexpr char kShowTrayIcon[] = "ShowTrayIcon";
inline constexpr char kLogging[] = "Logging";
// REG_SZ: accounts of the "Engineers" group, separated by ';' or ','. The server's own setting.
inline constexpr char kEngineerAccounts[] = "EngineerAccounts";
// REG_DWORD: the number the automation object's Quit must be given to end the server. The server's
// own setting; a missing value or another type gives the default.
inline constexpr char kQuitGuard[] = "QuitGuard";
inline constexpr std::uint32_t kDefaultQuitGuard = 0x54414B51;

// CommDevices key value.
inline constexpr char kVersion[] = "Version";
inline constexpr char kDefaultVersion[] = "2.1.0";

// Communication-device values.
inline constexpr char kSerial[] = "Serial";
inline constexpr char kCommDevice[] = "CommDevice";
inline constexpr char kLocator[] = "Locator";
inline constexpr char kPortNumber[] = "PortNumber";
inline constexpr char kReadInterval[] = "ReadInterval";
inline constexpr char kResponseWaitTime[] = "ResponseWaitTime";
inline constexpr char kHostResolveTimeout[] = "HostResolveTimeout";
inline constexpr char kInitializeWaitTime[] = "InitializeWaitTime";
inline constexpr char kReadTOConst[] = "ReadTOConst";
inline constexpr char kReadTOFactor[] = "ReadTOFactor";
inline constexpr char kReadIntTO[] = "ReadIntTO";
inline constexpr char kWriteTOFactor[] = "WriteTOFactor";
inline constexpr char kWriteTOConst[] = "WriteTOConst";
inline constexpr char kForceProtocolIndex[] = "ForceProtocolIndex";
inline constexpr char kForceQuality[] = "ForceQuality";
inline constexpr char kDisableComm[] = "DisableComm";
inline constexpr char kBufSize[] = "BufSize";
inline constexpr char kCommStd[] = "CommStd";
inline constexpr char kXNSRecovery[] = "XNSRecovery";
inline constexpr char kFailCount[] = "FailCount";
inline constexpr char kDeferCount[] = "DeferCount";
inline constexpr char kDevice[] = "Device";
inline constexpr char kAccessMode[] = "AccessMode";
inline constexpr char kAccessTimeMinimal[] = "AccessTimeMinimal";
inline constexpr char kContinuousCount[] = "ContinuousCount";

// Measurement-device values the configuration tool writes.
inline constexpr char kComm[] = "Comm";
inline constexpr char kTagSet[] = "TagSet";
inline constexpr char kDeviceFamily[] = "DeviceFamily";
inline constexpr char kModbus[] = "MODBUS";
inline constexpr char kDefaultCommSettings[] = "9600,o,7,1";

// Item definitions: values whose names begin with this prefix (any case).
inline constexpr char kItemPrefix[] = "_tag";
inline constexpr char kFieldSeparator = '~';

// Communication-device kinds.
inline constexpr std::int32_t kKindSerialPort = 3;
inline constexpr std::int32_t kKindDeviceServer = 4;
inline constexpr std::int32_t kKindSinglePointFamily = 6;
inline constexpr std::int32_t kKindMultipointFamily = 7;

// No host of our own is known: the default endpoint is this machine.
inline constexpr char kDefaultLocator[] = "localhost";

// Reader limits.
inline constexpr std::size_t kMaxValueNameChars = 100;  // names of this length or longer are skipped
inline constexpr std::size_t kMaxValueDataBytes = 60;   // data longer than this is skipped
inline constexpr std::size_t kMaxKeyNameChars = 30;     // key names of this length or longer are skipped
inline constexpr std::size_t kMaxKeyClassChars = 30;
inline constexpr std::uint32_t kMaxEnumerated = 1000;
inline constexpr std::size_t kMaxSerialChars = 30;
inline constexpr std::size_t kMaxAlarmFieldChars = 52;

// Alarm and bad-value fields: this number means "not set".
inline constexpr std::int32_t kNotSet = 2000000000;
inline constexpr std::int32_t kDefaultSeverity = 100;

// How the server turns a stored number into a setting: missing values keep the default; text and
// REG_DWORD both read as a leading decimal integer (no digits: 0); then the clamp applies.
struct NumericRule {
  const char* name;
  std::int32_t defaultValue;
  std::int32_t low;             // below this ...
  std::int32_t belowLowGives;   // ... gives this
  std::int32_t high;            // above this ...
  std::int32_t aboveHighGives;  // ... gives this (an empty text reads as 0 and clamps like it)
};

// The rule for a communication-device number, by value name (case-insensitive); none for other names.
std::optional<NumericRule> FindNumericRule(std::string_view valueName);

// Leading decimal integer of a text ("-5" -> -5, "12ab" -> 12, "abc" -> 0), saturated to 32 bits.
std::int64_t LeadingDecimal(std::string_view text);

// Applies a rule to the text form of a stored number.
std::int32_t ApplyNumericRule(const NumericRule& rule, std::string_view text);

using platform::EqualsNoCase;
bool StartsWithNoCase(std::string_view text, std::string_view prefix);

}  // namespace talvern::tree
