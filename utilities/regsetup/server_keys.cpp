/*
 * Writes the server's key chain: the vendor key, then the product key, then CommDevices and Server
 * under it, granting the group access on each. A local Writer records every outcome line in order
 * and counts the failures. RunSetup echoes the failures to standard error, and FailureSummary
 * turns a result into text for a person. The group itself is parsed from the command line or the
 * dialog, and ShownText escapes names before they go into any message.
 */
#include "utilities/regsetup/server_keys.h"

#include <cstdio>
#include <iostream>

#include "platform/com/text_encoding.h"
#include "platform/registry/registry.h"
#include "server/config/config_tree.h"

namespace talvern::keyrig {
namespace {

using namespace talvern::platform;

// These paths are relative to HKEY_LOCAL_MACHINE. The shown names join them with backslashes.
constexpr char kVendorKey[] = "Software\\Talvern Electronics";
constexpr char kProductSubKey[] = "KyrelOPC";
constexpr char kCommDevicesSubKey[] = "CommDevices";
constexpr char kServerSubKey[] = "Server";

// Maps a few statuses to readable text, such as 1332 to "no such group (1332)". Any other status
// is shown by its number.
std::string Describe(LSTATUS status) {
  switch (status) {
    case ERROR_ACCESS_DENIED: return "access denied (5)";
    case ERROR_INVALID_PARAMETER: return "invalid parameter (87)";
    case 1332: return "no such group (1332)";
    default: return "error " + std::to_string(status);
  }
}

// Either output pointer may be null. The lines are then dropped, but failures are still counted.
class Writer {
 public:
  Writer(std::string_view group, std::vector<std::string>* errors, std::vector<std::string>* written)
      : group_(group), errors_(errors), written_(written) {}

  // Creates (or opens) one key with the setup tool's class; null on failure, which is reported.
  HKEY Create(HKEY parent, std::string_view subKey, const std::string& shownName) {
    HKEY key = nullptr;
    DWORD disposition = 0;
    const LSTATUS rc = RegCreateKeyEx(parent, subKey, tree::kClassSetupTool, KEY_ALL_ACCESS, &key,
                                      &disposition);
    if (rc != ERROR_SUCCESS) {
      Fail("cannot create key HKEY_LOCAL_MACHINE\\" + shownName + ": " + Describe(rc));
      return nullptr;
    }
    // An existing key counts as written, marked "(there already)", so a second run still lists
    // every key.
    Done("key HKEY_LOCAL_MACHINE\\" + shownName + (disposition == REG_OPENED_EXISTING_KEY ? " (there already)" : ""));
    return key;
  }

  void Grant(HKEY key, const std::string& shownName) {
    const LSTATUS rc = RegGrantGroupAccess(key, group_);
    // The group goes through ShownText, so a control character in a typed name appears as an
    // escape in this line.
    const std::string grant = "group \"" + ShownText(group_) + "\" access to MACHINE\\" + shownName;
    if (rc != ERROR_SUCCESS) Fail("cannot grant " + grant + ": " + Describe(rc));
    else Done(grant);
  }

  void SetOne(HKEY key, const char* name, const std::string& shownKey) {
    const LSTATUS rc = RegSetDword(key, name, 1);
    if (rc != ERROR_SUCCESS) Fail(std::string("cannot set value ") + name + ": " + Describe(rc));
    else Done(std::string("value ") + name + " = 1 in HKEY_LOCAL_MACHINE\\" + shownKey);
  }

  void Done(std::string text) {
    if (written_) written_->push_back(std::move(text));
  }

  void Fail(std::string text) {
    if (errors_) errors_->push_back(std::move(text));
    // The count goes up even when errors_ is null, so CreateServerKeys still returns the right
    // number.
    ++failures_;
  }
  int failures() const { return failures_; }

 private:
  std::string group_;
  std::vector<std::string>* errors_;
  std::vector<std::string>* written_;
  int failures_ = 0;
};

}  // namespace

std::string ShownText(std::string_view text) {
  // The text is converted first, and the loop then works on the resulting bytes.
  const std::string utf8 = platform::BytesToBstr(text);
  std::string shown;
  char escape[8];
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const auto byte = static_cast<unsigned char>(utf8[i]);
    const auto next = i + 1 < utf8.size() ? static_cast<unsigned char>(utf8[i + 1]) : 0;
    if (byte < 0x20 || byte == 0x7F) {
      std::snprintf(escape, sizeof escape, "\\x%02X", byte);
      shown += escape;
    } else if (byte == 0xC2 && next >= 0x80 && next <= 0x9F) {  // U+0080 to U+009F
      std::snprintf(escape, sizeof escape, "\\u%04X", next);
      shown += escape;
      ++i;
    } else {
      // Any other byte, including the parts of longer UTF-8 characters, is copied unchanged.
      shown += utf8[i];
    }
  }
  return shown;
}

std::string JoinArguments(int argc, const char* const* argv) {
  std::string line;
  // Starting at 1 skips the program's name. For {"keyrig", "Group=Power", "Users"} the line is
  // "Group=Power Users", so a group with a blank survives the join.
  for (int i = 1; i < argc; ++i) {
    if (i > 1) line += ' ';
    line += argv[i];
  }
  return line;
}

std::optional<std::string> GroupFromCommandLine(std::string_view commandLine) {
  // The whole line is searched, not a first stretch of it: a cut line could cut the group name.
  const auto at = commandLine.find(kGroupSwitch);
  if (at == std::string_view::npos) return std::nullopt;
  // sizeof minus 1 is the switch's length without its terminator, 6. Everything after the first
  // match becomes the group, so "/q Group=ops" gives "ops".
  std::string group(commandLine.substr(at + sizeof kGroupSwitch - 1));
  if (group.empty()) return std::nullopt;
  return group;
}

std::string GroupFromDialogText(std::string_view text) {
  // Only leading blanks are removed; trailing ones stay. "  operators" gives "operators".
  const auto first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return kEveryone;
  return std::string(text.substr(first));
}

int CreateServerKeys(std::string_view group, std::vector<std::string>* errors, std::vector<std::string>* written) {
  // An empty group is resolved to "Everyone" before the length check, so the check and the grants
  // see the same name.
  const std::string name = group.empty() ? std::string(kEveryone) : std::string(group);
  Writer w(name, errors, written);
  // The length is counted in bytes. 99 passes; 100 is refused before any key is created.
  if (name.size() > kMaxGroupName) {
    w.Fail("group name longer than " + std::to_string(kMaxGroupName) + " characters; nothing written");
    return w.failures();
  }

  const std::string vendorName = kVendorKey;
  const std::string productName = vendorName + "\\" + kProductSubKey;
  ScopedKey vendor(w.Create(HKEY_LOCAL_MACHINE, kVendorKey, vendorName));
  // The product key is created under the vendor handle, so a failed vendor key ends the run here.
  if (!vendor) return w.failures();
  w.Grant(vendor.get(), vendorName);

  ScopedKey product(w.Create(vendor.get(), kProductSubKey, productName));
  if (!product) return w.failures();
  w.Grant(product.get(), productName);

  const std::string commName = productName + "\\" + kCommDevicesSubKey;
  // A failed CommDevices key does not stop the Server key.
  if (ScopedKey comm(w.Create(product.get(), kCommDevicesSubKey, commName)); comm)
    w.Grant(comm.get(), commName);

  const std::string serverName = productName + "\\" + kServerSubKey;
  if (ScopedKey server(w.Create(product.get(), kServerSubKey, serverName)); server) {
    w.Grant(server.get(), serverName);
    // The values are set whenever the Server key opened, even when its grant failed.
    w.SetOne(server.get(), tree::kLogging, serverName);
    w.SetOne(server.get(), tree::kShowTrayIcon, serverName);
  }
  // RunSetup ignores this count; ExitCode relies on the errors vector.
  return w.failures();
}

SetupResult RunSetup(std::string_view group) {
  SetupResult result;
  CreateServerKeys(group, &result.errors, &result.written);
  // Each error is printed once, in the order it happened.
  for (const std::string& e : result.errors) std::cerr << "Keyrig: " << e << '\n';
  return result;
}

std::string FailureSummary(const SetupResult& result) {
  std::string text = "The registry setup did not finish.\n\nWritten:\n";
  if (result.written.empty()) text += "nothing\n";
  for (const std::string& line : result.written) text += line + "\n";
  text += "\nNot written:\n";
  for (const std::string& line : result.errors) text += line + "\n";
  return text;
}

}  // namespace talvern::keyrig
