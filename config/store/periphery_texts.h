#pragma once
// Captions and messages of the advanced properties, the server options, help and the report,
// verbatim.
namespace talvern::setbench::text {

// Advanced properties.
inline constexpr char kAdvancedCaption[] = "Features: Advanced Properties";
inline constexpr char kAdvancedNoType[] = "Unable to access registry entry type.";
inline constexpr char kAdvancedNoWriteType[] = "Unable to access registry entry type to write value.";
inline constexpr char kAdvancedTolerance[] = "The value entered is out of tolerance";

// Server options and the log-on entry.
inline constexpr char kOptionsCaption[] = "Server Options";
inline constexpr char kRunKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr char kRunValueName[] = "TALVERN OPC";
inline constexpr char kServerProgram[] = "TAKyrelOPC";
// Our own wording for what the OK of the options changed and what it kept: {scope} and {new} stand
// for one of the two scopes, {reason} for the reason that goes with {scope}.
inline constexpr char kForAllUsers[] = "for all users";
inline constexpr char kForCurrentUser[] = "for the current user";
inline constexpr char kNoMachineAccess[] = "you have no write access to the machine's settings";
inline constexpr char kNoUserAccess[] = "your own settings could not be written";
inline constexpr char kAutostartNotWritten[] = "its autostart file {file} could not be written ({why})";
inline constexpr char kLogonNotSet[] = "The OPC Server could not be set to start at log-on {scope}: {reason}.";
inline constexpr char kLogonNothingChanged[] = "Nothing was changed.";
inline constexpr char kLogonChooseCurrentUser[] = "Choose \"Current User\" or ask an administrator.";
inline constexpr char kLogonStillStarts[] = "It still starts at log-on {scope}.";
inline constexpr char kLogonNotRewritten[] =
    "The OPC Server still starts at log-on {scope} as before, but its entry could not be written again: {reason}.";
inline constexpr char kLogonNotRemoved[] =
    "The OPC Server still starts at log-on {scope}: its entry could not be removed because {reason}.";
inline constexpr char kLogonOldNotRemoved[] =
    "The OPC Server now starts at log-on {new}, and still {scope}: the entry {scope} could not be removed "
    "because {reason}.";
inline constexpr char kLogonLost[] =
    "The OPC Server no longer starts at log-on {scope}: its entry was removed but could not be written again.";

// Help. Our own wording: the desktop could not open a help page.
inline constexpr char kHelpNotOpened[] = "The help file %1 could not be opened.";

// Configuration report.
inline constexpr char kReportTitle[] = "         TALVERN Electronics OPC Server Configuration  ";
// Our own wording.
inline constexpr char kReportNotWritten[] = "The report file could not be written: ";

}  // namespace talvern::setbench::text
