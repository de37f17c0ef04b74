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
// {port}: as typed. A grouped "2.003" or "2 003" used to be stored as port 2.
inline constexpr char kPortNotDigits[] =
    "\"Socket/Port Number\" takes digits only: \"{port}\" is no whole number from 1 to 59999. Nothing was written.";

// Measurement device writer.
inline constexpr char kMixedDevices[] =
    "Single Point and Multipoint devices cannot be connected to same Communications Device.";
inline constexpr char kAddressInUse[] = "Unit Address is in use.";
inline constexpr char kNotAdded[] = "Warning: Measurement Device was not added.";
inline constexpr char kWnodaManual[] = "Serlink/XNS must be configured manually for operation in RS232 mode";
inline constexpr char kNoCommDevice[] =
    "No communications device is available for connecting measurement devices";
// Our own wording: Add met a device key that the store holds and this window's tree does not show.
inline constexpr char kMeasDeviceStoredNotShown[] =
    "The measurement device {device} is stored already under {comm}, though this window does not show it; "
    "nothing was written. Press Ctrl+N to read the configuration again.";

// Custom items, item edits and deletion.
inline constexpr char kCompleteList[] = "The following list need to be completed:";
inline constexpr char kMissingItemName[] = " OPC Item Name ";
inline constexpr char kMissingDuplicate[] = " Duplicate OPC Item Name ";
inline constexpr char kMissingAccess[] = " Read or Write Access ";
inline constexpr char kMissingRequest[] = " Read Request String ";
inline constexpr char kFieldLimit[] = "Exceeded maximum number of characters or digits for this field";
inline constexpr char kDevicesFirst[] = "Individual devices must first be deleted";
inline constexpr char kAlarmCorrected[] =
    "Alarm Settings were automatically modified. Do you want to fix or review your alarm settings? "
    "(Select NO to use corrected values) ";
inline constexpr char kCaptionAlarmEditor[] = "Alarm Editor";
// A number that is none, in the advanced properties and the alarm editor.
inline constexpr char kEnteredIncorrectly[] = "The value entered was entered incorrectly.";
// Follows kEnteredIncorrectly in the alarm editor. {field}: the check box's label and the value's
// part; {form}: kAlarmDecimalForm or kAlarmWholeForm.
inline constexpr char kAlarmValueForm[] =
    "{field} must be {form}, the same in every language setting; nothing was written.";
inline constexpr char kAlarmDecimalForm[] = "a number in digits, with a point before any decimals (1.5)";
inline constexpr char kAlarmWholeForm[] = "a whole number in digits";
inline constexpr char kSaved[] = "saved";
// Refusals of our own: what the stored definition or the server could not carry.
inline constexpr char kRequestSeparators[] =
    "The read request string must not contain '~' or '&': they separate the fields of the stored item.";
inline constexpr char kArgumentSeparators[] =
    "Equation arguments must not contain ',', '&' or '~': they separate the parts of the stored item.";
inline constexpr char kDefinitionTooLong[] =
    "The item definition would be 60 characters or longer, which the OPC Server does not load. "
    "Shorten the request string or the arguments.";
inline constexpr char kCustomNoCommDevice[] =
    "The communications device of this item is not in the tag tree; the custom item was not stored.";
// {field}: as the window labels it; {characters}: their code points ("U+03A9, U+20AC").
inline constexpr char kUnstorableText[] =
    "\"{field}\" holds characters that the configuration cannot store: {characters}. It keeps 8-bit Western "
    "European (Latin-1) text only; nothing was written.";
// {kind}: "communications device", "measurement device" or "item"; {name}: its path in the tree.
inline constexpr char kNoLongerStored[] =
    "The {kind} {name} is no longer stored (it may have been deleted in another window); nothing was written. "
    "Press Ctrl+N to read the configuration again.";
// Follows kDevicesFirst when the tree shows no device but the store holds some. {comm}, {devices}.
inline constexpr char kDevicesStoredNotShown[] =
    "{comm} holds devices that this window does not show: {devices}. Press Ctrl+N to read the configuration "
    "again.";
// {field}: as the window labels it; {character}: its code point, with its name where it has a short one.
inline constexpr char kControlCharacter[] =
    "\"{field}\" holds the control character {character}, which a name or an address cannot carry; nothing was "
    "written.";

// Closing.
inline constexpr char kCloseUnsaved[] =
    "Device Update not saved.  Do you still want to close application?";
inline constexpr char kCaptionCloseWarning[] = "Setbench Close Warning";
inline constexpr char kRestartNotice[] =
    "The OPC Server will have to be restarted before edited devices will be available.";

}  // namespace talvern::setbench::text
