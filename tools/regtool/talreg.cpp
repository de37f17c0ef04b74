// talreg: the registry from the command line, in the manner of the Windows reg tool. Its command
// line and its output are UTF-8; the store keeps 8-bit text (see store_text.h).
#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "platform/com/c_locale_text.h"
#include "platform/registry/registry.h"
#include "tools/regtool/reg_file.h"
#include "tools/regtool/store_text.h"

namespace {

using namespace talvern::platform;
using talvern::regfile::FromStoreText;
using talvern::regfile::RegistryErrorText;

constexpr const char* kUsage =
    "Usage:\n"
    "  talreg query KEY [/v NAME | /ve] [/s]\n"
    "  talreg add KEY [/v NAME | /ve] [/t TYPE] [/d DATA] [/f]\n"
    "  talreg delete KEY [/v NAME | /ve | /va] [/f]\n"
    "  talreg export KEY FILE [/y]\n"
    "  talreg import FILE\n"
    "KEY starts with HKLM, HKCU or HKCR (or their long names).\n"
    "TYPE is REG_SZ (the default), REG_EXPAND_SZ, REG_MULTI_SZ (items separated by \\0),\n"
    "REG_DWORD (decimal or 0x hex) or REG_BINARY (hex digits) or REG_NONE.\n";

// Switches that ParseOptions gathers from argv[2] onward. The parser accepts any mix, and each
// command then rejects the switches it does not take, with a syntax error.
struct Options {
  std::vector<std::string> positional;
  std::optional<std::string> value;  // /v NAME, or "" for /ve
  bool allValues = false;            // /va
  std::optional<std::string> type;
  std::optional<std::string> data;
  bool force = false;   // /f, and /y for export
  bool recurse = false;  // /s
};

// Commands and switches match in any case, so "QUERY" and "/V" are accepted.
bool Same(const std::string& a, const char* b) { return EqualsNoCase(a, b); }

// Returns 1 so that a command can end with `return Fail(...)`. main then treats the nonzero code
// as a failure and checks the hives.
int Fail(const std::string& message) {
  std::cerr << "ERROR: " << message << "\n";
  return 1;
}

int SyntaxError() {
  std::cerr << "ERROR: Invalid syntax.\n" << kUsage;
  return 1;
}

// Starts at 2 because argv[1] is the command. next() refuses a switch given twice and a switch at
// the end of the line with no argument after it.
bool ParseOptions(int argc, char** argv, Options& options) {
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    auto next = [&](std::optional<std::string>& slot) {
      if (i + 1 >= argc || slot) return false;
      slot = argv[++i];
      return true;
    };
    // Only the known switches: a path such as /tmp/x.reg is an argument.
    if (Same(arg, "/v")) { if (!next(options.value)) return false; }
    else if (Same(arg, "/ve")) { if (options.value) return false; options.value = ""; }
    else if (Same(arg, "/va")) options.allValues = true;
    else if (Same(arg, "/t")) { if (!next(options.type)) return false; }
    else if (Same(arg, "/d")) { if (!next(options.data)) return false; }
    else if (Same(arg, "/f") || Same(arg, "/y")) options.force = true;
    else if (Same(arg, "/s")) options.recurse = true;
    else if (arg.size() > 1 && arg[0] == '/' && arg.find_first_of("/.", 1) == std::string::npos) return false;
    else options.positional.push_back(arg);
  }
  return true;
}

// End of input counts as No. Only an answer that starts with y or Y is yes, so an empty line
// declines.
bool Confirm(const std::string& question) {
  std::cout << question << " (Yes/No)? " << std::flush;
  std::string answer;
  if (!std::getline(std::cin, answer)) return false;
  return !answer.empty() && (answer[0] == 'y' || answer[0] == 'Y');
}

// root and subKey are what the registry calls take, with subKey in the store's 8-bit form. display
// is UTF-8 for output and prompts.
struct KeyPath {
  HKEY root = nullptr;
  std::string subKey;
  std::string display;  // long root name and the rest
};

// The key typed on the command line, its path in the store's 8-bit form. Empty when understood,
// else what is wrong with it.
std::string ParseKey(const std::string& text, KeyPath& key) {
  std::string rootName, typed, unfit;
  if (!talvern::regfile::SplitRootedKey(text, &key.root, &typed, &rootName)) return "Invalid key name.";
  if (!talvern::regfile::ToStoreText(typed, &key.subKey, &unfit))
    return talvern::regfile::UnfitTextMessage(typed, unfit);
  // "HKLM\Software" displays as the long root name from SplitRootedKey followed by "\Software".
  // The stored path goes back through FromStoreText, so Latin-1 bytes print as UTF-8.
  key.display = key.subKey.empty() ? rootName : rootName + "\\" + FromStoreText(key.subKey);
  return "";
}

// A value name or data typed on the command line, in the store's form. Empty when it fits.
std::string ToStored(const std::string& typed, std::string* stored) {
  std::string unfit;
  if (talvern::regfile::ToStoreText(typed, stored, &unfit)) return "";
  return talvern::regfile::UnfitTextMessage(typed, unfit);
}

// Returns nullptr for any other type, so PrintValue prints the number instead, e.g. type 11 as
// "0xB".
const char* TypeName(DWORD type) {
  switch (type) {
    case REG_NONE: return "REG_NONE";
    case REG_SZ: return "REG_SZ";
    case REG_EXPAND_SZ: return "REG_EXPAND_SZ";
    case REG_BINARY: return "REG_BINARY";
    case REG_DWORD: return "REG_DWORD";
    case REG_MULTI_SZ: return "REG_MULTI_SZ";
    default: return nullptr;
  }
}

// Writes two uppercase digits for each byte with no separator: bytes 01 AB give "01AB", and empty
// data gives "".
std::string HexText(const std::string& data) {
  std::string out;
  char pair[3];
  for (unsigned char byte : data) {
    std::snprintf(pair, sizeof pair, "%02X", byte);
    out += pair;
  }
  return out;
}

std::string DataText(DWORD type, const std::string& data) {
  switch (type) {
    case REG_SZ:
    case REG_EXPAND_SZ:
      // Cuts at the first zero byte, so the terminator and anything after it are not shown.
      return FromStoreText(data.substr(0, data.find('\0')));
    case REG_DWORD:
      // Little-endian: bytes 78 56 34 12 print as 0x12345678. A REG_DWORD of any other size prints
      // as hex bytes.
      if (data.size() == 4) {
        const DWORD value = static_cast<unsigned char>(data[0]) | (static_cast<unsigned char>(data[1]) << 8) |
                            (static_cast<unsigned char>(data[2]) << 16) |
                            (static_cast<DWORD>(static_cast<unsigned char>(data[3])) << 24);
        char text[16];
        // 16 chars hold the longest result, "0xffffffff", with its terminator.
        std::snprintf(text, sizeof text, "0x%x", value);
        return text;
      }
      return HexText(data);
    case REG_MULTI_SZ: {
      std::string text = data;
      while (!text.empty() && text.back() == '\0') text.pop_back();
      std::string out;
      for (char c : text) out += c == '\0' ? std::string("\\0") : std::string(1, c);
      return FromStoreText(out);
    }
    default:
      return HexText(data);
  }
}

void PrintValue(const std::string& name, DWORD type, const std::string& data) {
  const char* typeName = TypeName(type);
  char number[16];
  std::snprintf(number, sizeof number, "0x%X", type);
  // The unnamed value prints as (Default). Names and data are converted to UTF-8 only for output.
  std::cout << "    " << (name.empty() ? "(Default)" : FromStoreText(name)) << "    " << (typeName ? typeName : number) << "    "
            << DataText(type, data) << "\n";
}

// Stops at the first status other than success or ERROR_NO_MORE_ITEMS. Values already printed stay
// on the output.
LSTATUS PrintValues(HKEY key) {
  for (DWORD index = 0;; ++index) {
    std::string name, data;
    DWORD type = 0;
    const LSTATUS status = talvern::regfile::ReadValueAt(key, index, &name, &type, &data);
    if (status == ERROR_NO_MORE_ITEMS) return ERROR_SUCCESS;
    if (status != ERROR_SUCCESS) return status;
    PrintValue(name, type, data);
  }
}

// The buffer size is passed in and replaced by the name's length on each call. On an error the
// names read so far are returned, and *status holds the error.
std::vector<std::string> SubkeyNames(HKEY key, LSTATUS* status) {
  std::vector<std::string> names;
  std::vector<char> name(16384);
  for (DWORD index = 0;; ++index) {
    DWORD nameLength = static_cast<DWORD>(name.size());
    *status = RegEnumKeyEx(key, index, name.data(), &nameLength, nullptr, nullptr);
    if (*status == ERROR_NO_MORE_ITEMS) {
      *status = ERROR_SUCCESS;
      return names;
    }
    if (*status != ERROR_SUCCESS) return names;
    names.emplace_back(name.data(), nameLength);
  }
}

// Without recurse, prints the key's values and then the full path of each direct child. With
// recurse, every key below is printed parent first, each with its values.
LSTATUS QueryTree(HKEY key, const std::string& display, bool recurse) {
  std::cout << "\n" << display << "\n";
  LSTATUS status = PrintValues(key);
  if (status != ERROR_SUCCESS) return status;
  if (!recurse) {
    const std::vector<std::string> children = SubkeyNames(key, &status);
    if (status != ERROR_SUCCESS) return status;
    if (!children.empty()) std::cout << "\n";
    for (const std::string& child : children) std::cout << display << "\\" << FromStoreText(child) << "\n";
    return ERROR_SUCCESS;
  }
  // Depth first with a stack of open keys rather than recursion, so any depth the store holds
  // can be listed; the path is one string that grows and shrinks with the walk.
  struct Level {
    ScopedKey key;
    std::size_t pathLength;
    DWORD next = 0;
  };
  std::string path = display;
  std::vector<Level> levels;
  // The first level has an empty ScopedKey that stands for `key`. That handle stays the caller's,
  // so the walk never closes it.
  levels.push_back(Level{ScopedKey(), path.size()});
  std::vector<char> name(16384);
  while (!levels.empty()) {
    Level& level = levels.back();
    HKEY current = level.key ? level.key.get() : key;
    DWORD nameLength = static_cast<DWORD>(name.size());
    // next is advanced before any child is pushed, so when the walk comes back to this level it
    // resumes at the following child.
    status = RegEnumKeyEx(current, level.next++, name.data(), &nameLength, nullptr, nullptr);
    if (status == ERROR_NO_MORE_ITEMS) {
      levels.pop_back();
      // Trims the path back to the parent, which undoes the "\child" appended when the finished
      // level was pushed.
      if (!levels.empty()) path.resize(levels.back().pathLength);
      continue;
    }
    if (status != ERROR_SUCCESS) return status;
    const std::string child(name.data(), nameLength);
    ScopedKey sub;
    status = RegOpenKeyEx(current, child, KEY_READ, sub.out());
    if (status != ERROR_SUCCESS) return status;
    path += "\\" + FromStoreText(child);
    std::cout << "\n" << path << "\n";
    status = PrintValues(sub.get());
    if (status != ERROR_SUCCESS) return status;
    // `level` may be left dangling by this push_back and is not used after it. The recorded length
    // includes this child's name, so its own children trim back to it.
    levels.push_back(Level{std::move(sub), path.size()});
  }
  return ERROR_SUCCESS;
}

int Query(const Options& options) {
  KeyPath path;
  if (options.positional.size() != 1 || options.allValues || options.type || options.data) return SyntaxError();
  if (const std::string why = ParseKey(options.positional[0], path); !why.empty()) return Fail(why);
  ScopedKey key;
  LSTATUS status = RegOpenKeyEx(path.root, path.subKey, KEY_READ, key.out());
  if (status != ERROR_SUCCESS) return Fail(RegistryErrorText(status));
  // With /v or /ve only that one value prints, and /s is not used.
  if (options.value) {
    std::string name;
    if (const std::string why = ToStored(*options.value, &name); !why.empty()) return Fail(why);
    DWORD type = 0, size = 0;
    // The first query asks only for the size. The second query fills a buffer of that size, and
    // the resize keeps the size that the second query reports.
    status = RegQueryValueEx(key.get(), name, &type, nullptr, &size);
    std::string data(size, '\0');
    if (status == ERROR_SUCCESS)
      status = RegQueryValueEx(key.get(), name, &type, reinterpret_cast<BYTE*>(data.data()), &size);
    if (status != ERROR_SUCCESS) return Fail(RegistryErrorText(status));
    data.resize(size);
    std::cout << "\n" << path.display << "\n";
    PrintValue(name, type, data);
    std::cout << "\n";
    return 0;
  }
  // One read transaction for the whole listing.
  const bool batch = RegBeginReadBatch(key.get()) == ERROR_SUCCESS;
  status = QueryTree(key.get(), path.display, options.recurse);
  if (batch) RegEndBatch(key.get(), true);
  if (status != ERROR_SUCCESS) return Fail(RegistryErrorText(status));
  return 0;
}

// The bytes `talreg add` stores for /t TYPE /d DATA; false when the data does not suit the type.
bool EncodeData(const std::string& typeName, const std::string& text, DWORD* type, std::string* data) {
  if (Same(typeName, "REG_SZ") || Same(typeName, "REG_EXPAND_SZ")) {
    *type = Same(typeName, "REG_SZ") ? REG_SZ : REG_EXPAND_SZ;
    *data = text + '\0';
    return true;
  }
  if (Same(typeName, "REG_MULTI_SZ")) {
    *type = REG_MULTI_SZ;
    data->clear();
    std::size_t start = 0;
    // Splits at each literal backslash-zero: "a\0b" stores a,0,b,0,0, and the zero after the loop
    // ends the list. Empty text stores a single zero byte.
    while (start <= text.size() && !text.empty()) {
      std::size_t end = text.find("\\0", start);
      if (end == std::string::npos) end = text.size();
      *data += text.substr(start, end - start) + '\0';
      start = end + 2;
    }
    *data += '\0';
    return true;
  }
  if (Same(typeName, "REG_DWORD")) {
    *type = REG_DWORD;
    // Hex needs "0x" and at least one digit. "0x" alone is read as decimal and fails on 'x', and
    // empty text stores 0.
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const std::string digits = hex ? text.substr(2) : (text.empty() ? "0" : text);
    unsigned long long value = 0;
    for (char c : digits) {
      int digit = -1;
      if (c >= '0' && c <= '9') digit = c - '0';
      else if (hex && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
      else if (hex && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
      if (digit < 0) return false;
      value = value * (hex ? 16 : 10) + static_cast<unsigned>(digit);
      // Checked after each digit, so "4294967296" fails before it can wrap. A sign or a space also
      // fails.
      if (value > 0xFFFFFFFFull) return false;
    }
    *data = {static_cast<char>(value), static_cast<char>(value >> 8), static_cast<char>(value >> 16),
             static_cast<char>(value >> 24)};
    return true;
  }
  if (Same(typeName, "REG_BINARY") || Same(typeName, "REG_NONE")) {
    *type = Same(typeName, "REG_BINARY") ? REG_BINARY : REG_NONE;
    if (text.size() % 2) return false;
    data->clear();
    for (std::size_t i = 0; i < text.size(); i += 2) {
      unsigned byte = 0;
      // The isxdigit checks matter because %x skips leading white space, so " 1" would otherwise
      // parse. Odd-length text has already failed, and empty text stores no bytes.
      if (std::sscanf(text.substr(i, 2).c_str(), "%2x", &byte) != 1 || !isxdigit(text[i]) || !isxdigit(text[i + 1]))
        return false;
      *data += static_cast<char>(byte);
    }
    return true;
  }
  return false;
}

int Add(const Options& options) {
  KeyPath path;
  if (options.positional.size() != 1 || options.allValues || options.recurse) return SyntaxError();
  if (const std::string why = ParseKey(options.positional[0], path); !why.empty()) return Fail(why);
  // /t or /d needs /v or /ve. With none of them, add only creates the key.
  if (!options.value && (options.type || options.data)) return SyntaxError();
  DWORD type = REG_SZ;
  std::string name, text, data;
  if (options.value) {
    if (const std::string why = ToStored(*options.value, &name); !why.empty()) return Fail(why);
    // Missing /d stores an empty value of the type: "" for REG_SZ, and 0 for REG_DWORD through
    // EncodeData.
    if (const std::string why = ToStored(options.data.value_or(""), &text); !why.empty()) return Fail(why);
    if (!EncodeData(options.type.value_or("REG_SZ"), text, &type, &data))
      return Fail("Invalid data or type for the value.");
  }
  ScopedKey key;
  // Opens the key if it exists and creates it, with any missing parents, otherwise.
  LSTATUS status = RegCreateKeyEx(path.root, path.subKey, "", KEY_ALL_ACCESS, key.out(), nullptr);
  if (status != ERROR_SUCCESS) return Fail(RegistryErrorText(status));
  if (options.value) {
    DWORD size = 0;
    // Probes for an existing value by asking only for its size. The prompt shows the name as
    // typed, not the stored form.
    const bool exists = RegQueryValueEx(key.get(), name, nullptr, nullptr, &size) == ERROR_SUCCESS;
    if (exists && !options.force &&
        !Confirm("Value " + (options.value->empty() ? std::string("(Default)") : *options.value) +
                 " exists, overwrite")) {
      std::cout << "The operation was cancelled.\n";
      return 1;
    }
    status = RegSetValueEx(key.get(), name, type, reinterpret_cast<const BYTE*>(data.data()),
                           static_cast<DWORD>(data.size()));
    if (status != ERROR_SUCCESS) return Fail(RegistryErrorText(status));
  }
  std::cout << "The operation completed successfully.\n";
  return 0;
}

int Delete(const Options& options) {
  KeyPath path;
  if (options.positional.size() != 1 || options.type || options.data || options.recurse ||
      (options.value && options.allValues))
    return SyntaxError();
  if (const std::string why = ParseKey(options.positional[0], path); !why.empty()) return Fail(why);
  LSTATUS status = ERROR_SUCCESS;
  // Neither /v nor /va deletes the key with everything below it. A bare root is refused before the
  // store is touched.
  if (!options.value && !options.allValues) {
    if (path.subKey.empty()) return Fail("A root key cannot be deleted.");
    ScopedKey exists;
    // The key is opened first so that a missing key fails before any prompt.
    status = RegOpenKeyEx(path.root, path.subKey, KEY_READ, exists.out());
    if (status != ERROR_SUCCESS) return Fail(RegistryErrorText(status));
    if (!options.force && !Confirm("Permanently delete the registry key " + path.display)) {
      std::cout << "The operation was cancelled.\n";
      return 1;
    }
    status = RegDeleteTree(path.root, path.subKey);
  } else {
    ScopedKey key;
    status = RegOpenKeyEx(path.root, path.subKey, KEY_ALL_ACCESS, key.out());
    if (status != ERROR_SUCCESS) return Fail(RegistryErrorText(status));
    const std::string what = options.allValues ? std::string("all values under ") + path.display
                             : options.value->empty() ? std::string("the registry value (Default)")
                                                      : "the registry value " + *options.value;
    if (!options.force && !Confirm("Delete " + what)) {
      std::cout << "The operation was cancelled.\n";
      return 1;
    }
    if (options.value) {
      std::string name;
      if (const std::string why = ToStored(*options.value, &name); !why.empty()) return Fail(why);
      status = RegDeleteValue(key.get(), name);
    } else {
      // One batch, so that a failure leaves every value in place.
      status = RegBeginBatch(path.root);
      std::vector<char> name(16384);
      while (status == ERROR_SUCCESS) {
        DWORD nameLength = static_cast<DWORD>(name.size());
        // Always index 0, because each deletion moves the remaining values down one place.
        status = RegEnumValue(key.get(), 0, name.data(), &nameLength, nullptr, nullptr, nullptr);
        if (status == ERROR_NO_MORE_ITEMS) {
          // The batch is committed once no values remain, and the status of that commit decides
          // success.
          status = RegEndBatch(path.root, true);
          break;
        }
        if (status == ERROR_SUCCESS) status = RegDeleteValue(key.get(), std::string(name.data(), nameLength));
        // The failed batch is ended, and the failing status, not the result of that end, stops the
        // loop and is reported.
        if (status != ERROR_SUCCESS) RegEndBatch(path.root, false);
      }
    }
  }
  if (status != ERROR_SUCCESS) return Fail(RegistryErrorText(status));
  std::cout << "The operation completed successfully.\n";
  return 0;
}

int Export(const Options& options) {
  if (options.positional.size() != 2 || options.value || options.allValues || options.type || options.data ||
      options.recurse)
    return SyntaxError();
  // /y and /f both set force, which skips the overwrite question. stat is used only to see whether
  // the file exists.
  const std::string& file = options.positional[1];
  struct stat st {};
  if (!options.force && stat(file.c_str(), &st) == 0 && !Confirm("File " + file + " already exists. Overwrite")) {
    std::cout << "The operation was cancelled.\n";
    return 1;
  }
  std::string error;
  // The key goes over as typed (UTF-8) and is not passed through ParseKey.
  if (!talvern::regfile::ExportRegFile(options.positional[0], file, error)) return Fail(error);
  std::cout << "The operation completed successfully.\n";
  return 0;
}

int Import(const Options& options) {
  if (options.positional.size() != 1 || options.value || options.allValues || options.type || options.data ||
      options.recurse || options.force)
    return SyntaxError();
  std::string error;
  // The appended sentence relies on ImportRegFile changing nothing when it fails.
  if (!talvern::regfile::ImportRegFile(options.positional[0], error))
    return Fail(options.positional[0] + ": " + error + " Nothing was imported.");
  std::cout << "The operation completed successfully.\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return SyntaxError();
  const std::string command = argv[1];
  // Help words are compared exactly, before any option parsing, so "/?" works alone.
  if (command == "/?" || command == "-h" || command == "--help") {
    std::cout << kUsage;
    return 0;
  }
  Options options;
  if (!ParseOptions(argc, argv, options)) return SyntaxError();
  // -1 marks a command that is not known, which is reported as a syntax error and not as a
  // failure.
  int code = -1;
  if (Same(command, "query")) code = Query(options);
  else if (Same(command, "add")) code = Add(options);
  else if (Same(command, "delete")) code = Delete(options);
  else if (Same(command, "export")) code = Export(options);
  else if (Same(command, "import")) code = Import(options);
  if (code < 0) return SyntaxError();
  // A failure may come from a store that cannot be used at all: then say what is wrong with it,
  // which the Win32 number alone does not.
  if (code != 0) {
    // Only after a failure are both hives checked. ERROR_FILE_NOT_FOUND is passed over, and only
    // other faults print their explanation.
    for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
      std::string why;
      const LSTATUS status = RegCheckHive(root, &why);
      if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) std::cerr << "ERROR: " << why << "\n";
    }
  }
  return code;
}
