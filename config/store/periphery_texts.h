#pragma once
// Captions and messages of the advanced properties, the server options, help and the report,
// verbatim.
namespace talvern::setbench::text {

// Advanced properties.
inline constexpr char kAdvancedCaption[] = "Features: Advanced Properties";
inline constexpr char kAdvancedNoType[] = "Unable to access registry entry type.";
inline constexpr char kAdvancedNoWriteType[] = "Unable to access registry entry type to write value.";
inline constexpr char kAdvancedEmpty[] = "The value entered was entered incorrectly.";
inline constexpr char kAdvancedTolerance[] = "The value entered is out of tolerance";

// Server options and the log-on entry.
inline constexpr char kOptionsCaption[] = "Server Options";
inline constexpr char kRunKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr char kRunValueName[] = "TALVERN OPC";
inline constexpr char kServerProgram[] = "TAKyrelOPC";
// Our own wording: the machine's settings could not be written for all users.
inline constexpr char kAllUsersDenied[] =
    "The OPC Server could not be set to start at log-on for all users: you have no write access to "
    "the machine's settings. Choose \"Current User\" or ask an administrator.";

// Help. Our own wording: the desktop could not open a help page.
inline constexpr char kHelpNotOpened[] = "The help file %1 could not be opened.";

// Configuration report.
inline constexpr char kReportTitle[] = "         TALVERN Electronics OPC Server Configuration  ";
// Our own wording.
inline constexpr char kReportNotWritten[] = "The report file could not be written: ";

}  // namespace talvern::setbench::text
