#pragma once
// What the setup tool writes: the server's keys under HKEY_LOCAL_MACHINE with a group's full access,
// and the group taken from the command line or the dialog. No window here.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace talvern::keyrig {

inline constexpr std::size_t kMaxGroupName = 99;
inline constexpr char kEveryone[] = "Everyone";
inline constexpr char kGroupSwitch[] = "Group=";

// The command line as one text, as the tool reads it: the arguments after the program's name,
// joined by blanks.
std::string JoinArguments(int argc, const char* const* argv);

// The text behind "Group=" (exact case, anywhere); nullopt when there is no switch or nothing
// follows it, in which case the dialog asks.
std::optional<std::string> GroupFromCommandLine(std::string_view commandLine);

// The group for the dialog's text after OK: leading blanks removed, "Everyone" when nothing is left.
std::string GroupFromDialogText(std::string_view text);

// A name from outside as a message shows it: control characters, including the one-byte C1 ones,
// as escapes ("\x1B", "\u009B"), so that the name cannot drive the terminal that shows it. Bytes
// that are not UTF-8 are read as Latin-1.
std::string ShownText(std::string_view text);

// Creates the keys, grants `group` ("Everyone" when empty) full access and sets the server's
// Logging and ShowTrayIcon to 1. Every failure adds a line to *errors, and every key, grant and
// value that was written a line to *written (when given); 0 when there was no failure.
// A group longer than kMaxGroupName is refused before anything is written: a cut name could name
// another group. A failed grant does not stop the keys and values after it.
int CreateServerKeys(std::string_view group, std::vector<std::string>* errors,
                     std::vector<std::string>* written = nullptr);

// One run of the tool: what was written and what failed, in the order it happened.
struct SetupResult {
  std::vector<std::string> written;
  std::vector<std::string> errors;
  int ExitCode() const { return errors.empty() ? 0 : 1; }
};

// CreateServerKeys for the program, every failure also as a line on standard error.
SetupResult RunSetup(std::string_view group);

// A failed run told to a person: what was written (all of it) and what was not.
std::string FailureSummary(const SetupResult& result);

}  // namespace talvern::keyrig
