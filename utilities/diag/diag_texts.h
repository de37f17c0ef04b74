/*
 * Gathers the tool's window titles, tab names, status and result lines as inline constexpr values,
 * so every file that includes it shares one definition of each. The tests add most of these to the
 * output as they stand, but two of them are printf formats whose conversions must match the
 * arguments passed with them.
 */
#pragma once
// Every text the diagnostics tool shows, in one place.
namespace talvern::diag::text {

inline constexpr char kDialogTitle[] = "OPC/OS Diagnostic Info";
inline constexpr char kAboutTitle[] = "About Sysprobe";
inline constexpr char kAboutVersion[] = "Sysprobe Version 1.9.0.2";
inline constexpr char kAboutMenu[] = "&About Sysprobe...";
inline constexpr char kAboutNotice[] = "Diagnostics for the Talvern Kyrel OPC server";
inline constexpr char kNotice[] =
    "Checks this PC, the network path to a device server and a PC comm port for the OPC server.";

// Seven tab names, held as pointers to literals rather than as arrays like the texts around them.
inline constexpr const char* kTabs[] = {"Winsock Info",      "Sys Info",          "Protocol List",
                                        "Network Test",      "Serlink/XNS Test", "Serlink Settings",
                                        "CommPort Test"};

// Winsock check.
inline constexpr char kWinsockMissing[] = "Error: Winsock2 not found!";
inline constexpr char kWinsockAvailable[] = "Success: Winsock2 is available.";
inline constexpr char kRunningStartup[] = "Running WSAStartup.";
inline constexpr char kStartupFailed[] = "Unable to startup winsockets.";
inline constexpr char kStartupOk[] = "Startup of winsockets.";
inline constexpr char kStartupWrongVersion[] = "Unable to startup desired version of winsockets.";
inline constexpr char kNoWinsock[] = "Could not access Winsockets";
inline constexpr char kNoWinsockApi[] = "Unable to access Winsock API";
inline constexpr char kProtocolListError[] = "protocol list error";

// Tab starts.
inline constexpr char kLoopbackWait[] = "Attempting Loopback network access. Wait a minute.";
inline constexpr char kHttpWait[] = "Attempting HTTP Access. Wait a minute.";
inline constexpr char kSettingsWait[] = "Display XNS-2/W Settings. Wait a minute.";
inline constexpr char kCommWait[] = "Testing PC CommPort Access. Wait a minute.";

// Network tests.
inline constexpr char kOnConnect[] = "OnConnect";
inline constexpr char kUnknownAcceptError[] = "Unknown accept error";
inline constexpr char kNoNetworkSetup[] = "Unable to setup for network access";
// TestDeviceWeb ends with exactly one of these three lines unless it was stopped.
inline constexpr char kDirectAccess[] = "Device accessed using direct web access";
inline constexpr char kProxyAccess[] = "Device accessed using proxy web access";
inline constexpr char kNoDeviceAccess[] = "No measurement device access";
// Shown with a second line giving the reason when the device server address is refused.
inline constexpr char kNoWebSession[] = "Unable to open web session";
inline constexpr char kPageTitle[] = "Web page title: ";
inline constexpr char kTerminalServer[] = "Configured for Terminal Server operation";
inline constexpr char kFoundReading[] = "Found Reading";
inline constexpr char kNoData[] = "No Data";
// Format string with one int conversion, so its argument must be an int.
inline constexpr char kDeviceFound[] = "Device Found: XNS%d";
inline constexpr char kNoWebPage[] = "Unable to open web page";
// ReadDevicePage's header quotes this text word for word, so any change here must also be made
// there.
inline constexpr char kUrlTimeout[] = "Timeout occurred when trying to access URL.";
// Sent as the User-Agent header value of each HTTP request, so it must not contain a carriage
// return or a line feed.
inline constexpr char kAgent[] = "Mozilla/4.0 (compatible)";

// Comm-port test.
inline constexpr char kTimerFailed[] = "Error during creation of timer";
// Shown when the port cannot be opened and again for each failed line-setting step, so it can
// appear more than once.
inline constexpr char kPortInitFailed[] = "Error during Initialize of CommPort";
inline constexpr char kGetTimeoutsFailed[] = "Error in GetCommTimeouts";
inline constexpr char kSetTimeoutsFailed[] = "Error in SetCommTimeouts";
inline constexpr char kReadIntervalError[] = "Unexpected Error on Read Interval";
// Shown when the write finished with fewer bytes than the request.
inline constexpr char kShortWrite[] = "Error in Serial Comm.";
// Shown when the write's wait ran out; the read is still attempted.
inline constexpr char kSendFailed[] = "Error in Sending Data via Serial Comm.";
// Shown when the read did not complete in time, including after a failure before the first byte.
inline constexpr char kReceiveWaitFailed[] = "Error during Wait to receive data via Serial Comm.";
// Shown when the read failed after part of the reply had arrived.
inline constexpr char kDeviceError[] = "Serial Comm Device Error";
// Follows the reply when CheckDeviceReply gives anything other than 0.
inline constexpr char kDeviceReplyError[] = "Device generated an error";
// TimingLine's format takes four longs: seconds, then three-digit milliseconds, for the request
// and then for the reply. The leading space is part of the line, and the result must fit
// TimingLine's 96-byte buffer.
inline constexpr char kTimingLine[] = " req: %ld.%03ld recvd: %ld.%03ld";

// Device Settings dialog.
inline constexpr char kSettingsTitle[] = "Device Settings";
inline constexpr char kHostLabel[] = "Serlink/XNS URL";
inline constexpr char kRequestLabel[] = "Device Test Request";
inline constexpr char kPortLabel[] = "PC CommPort";
inline constexpr char kPasswordLabel[] = "XNS-2/W Password";

}  // namespace talvern::diag::text
