#pragma once
// The server's three switches and its log-on entry: the "TALVERN OPC" value of the Run key of the
// current user or of all users, kept in step with an XDG autostart entry that starts the server at
// log-on on this platform.
#include <string>

namespace talvern::setbench {

struct ServerSwitches {
  bool logging = false;
  bool showTrayIcon = false;
  bool stayActive = false;
};

// Creates the server settings key when missing; a value that is not a DWORD reads as unchecked.
ServerSwitches ReadServerSwitches();
bool WriteServerSwitches(const ServerSwitches& switches);

// The server's path beside the tool's own module.
std::string RunEntryData(const std::string& modulePath);
// The autostart folder: $XDG_CONFIG_HOME/autostart for the current user; for all users the system
// folder, TALVERN_SYSTEM_AUTOSTART_DIR when set, else /etc/xdg/autostart.
std::string AutostartFolder(bool allUsers);
std::string AutostartFile(bool allUsers);

// 1 on success, 0 when the key could not be opened or a write failed (then nothing is left behind);
// when it was the autostart file, *why says so with the file's name and the reason.
int AddRunEntry(const std::string& modulePath, const std::string& name, bool allUsers, std::string* why = nullptr);
// 1 when the value was there and it and the autostart file are gone; when the file cannot be
// removed the value stays too.
int RemoveRunEntry(const std::string& name, bool allUsers);
// 0 only when the key could not be opened or created; *present 1 when a REG_SZ with data exists.
int QueryRunEntry(const std::string& name, bool allUsers, int* present);

enum LogonState : int { kLogonNone = 1, kLogonAllUsers = 2, kLogonCurrentUser = 3 };
LogonState QueryLogonState();
// OK of the options: replaces the entry found by the one chosen. When not all of that could be
// done, the message that says what changed and what was kept; else "".
std::string ApplyLogonChoice(const std::string& modulePath, LogonState found, LogonState chosen);

}  // namespace talvern::setbench
