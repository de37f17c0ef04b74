#pragma once
// The configuration tool's own captions and messages, verbatim, in one place.
namespace talvern::setbench::text {

inline constexpr char kAppTitle[] = "Setbench";
inline constexpr char kValuesEdited[] = "Values were edited.  Save Changes?";
inline constexpr char kCaptionCommDevice[] = "Communications Device";
inline constexpr char kCaptionMeasDevice[] = "Measurement Device";
inline constexpr char kCaptionCustomItem[] = "Custom OPC Item";
inline constexpr char kCommPanelCaption[] = "Communications Device: ";
inline constexpr char kCommPanelAddCaption[] = "Communications Device -- Add New Device";

// Reader.
inline constexpr char kFirstUse[] =
    "Devices must be configured using this program before running the TALVERN OPC Server.";
inline constexpr char kCaptionNotification[] = "Setbench Notification";
inline constexpr char kCaptionError[] = "Setbench Error";

// Communication device writer.
inline constexpr char kNotFound[] = "Device name not found -- due to internal error";
inline constexpr char kDuplicate[] = "Duplicate Comm device name is not allowed.";
inline constexpr char kPortChange[] =
    "Change of ComPort number on Communications Device is not permissible.";
inline constexpr char kCaptionCommError[] = "Communications Device Error";
inline constexpr char kXnsNotice[] =
    "In order for the OPC Server to access the meters and signal conditioners, you will need to "
    "configure the XNS unit for operation in Terminal Server Slave mode. Press F1 for more "
    "information.";
inline constexpr char kRegError[] = "Reg Error";
inline constexpr char kStandbyCaption[] = "Updating Records";
inline constexpr char kStandbyText[] = "Please Standby";
// Input the writer refuses before touching the registry (our own wording).
inline constexpr char kNoAddress[] = "Enter the TCP/IP address or host name of the communications device.";
inline constexpr char kBadKeyName[] =
    "The communications device name must be shorter than 30 characters and must not contain '\\'.";
inline constexpr char kBadOctet[] = "Each part of a TCP/IP address must be a number from 0 to 255.";
inline constexpr char kBadPort[] = "The socket/port number must be a number from 1 to 59999.";

// Measurement device writer.
inline constexpr char kMixedDevices[] =
    "Single Point and Multipoint devices cannot be connected to same Communications Device.";
inline constexpr char kAddressInUse[] = "Unit Address is in use.";
inline constexpr char kNotAdded[] = "Warning: Measurement Device was not added.";
inline constexpr char kWnodaManual[] = "Serlink/XNS must be configured manually for operation in RS232 mode";
inline constexpr char kNoCommDevice[] =
    "No communications device is available for connecting measurement devices";

// Closing.
inline constexpr char kCloseUnsaved[] =
    "Device Update not saved.  Do you still want to close application?";
inline constexpr char kCaptionCloseWarning[] = "Setbench Close Warning";
inline constexpr char kRestartNotice[] =
    "The OPC Server will have to be restarted before edited devices will be available.";

}  // namespace talvern::setbench::text
