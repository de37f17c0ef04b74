#pragma once
// The server shell's own texts, numbers and identities, kept verbatim in one place.
#include <string_view>

#include "platform/com/guid.h"

namespace talvern::server {

// The OPC server class's ProgID, description, vendor text and update rate are the core's
// (server/core/opc_server_core.h).

// Our fixed identities (one value each, used everywhere they are named).
inline constexpr platform::CLSID kOpcServerClsid{
    0x5A3C2E71, 0x9B4D, 0x4F06, {0x8E, 0x21, 0x6C, 0x0D, 0x3B, 0x57, 0xA1, 0x01}};
inline constexpr platform::CLSID kAutomationClsid{
    0x5A3C2E72, 0x9B4D, 0x4F06, {0x8E, 0x21, 0x6C, 0x0D, 0x3B, 0x57, 0xA1, 0x02}};
inline constexpr platform::GUID kAutomationTypeLib{
    0x5A3C2E73, 0x9B4D, 0x4F06, {0x8E, 0x21, 0x6C, 0x0D, 0x3B, 0x57, 0xA1, 0x03}};
inline constexpr platform::GUID kAppId{
    0x5A3C2E74, 0x9B4D, 0x4F06, {0x8E, 0x21, 0x6C, 0x0D, 0x3B, 0x57, 0xA1, 0x04}};
inline constexpr platform::IID kAutomationIid{
    0x5A3C2E75, 0x9B4D, 0x4F06, {0x8E, 0x21, 0x6C, 0x0D, 0x3B, 0x57, 0xA1, 0x05}};

// The automation class's registration entries.
inline constexpr char kAutomationProgId[] = "TAKyrelOPC.TAConfigOPCX";
inline constexpr char kAutomationVersionedProgId[] = "TAKyrelOPC.TAConfigOPCX.1";
inline constexpr char kAutomationClassName[] = "TAConfigOPCX Class";
inline constexpr char kTypeLibName[] = "TA OPC 1.0 Type Library";
inline constexpr char kAppIdName[] = "TAKyrelOPC";
inline constexpr char kAppIdExeKey[] = "TAKyrelOPC.exe";

// A start that cannot own one of the server's bus names ends with this after the reason.
inline constexpr char kSecondServerEnds[] =
    "A second server never runs beside the first: this one ends without opening any device.";

// Command-line switches.
inline constexpr char kSwitchRegServer[] = "RegServer";
inline constexpr char kSwitchUnregServer[] = "UnregServer";

// Tray window.
inline constexpr int kTrayIconId = 1234;
inline constexpr char kTrayTip[] = "TALVERN OPC Server";
inline constexpr int kCmdHideIcon = 32786;
inline constexpr int kCmdConfig = 32787;
inline constexpr int kCmdShutdown = 32788;
inline constexpr int kCmdVersion = 32791;
inline constexpr int kCmdAppAbout = 57664;
inline constexpr char kMenuHideIcon[] = "Hide Icon";
inline constexpr char kMenuConfig[] = "Config";
inline constexpr char kMenuShutdown[] = "Shutdown";
inline constexpr char kMenuVersion[] = "Version";
inline constexpr char kMenuHelp[] = "&Help";
inline constexpr char kMenuAbout[] = "&About OPCServer...";
inline constexpr char kConfigTool[] = "Setbench.exe";
inline constexpr int kQuitTimerId = 100;
inline constexpr int kQuitTimerMs = 1000;
inline constexpr char kAbortQuestion[] = "Are you sure you want to Abort the Server?";
inline constexpr char kAbortCaption[] = "OPC Clients are currently connected to this server.";
// The view asks the clients to disconnect and gives them this long before the server goes.
inline constexpr int kDisconnectWaitMs = 2000;

// Version box (dialog 138) and About box (dialog 100).
inline constexpr int kVersionDialogId = 138;
inline constexpr int kVersionEditId = 1024;
inline constexpr int kFileLocationEditId = 1025;
inline constexpr int kOkButtonId = 1;
inline constexpr int kAboutDialogId = 100;
inline constexpr char kVersionCaption[] = "About OPC Server ";
inline constexpr char kVersionPrefix[] = "Version ";
inline constexpr char kFileLocationLabel[] = "File Location";
inline constexpr char kProductLabel[] = "TALVERN OPC Server";
inline constexpr char kStandardsLabel[] = "OPC Data Access 1.0a, 2.0 and 3.0 plus Alarm & Events 1.0";
inline constexpr char kAboutCaption[] = "About OPCServer";
inline constexpr char kAboutProduct[] = "TALVERN Kyrel OPC";
inline constexpr char kOk[] = "OK";
inline constexpr int kVersionBoxWidth = 345;
inline constexpr int kVersionBoxHeight = 180;

}  // namespace talvern::server
