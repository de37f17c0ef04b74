#pragma once
// The data logger's own captions, messages and file texts, kept verbatim in one place.

namespace talvern::logger::texts {

inline constexpr const char* kProgramName = "Tallybook";
inline constexpr const char* kDefaultServer = "TalvernOPC.Kyrel";
inline constexpr const char* kDefaultVersion = "2.1.0";

// Default files, as Windows paths; they go through the drive mapping.
inline constexpr const char* kInfoLogPath = "c:\\LoggerInfo.txt";
inline constexpr const char* kDataLogPath = "c:\\DataLog.txt";
inline constexpr const char* kSaveLogDefaultPath = "c:\\log.txt";
inline constexpr const char* kSaveLogFolder = "c:\\";

// Main window.
inline constexpr const char* kCaptionInactive = " (Inactive) -- Tallybook (OPC Client)";
inline constexpr const char* kCaptionSuffix = " -- Tallybook (OPC Client)";
inline constexpr const char* kLabelItems = "OPC Items";
inline constexpr const char* kLabelValue = "Value";
inline constexpr const char* kLabelLogUnassigned = "Log of: (unassigned)";
inline constexpr const char* kStatusInitial = "First select Access,Server as TalvernOPC.Kyrel";
inline constexpr const char* kStatusDuplicate = "Selected item all ready is being displayed";
inline constexpr const char* kStatusSelectTags = "Now select some tags using Access,Properties";
inline constexpr const char* kStatusNoTags =
    "Server has no tags.  Either run Setbench Software to add more tags or select a different server";
// Shown instead of overrunning the item tables.
inline constexpr const char* kStatusNameTableFull = "Item not added: no more than 31 different items can be logged";
inline constexpr const char* kStatusHandleTableFull = "Item not added: no more than 301 items can be read from one server";
inline constexpr const char* kMenuFile = "&File";
inline constexpr const char* kMenuSaveLogAs = "Save Log As";
inline constexpr const char* kMenuExit = "E&xit";
inline constexpr const char* kMenuAccess = "&Access";
inline constexpr const char* kMenuServer = "&Server";
inline constexpr const char* kMenuProperties = "&Properties";

// Writes.
inline constexpr const char* kSetPointTag = "SetPoint1";
inline constexpr const char* kHardResetTag = "HardReset";
inline constexpr const char* kSetPointPrompt = "Please provide a SetPoint1 value";
inline constexpr const char* kSetPointDefault = "1.0";
inline constexpr const char* kSetPointMissing = "No SetPoint1 value was specified.";
inline constexpr const char* kHardResetQuestion = "Do you really want to send a HardReset?";
inline constexpr const char* kOnlyWrites = "Only can change SetPoint1 property or send HardReset";
inline constexpr const char* kWriteErrorTitle = "Error in Write";

// Server and item dialogs.
inline constexpr const char* kServerDialogCaption = "Select Server";
inline constexpr const char* kServerDialogLabel = "Click on OPC Server name to connect";
inline constexpr const char* kPleaseWait = "Please Wait";
inline constexpr const char* kSearchMessage = "Please wait while Data Logger searches for available OPC Servers";
inline constexpr const char* kItemDialogCaption = "Select Properties to Monitor";
inline constexpr const char* kItemDialogLabel =
    "List of items in selected  OPC Server Click on to display current value";
// A server that could not be connected: the text, the server's name, the advice.
inline constexpr const char* kConnectFailed = "Unable to connect to OPC Server ";
inline constexpr const char* kConnectFailedAdvice = ".  Make sure the server is running, then select it again.";
inline constexpr const char* kTagOverflow =
    "Warning: Tag overflow occurred.  Unable to complete set of available tags";

// Log saving.
inline constexpr const char* kSaveDialogCaption = "Enter Filename to store Logged Data";
inline constexpr const char* kSaveDialogLabel = "File Name ";
inline constexpr const char* kSaveFailed = "Unable to save log file";
// Saving over the file the logger appends to would throw its history away. %1 the path typed or
// picked, %2 the log file's path; each on a line of its own so that neither is broken.
inline constexpr const char* kSaveOverRunningLog =
    "Log not saved: Tallybook is logging to this file.\nFile Name: %1\nLog file: %2\nChoose another file name.";
inline constexpr const char* kSavedFirstHeading = "Entries for first tag";
inline constexpr const char* kSavedSecondHeading = "Entries for second tag";

// Splash.
inline constexpr const char* kSplashPlatform = "Windows";
inline constexpr const char* kSplashWarning = "Warning";

inline constexpr const char* kOk = "OK";
inline constexpr const char* kCancel = "Cancel";

}  // namespace talvern::logger::texts
