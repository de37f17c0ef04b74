#include "config/store/server_options.h"

#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <utility>
#include <vector>

#include "config/store/periphery_texts.h"
#include "config/store/registry_value.h"
#include "platform/paths/replace_file.h"
#include "platform/registry/registry.h"
#include "server/config/config_tree.h"

namespace talvern::setbench {

using namespace platform;

namespace {

HKEY RunRoot(bool allUsers) { return allUsers ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER; }

constexpr const char* kSwitchNames[] = {tree::kLogging, tree::kShowTrayIcon, tree::kStayActive};

// The message with {scope} and {reason} for the entry `state` and {new} for the entry `chosen`; a
// `reason` given replaces the one that goes with the scope.
std::string Say(std::string message, LogonState state, LogonState chosen = kLogonNone, std::string_view reason = {}) {
  const auto scope = [](LogonState of) { return of == kLogonAllUsers ? text::kForAllUsers : text::kForCurrentUser; };
  if (reason.empty()) reason = state == kLogonAllUsers ? text::kNoMachineAccess : text::kNoUserAccess;
  const std::pair<std::string_view, std::string_view> parts[] = {
      {"{scope}", scope(state)}, {"{reason}", reason}, {"{new}", scope(chosen)}};
  for (const auto& [placeholder, part] : parts)
    for (auto at = message.find(placeholder); at != std::string::npos; at = message.find(placeholder, at + part.size()))
      message.replace(at, placeholder.size(), part);
  return message;
}

// One argument of a desktop entry's command line: quoted when it holds a reserved character, with
// '"', '`', '$' and the backslash escaped inside; '%' doubled so that it is no field code.
std::string ExecArgument(const std::string& text) {
  constexpr std::string_view kReserved = " \t\n\r\"'\\><~|&;$*?#`()";
  const bool quoted = text.find_first_of(kReserved) != std::string::npos;
  std::string argument = quoted ? "\"" : "";
  for (const char c : text) {
    if (quoted && (c == '"' || c == '`' || c == '$' || c == '\\')) argument += '\\';
    argument += c;
    if (c == '%') argument += '%';
  }
  if (quoted) argument += '"';
  return argument;
}

// A desktop entry's Exec for one program without arguments, with the escapes of every desktop
// entry string over the whole.
std::string DesktopExec(const std::string& program) {
  // GLib looks the program up before it expands "%%" and refuses an entry whose program it cannot
  // find, so a path with '%' is handed to a shell as its $0 (env would take a path with '=' for a
  // variable). Other paths keep the plain form of the entries already written.
  const std::string line = program.find('%') == std::string::npos
                               ? ExecArgument(program)
                               : "/bin/sh -c " + ExecArgument("exec \"$0\"") + " " + ExecArgument(program);
  std::string value;
  for (const char c : line) {
    switch (c) {
      case '\\': value += "\\\\"; break;
      case '\n': value += "\\n"; break;
      case '\t': value += "\\t"; break;
      case '\r': value += "\\r"; break;
      default: value += c;
    }
  }
  return value;
}

bool WriteAutostart(bool allUsers, const std::string& program, const std::string& name, std::string* why) {
  const std::string file = AutostartFile(allUsers);
  std::error_code ignored;
  std::filesystem::create_directories(std::filesystem::path(file).parent_path(), ignored);
  const std::string entry = "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=" + DesktopExec(program) +
                            "\nTerminal=false\nX-GNOME-Autostart-enabled=true\n";
  const int fault = ReplaceFileContents(file, entry);
  if (fault && why) {
    // Left to right, so that braces in the file's name are never taken for the second place.
    *why = text::kAutostartNotWritten;
    const auto at = why->find("{file}");
    why->replace(at, 6, file);
    why->replace(why->find("{why}", at + file.size()), 5, ReplaceFileFaultText(file, fault));
  }
  return fault == 0;
}

}  // namespace

ServerSwitches ReadServerSwitches() {
  ServerSwitches switches;
  bool* fields[] = {&switches.logging, &switches.showTrayIcon, &switches.stayActive};
  ScopedKey key;
  if (RegCreateKeyEx(HKEY_LOCAL_MACHINE, tree::kServerKey, tree::kClassServer, KEY_ALL_ACCESS, key.out(), nullptr) !=
          ERROR_SUCCESS &&
      RegOpenKeyEx(HKEY_LOCAL_MACHINE, tree::kServerKey, KEY_READ, key.out()) != ERROR_SUCCESS)
    return switches;
  for (int i = 0; i < 3; ++i) {
    DWORD type = 0, value = 0, size = sizeof value;
    if (RegQueryValueEx(key.get(), kSwitchNames[i], &type, reinterpret_cast<BYTE*>(&value), &size) == ERROR_SUCCESS &&
        type == REG_DWORD)
      *fields[i] = value != 0;
  }
  return switches;
}

bool WriteServerSwitches(const ServerSwitches& switches) {
  ScopedKey key;
  if (RegCreateKeyEx(HKEY_LOCAL_MACHINE, tree::kServerKey, tree::kClassServer, KEY_ALL_ACCESS, key.out(), nullptr) !=
      ERROR_SUCCESS)
    return false;
  const bool values[] = {switches.logging, switches.showTrayIcon, switches.stayActive};
  bool ok = true;
  for (int i = 0; i < 3; ++i) ok &= RegSetDword(key.get(), kSwitchNames[i], values[i] ? 1 : 0) == ERROR_SUCCESS;
  return ok;
}

std::string RunEntryData(const std::string& modulePath) {
  const auto slash = modulePath.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : modulePath.substr(0, slash);
  return folder + "/" + text::kServerProgram;
}

std::string AutostartFolder(bool allUsers) {
  if (allUsers) {
    const char* system = std::getenv("TALVERN_SYSTEM_AUTOSTART_DIR");
    return system && *system ? system : "/etc/xdg/autostart";
  }
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config) return std::string(config) + "/autostart";
  const char* home = std::getenv("HOME");
  return std::string(home ? home : "") + "/.config/autostart";
}

std::string AutostartFile(bool allUsers) { return AutostartFolder(allUsers) + "/talvern-opc.desktop"; }

int AddRunEntry(const std::string& modulePath, const std::string& name, bool allUsers, std::string* why) {
  ScopedKey key;
  if (RegCreateKeyEx(RunRoot(allUsers), text::kRunKey, tree::kClassServer, KEY_ALL_ACCESS, key.out(), nullptr) !=
      ERROR_SUCCESS)
    return 0;
  // The whole path: cut to a Windows path limit it would name a folder without the server.
  const std::string data = RunEntryData(modulePath);
  if (RegSetString(key.get(), name, data, false) != ERROR_SUCCESS) return 0;
  // The Run value and the autostart entry stand or fall together.
  if (!WriteAutostart(allUsers, data, name, why)) {
    RegDeleteValue(key.get(), name);
    return 0;
  }
  return 1;
}

int RemoveRunEntry(const std::string& name, bool allUsers) {
  ScopedKey key;
  if (RegCreateKeyEx(RunRoot(allUsers), text::kRunKey, tree::kClassServer, KEY_ALL_ACCESS, key.out(), nullptr) !=
      ERROR_SUCCESS)
    return 0;
  DWORD type = REG_NONE;
  std::vector<BYTE> data;
  const bool had = QueryWholeValue(key.get(), name, &type, &data);
  const LSTATUS removed = RegDeleteValue(key.get(), name);
  if (removed != ERROR_SUCCESS && removed != ERROR_FILE_NOT_FOUND) return 0;
  std::error_code error;
  std::filesystem::remove(AutostartFile(allUsers), error);
  // The two stand or fall together: an autostart file left in place would still start the server.
  if (error && had)
    RegSetValueEx(key.get(), name, type, data.data(), static_cast<DWORD>(data.size()));
  return removed == ERROR_SUCCESS && !error ? 1 : 0;
}

int QueryRunEntry(const std::string& name, bool allUsers, int* present) {
  *present = 0;
  ScopedKey key;
  // Opened for reading when it cannot be created: a user may see the machine's entry without
  // being able to change it.
  if (RegCreateKeyEx(RunRoot(allUsers), text::kRunKey, tree::kClassServer, KEY_ALL_ACCESS, key.out(), nullptr) !=
          ERROR_SUCCESS &&
      RegOpenKeyEx(RunRoot(allUsers), text::kRunKey, KEY_READ, key.out()) != ERROR_SUCCESS)
    return 0;
  DWORD type = 0, size = 0;
  if (RegQueryValueEx(key.get(), name, &type, nullptr, &size) == ERROR_SUCCESS && type == REG_SZ && size > 0)
    *present = 1;
  return 1;
}

LogonState QueryLogonState() {
  LogonState state = kLogonNone;
  int present = 0;
  QueryRunEntry(text::kRunValueName, false, &present);
  if (present) state = kLogonCurrentUser;
  QueryRunEntry(text::kRunValueName, true, &present);
  if (present) state = kLogonAllUsers;
  return state;
}

std::string ApplyLogonChoice(const std::string& modulePath, LogonState found, LogonState chosen) {
  const auto remove = [](LogonState state) {
    return RemoveRunEntry(text::kRunValueName, state == kLogonAllUsers) == 1;
  };
  std::string why;  // of the autostart file, when it is what could not be written
  const auto add = [&](LogonState state) {
    return AddRunEntry(modulePath, text::kRunValueName, state == kLogonAllUsers, &why) == 1;
  };
  if (chosen == found) {
    if (found == kLogonNone) return {};
    if (!remove(found)) return Say(text::kLogonNotRewritten, found);
    if (!add(chosen)) return Say(text::kLogonLost, found);
    return {};
  }
  // The new entry first: a user who may not write it keeps the one he had.
  if (chosen != kLogonNone && !add(chosen)) {
    const std::string message = Say(text::kLogonNotSet, chosen, kLogonNone, why) + " ";
    if (found != kLogonNone) return message + Say(text::kLogonStillStarts, found);
    if (chosen == kLogonAllUsers) return message + text::kLogonNothingChanged + " " + text::kLogonChooseCurrentUser;
    return message + text::kLogonNothingChanged;
  }
  if (found != kLogonNone && !remove(found))
    return chosen == kLogonNone ? Say(text::kLogonNotRemoved, found) : Say(text::kLogonOldNotRemoved, found, chosen);
  return {};
}

}  // namespace talvern::setbench
