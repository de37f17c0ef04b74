/*
 * Reads and writes registry text files. Import turns raw bytes into UTF-8, joins continued lines,
 * converts each line to the store's 8-bit text, parses it into a flat list of Operation and
 * applies that list inside one write batch per root. Export finds the root and the stored spelling
 * and class of the key, then TreeExporter walks the tree depth first, writing sections that
 * FromStoreText turns back into UTF-8. Parse faults travel as thrown ParseError or UnfitLine and
 * are caught only in ImportRegText, which turns them into "line N: ..." messages.
 */
#include "tools/regtool/reg_file.h"

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <vector>

#include "platform/com/c_locale_text.h"
#include "platform/com/text_encoding.h"
#include "platform/paths/replace_file.h"
#include "tools/regtool/store_text.h"

namespace talvern::regfile {
namespace {

using namespace talvern::platform;

// Parse accepts either header, compared exactly, as the first non-empty line; export always writes
// this one.
constexpr std::string_view kHeader5 = "Windows Registry Editor Version 5.00";
constexpr std::string_view kHeader4 = "REGEDIT4";
// Read as a class only on the line right behind a section line; anywhere else such a line is an
// ordinary comment.
constexpr std::string_view kClassTag = ";class=";
// Once a line of hex reaches this column after a comma, AppendHex breaks it; continuation lines
// start at column 2.
constexpr std::size_t kHexWrapColumn = 76;

struct RootName {
  const char* longName;
  const char* shortName;
  HKEY root;
};
// Long and short names both match without regard to case; export always writes the long name.
const RootName kRoots[] = {
    {"HKEY_LOCAL_MACHINE", "HKLM", HKEY_LOCAL_MACHINE},
    {"HKEY_CURRENT_USER", "HKCU", HKEY_CURRENT_USER},
    {"HKEY_CLASSES_ROOT", "HKCR", HKEY_CLASSES_ROOT},
};

bool SameText(std::string_view a, std::string_view b) { return EqualsNoCase(a, b); }

// A trailing CR is cut as well, so files with CRLF line ends parse like LF ones; a leading CR is
// kept.
std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

// ---- reading ---------------------------------------------------------------------------------

struct Operation {
  // kDeleteValue is never made directly: ParseData turns a kSetValue op into one when its data is
  // "-".
  enum class Kind { kCreateKey, kDeleteKey, kSetValue, kDeleteValue } kind;
  int line = 0;
  HKEY root = nullptr;
  std::string key;       // below the root, for key operations
  std::string keyClass;  // for kCreateKey
  std::string name;      // value name
  DWORD type = REG_NONE;
  std::string data;
};

// What is wrong with a line; what it quotes of the file is in the store's 8-bit form.
struct ParseError {
  int line;
  std::string text;
};
// A line holding a character the store cannot keep; the message is UTF-8.
struct UnfitLine {
  int line;
  std::string message;
};

// For a joined line, number is that of its first physical line, so errors point to where it
// begins.
struct LogicalLine {
  int number;
  std::string text;
};

// The editor writes its version 5 files in UTF-16; ours are UTF-8. Both read.
std::string ToUtf8(std::string_view raw) {
  // A UTF-8 byte-order mark is dropped; text with neither mark is taken as UTF-8 unchanged.
  if (raw.size() >= 3 && raw.substr(0, 3) == "\xEF\xBB\xBF") return std::string(raw.substr(3));
  if (raw.size() < 2 || raw.substr(0, 2) != "\xFF\xFE") return std::string(raw);
  std::string out;
  for (std::size_t i = 2; i + 1 < raw.size(); i += 2) {
    std::uint32_t c = static_cast<unsigned char>(raw[i]) | (static_cast<unsigned char>(raw[i + 1]) << 8);
    // A high surrogate followed by a low one makes one code point: D83D DE00 gives 0x10000 + (0x3D
    // << 10) + 0x200 = 0x1F600, and i skips the low half.
    if (c >= 0xD800 && c < 0xDC00 && i + 3 < raw.size()) {
      const std::uint32_t low = static_cast<unsigned char>(raw[i + 2]) | (static_cast<unsigned char>(raw[i + 3]) << 8);
      if (low >= 0xDC00 && low < 0xE000) {
        c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        i += 2;
      }
    }
    platform::AppendUtf8(out, c);
  }
  return out;
}

// Joins lines that end with a backslash (long hex lists) with the next one.
std::vector<LogicalLine> LogicalLines(std::string_view text) {
  std::vector<LogicalLine> lines;
  bool continuing = false;
  int number = 0;
  std::size_t start = 0;
  // Empty physical lines are kept as empty logical lines, which Parse skips, so the numbering
  // stays that of the file.
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    ++number;
    std::string_view line = Trim(text.substr(start, end - start));
    start = end + 1;
    const bool comment = !line.empty() && line.front() == ';';
    // A comment never continues, so a comment ending in a backslash does not swallow the next
    // line.
    const bool continues = !comment && !line.empty() && line.back() == '\\';
    if (continues) line.remove_suffix(1);
    // The backslash is cut and the next trimmed line appended directly: "hex:01,02,\" then "  03"
    // gives "hex:01,02,03".
    if (continuing) lines.back().text += line;
    else lines.push_back({number, std::string(line)});
    continuing = continues;
  }
  return lines;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A quoted text starting at text[*pos] == '"'; \\ and \" are the only escapes.
std::string QuotedText(const LogicalLine& line, std::size_t* pos) {
  const std::string& text = line.text;
  std::string out;
  std::size_t i = *pos + 1;
  for (; i < text.size() && text[i] != '"'; ++i) {
    if (text[i] != '\\') {
      out += text[i];
      continue;
    }
    // A backslash before any other character, or as the last character, is rejected.
    if (i + 1 >= text.size() || (text[i + 1] != '\\' && text[i + 1] != '"'))
      throw ParseError{line.number, "only \\\\ and \\\" may follow a backslash in a quoted text"};
    out += text[++i];
  }
  if (i >= text.size()) throw ParseError{line.number, "quoted text without its closing quote"};
  *pos = i + 1;
  return out;
}

// "01, ab ,ff," gives the three bytes 01 AB FF; an empty list gives empty data, while an empty
// element between commas throws because it is not two characters long.
std::string HexBytes(const LogicalLine& line, std::string_view list) {
  std::string out;
  list = Trim(list);
  if (list.empty()) return out;
  if (list.back() == ',') list.remove_suffix(1);  // tolerated at the end of a list
  std::size_t start = 0;
  while (start <= list.size()) {
    std::size_t end = list.find(',', start);
    if (end == std::string_view::npos) end = list.size();
    const std::string_view byte = Trim(list.substr(start, end - start));
    if (byte.size() != 2 || HexDigit(byte[0]) < 0 || HexDigit(byte[1]) < 0)
      throw ParseError{line.number, "\"" + std::string(byte) + "\" is not a hex byte"};
    out += static_cast<char>(HexDigit(byte[0]) * 16 + HexDigit(byte[1]));
    start = end + 1;
  }
  return out;
}

// data must be a view into line.text, because the quoted case hands QuotedText its position within
// line.text, found from the pointer difference.
void ParseData(const LogicalLine& line, std::string_view data, Operation& op) {
  if (data.empty()) throw ParseError{line.number, "no data behind '='"};
  if (data == "-") {
    op.kind = Operation::Kind::kDeleteValue;
    return;
  }
  if (data.front() == '"') {
    const std::size_t offset = static_cast<std::size_t>(data.data() - line.text.data());
    std::size_t pos = offset;
    op.data = QuotedText(line, &pos);
    if (!Trim(std::string_view(line.text).substr(pos)).empty())
      throw ParseError{line.number, "text after the closing quote"};
    // The stored REG_SZ keeps its terminating NUL; AppendValue strips it again when writing a
    // quoted text.
    op.data += '\0';
    op.type = REG_SZ;
    return;
  }
  const std::size_t colon = data.find(':');
  const std::string_view kind = data.substr(0, colon);
  const std::string_view rest = colon == std::string_view::npos ? std::string_view() : data.substr(colon + 1);
  if (colon != std::string_view::npos && SameText(kind, "dword")) {
    const std::string_view digits = Trim(rest);
    // At most eight digits, so the value fits 32 bits; dword:0000012c gives 300, stored as the
    // little-endian bytes 2C 01 00 00.
    if (digits.empty() || digits.size() > 8) throw ParseError{line.number, "dword needs 1 to 8 hex digits"};
    DWORD value = 0;
    for (char c : digits) {
      if (HexDigit(c) < 0) throw ParseError{line.number, "dword needs 1 to 8 hex digits"};
      value = value * 16 + static_cast<DWORD>(HexDigit(c));
    }
    op.type = REG_DWORD;
    op.data = {static_cast<char>(value), static_cast<char>(value >> 8), static_cast<char>(value >> 16),
               static_cast<char>(value >> 24)};
    return;
  }
  if (colon != std::string_view::npos && SameText(kind, "hex")) {
    op.type = REG_BINARY;
    op.data = HexBytes(line, rest);
    return;
  }
  // "hex(7):" gives kind "hex(7)" and type 7; "hex()" is too short for this branch and ends as
  // unknown data.
  if (colon != std::string_view::npos && kind.size() > 5 && SameText(kind.substr(0, 4), "hex(") && kind.back() == ')') {
    const std::string_view digits = kind.substr(4, kind.size() - 5);
    DWORD type = 0;
    if (digits.empty() || digits.size() > 8) throw ParseError{line.number, "bad value type in hex(...)"};
    for (char c : digits) {
      if (HexDigit(c) < 0) throw ParseError{line.number, "bad value type in hex(...)"};
      type = type * 16 + static_cast<DWORD>(HexDigit(c));
    }
    op.type = type;
    op.data = HexBytes(line, rest);
    return;
  }
  // Only the first 20 characters of the data are quoted in the message.
  throw ParseError{line.number, "unknown data \"" + std::string(data.substr(0, 20)) + "\""};
}

// Every line in the store's 8-bit form, so names and texts are compared and kept as stored.
std::vector<LogicalLine> StoredLines(std::string_view raw) {
  // Converted after joining, so a character the store cannot keep fails the whole logical line
  // with an UnfitLine whose message is already UTF-8.
  std::vector<LogicalLine> lines = LogicalLines(ToUtf8(raw));
  for (LogicalLine& line : lines) {
    std::string stored, unfit;
    if (!ToStoreText(line.text, &stored, &unfit)) throw UnfitLine{line.number, UnfitTextMessage(line.text, unfit)};
    line.text = std::move(stored);
  }
  return lines;
}

// Builds the ops in file order; each value op copies root and key from the kCreateKey op of its
// section, found through sectionIndex.
std::vector<Operation> Parse(std::string_view raw) {
  const std::vector<LogicalLine> lines = StoredLines(raw);
  std::vector<Operation> ops;
  bool headerSeen = false;
  bool inKey = false;            // values may follow
  bool classAllowed = false;     // right behind a key's section line
  std::size_t sectionIndex = 0;  // of the kCreateKey op of the current section
  for (const LogicalLine& line : lines) {
    const std::string_view body = line.text;
    if (body.empty()) continue;
    // A comment before the header is rejected too, since it cannot match either header.
    if (!headerSeen) {
      if (body != kHeader5 && body != kHeader4)
        throw ParseError{line.number, "not a registry file: the first line must be \"" + std::string(kHeader5) +
                                          "\" or \"" + std::string(kHeader4) + "\""};
      headerSeen = true;
      continue;
    }
    if (body.front() == ';') {
      // Only the first comment behind a section line may carry the class; any comment ends the
      // allowance.
      if (classAllowed && body.substr(0, kClassTag.size()) == kClassTag)
        ops[sectionIndex].keyClass = std::string(body.substr(kClassTag.size()));
      classAllowed = false;
      continue;
    }
    classAllowed = false;
    if (body.front() == '[') {
      if (body.back() != ']') throw ParseError{line.number, "key line without its closing ']'"};
      std::string_view path = body.substr(1, body.size() - 2);
      // "[-HKCU\Foo]" deletes a tree; values are refused until the next create section, since
      // inKey turns false.
      const bool remove = !path.empty() && path.front() == '-';
      if (remove) path.remove_prefix(1);
      Operation op{};
      if (!SplitRootedKey(path, &op.root, &op.key))
        throw ParseError{line.number, "\"" + std::string(path) + "\" does not start with a known root key"};
      // "[HKCU]" is allowed and creates an op with an empty key, but the root itself cannot be
      // deleted.
      if (remove && op.key.empty()) throw ParseError{line.number, "a root key cannot be deleted"};
      op.kind = remove ? Operation::Kind::kDeleteKey : Operation::Kind::kCreateKey;
      op.line = line.number;
      ops.push_back(op);
      inKey = !remove;
      classAllowed = !remove;
      sectionIndex = ops.size() - 1;
      continue;
    }
    if (body.front() != '"' && body.front() != '@') throw ParseError{line.number, "unexpected text"};
    if (!inKey) throw ParseError{line.number, "value outside a key section"};
    Operation op{};
    op.kind = Operation::Kind::kSetValue;
    op.line = line.number;
    op.root = ops[sectionIndex].root;
    op.key = ops[sectionIndex].key;
    std::size_t pos = body.data() - line.text.data();
    // A leading @ names the default value, kept as the empty name; ++pos steps over it.
    if (body.front() == '"') op.name = QuotedText(line, &pos);
    else ++pos;
    std::string_view rest = Trim(std::string_view(line.text).substr(pos));
    if (rest.empty() || rest.front() != '=') throw ParseError{line.number, "'=' missing behind the value name"};
    ParseData(line, Trim(rest.substr(1)), op);
    ops.push_back(std::move(op));
  }
  // A file that is empty, or holds only empty lines, never meets the header.
  if (!headerSeen) throw ParseError{1, "empty file: no registry file header"};
  return ops;
}

// Applies all operations inside one batch per hive.
bool Apply(const std::vector<Operation>& ops, std::string& error) {
  std::vector<HKEY> batches;
  bool ok = true;
  for (const Operation& op : ops) {
    bool known = false;
    // op.root only ever comes from kRoots through SplitRootedKey, so there are at most three
    // batches.
    for (HKEY root : batches) known = known || root == op.root;
    if (known) continue;
    const LSTATUS status = RegBeginBatch(op.root);
    if (status != ERROR_SUCCESS) {
      error = "line " + std::to_string(op.line) + ": cannot write the registry: " + RegistryErrorText(status);
      ok = false;
      break;
    }
    batches.push_back(op.root);
  }
  ScopedKey current;
  for (std::size_t i = 0; ok && i < ops.size(); ++i) {
    const Operation& op = ops[i];
    LSTATUS status = ERROR_SUCCESS;
    switch (op.kind) {
      case Operation::Kind::kCreateKey:
        // current always holds the key of the latest create section, which the value ops behind it
        // write to.
        status = RegCreateKeyEx(op.root, op.key, op.keyClass, KEY_ALL_ACCESS, current.out(), nullptr);
        break;
      case Operation::Kind::kDeleteKey:
        // The handle is dropped before the tree goes, since it may name a key inside it.
        current.reset();
        status = RegDeleteTree(op.root, op.key);
        // Deleting what is already absent counts as success, so the same file can be imported
        // twice.
        if (status == ERROR_FILE_NOT_FOUND) status = ERROR_SUCCESS;
        break;
      case Operation::Kind::kSetValue:
        status = RegSetValueEx(current.get(), op.name, op.type, reinterpret_cast<const BYTE*>(op.data.data()),
                               static_cast<DWORD>(op.data.size()));
        break;
      case Operation::Kind::kDeleteValue:
        status = RegDeleteValue(current.get(), op.name);
        if (status == ERROR_FILE_NOT_FOUND) status = ERROR_SUCCESS;
        break;
    }
    // The loop stops at the first failure because its condition tests ok; the message names the
    // section's key in UTF-8.
    if (status != ERROR_SUCCESS) {
      error = "line " + std::to_string(op.line) + ": cannot write \"" + FromStoreText(op.key) +
              "\": " + RegistryErrorText(status);
      ok = false;
    }
  }
  current.reset();
  // Batches end in reverse order of beginning, each given ok; an ending failure is reported only
  // when nothing failed before, so the first error is the one kept.
  for (auto root = batches.rbegin(); root != batches.rend(); ++root) {
    const LSTATUS status = RegEndBatch(*root, ok);
    if (ok && status != ERROR_SUCCESS) {
      error = "cannot write the registry: " + RegistryErrorText(status);
      ok = false;
    }
  }
  return ok;
}

// ---- writing ---------------------------------------------------------------------------------

std::string Quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out + "\"";
}

// column counts the whole line including the prefix. With the 8-character prefix "x"=hex: a comma
// puts it at 8 + 3n, so the break comes after 23 bytes (77), and on continuation lines after 25
// bytes; the last byte gets no comma.
void AppendHex(std::string& out, std::string_view prefix, std::string_view bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::size_t column = prefix.size();
  out += prefix;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    out += kDigits[byte >> 4];
    out += kDigits[byte & 15];
    column += 2;
    if (i + 1 == bytes.size()) break;
    out += ',';
    ++column;
    if (column >= kHexWrapColumn) {
      out += "\\\n  ";
      column = 2;
    }
  }
  out += '\n';
}

// True only for data ending in one NUL with no other NUL, CR or LF, the only REG_SZ data that a
// quoted text reads back to the same bytes.
bool PlainString(std::string_view data) {
  if (data.empty() || data.back() != '\0') return false;
  data.remove_suffix(1);
  return data.find_first_of(std::string_view("\0\r\n", 3)) == std::string_view::npos;
}

void AppendValue(std::string& out, const std::string& name, DWORD type, const std::string& data) {
  // An empty name is written as @, which Parse reads back as the empty name.
  const std::string lead = name.empty() ? "@=" : Quoted(name) + "=";
  if (type == REG_SZ && PlainString(data)) {
    out += lead + Quoted(std::string_view(data).substr(0, data.size() - 1)) + "\n";
  } else if (type == REG_DWORD && data.size() == 4) {
    const DWORD value = static_cast<unsigned char>(data[0]) | (static_cast<unsigned char>(data[1]) << 8) |
                        (static_cast<unsigned char>(data[2]) << 16) |
                        (static_cast<DWORD>(static_cast<unsigned char>(data[3])) << 24);
    char digits[16];
    std::snprintf(digits, sizeof digits, "%08x", value);
    out += lead + "dword:" + digits + "\n";
  } else if (type == REG_BINARY) {
    AppendHex(out, lead + "hex:", data);
  } else {
    char prefix[20];
    std::snprintf(prefix, sizeof prefix, "hex(%x):", type);
    AppendHex(out, lead + prefix, data);
  }
}

// Writes the tree below `top` depth first without recursion, so a tree of any depth fits the stack.
// The section of a key without values is left out when the first section written below it
// creates it with the same class (import creates missing keys on the way with the class of the
// section): a deep chain of empty keys then costs one line, not one line per level with the
// whole path in each.
class TreeExporter {
 public:
  explicit TreeExporter(std::string& out) : out_(out) {}

  // The top key is always written; each turn then takes the next subkey of the deepest open key,
  // opens it, extends path_ and visits it, and leaves that key when its subkeys run out. Stops at
  // the first status other than success.
  LSTATUS Run(HKEY top, const std::string& path, const std::string& keyClass) {
    path_ = path;
    LSTATUS status = Visit(top, keyClass, true);
    while (status == ERROR_SUCCESS && !frames_.empty()) {
      Frame& frame = frames_.back();
      DWORD nameLength = static_cast<DWORD>(name_.size()), classLength = static_cast<DWORD>(class_.size());
      status = RegEnumKeyEx(frame.key.get(), frame.next++, name_.data(), &nameLength, class_.data(), &classLength);
      if (status == ERROR_NO_MORE_ITEMS) {
        status = Leave();
        continue;
      }
      if (status != ERROR_SUCCESS) break;
      const std::string child(name_.data(), nameLength);
      ScopedKey sub;
      status = RegOpenKeyEx(frame.key.get(), child, KEY_READ, sub.out());
      if (status != ERROR_SUCCESS) break;
      path_ += "\\" + child;
      // Ownership of the handle passes to Visit, which keeps it in the new frame.
      status = Visit(sub.release(), std::string(class_.data(), classLength), false);
    }
    return status;
  }

 private:
  // Every open frame's path is a prefix of path_, so pathLength both cuts path_ back on leaving
  // and lets Section print this key while path_ names a deeper one.
  struct Frame {
    ScopedKey key;
    std::size_t pathLength;  // of path_ with this key's name
    std::string keyClass;
    bool pending;  // its section is not written yet
    DWORD next = 0;
  };

  // Reads all values first, since whether the section is put off depends on there being none. A
  // value name with NUL, CR or LF fails the export, as no quoted name can hold it.
  LSTATUS Visit(HKEY handle, const std::string& keyClass, bool top) {
    ScopedKey key(handle);
    std::string values;
    for (DWORD index = 0;; ++index) {
      std::string valueName, data;
      DWORD type = 0;
      const LSTATUS status = ReadValueAt(key.get(), index, &valueName, &type, &data);
      if (status == ERROR_NO_MORE_ITEMS) break;
      if (status != ERROR_SUCCESS) return status;
      if (valueName.find_first_of(std::string_view("\0\r\n", 3)) != std::string::npos) return ERROR_INVALID_PARAMETER;
      AppendValue(values, valueName, type, data);
    }
    DWORD subKeys = 0;
    LSTATUS status = RegQueryInfoKey(key.get(), &subKeys, nullptr);
    if (status != ERROR_SUCCESS) return status;
    // An empty A whose subkey B has a value and the same class yields only "[...\A\B]", as import
    // creates A on the way; if the classes differ, Flush first writes [A] with its class.
    const bool deferred = !top && values.empty() && subKeys > 0;
    if (!deferred) Flush(frames_.size(), keyClass);
    frames_.push_back(Frame{std::move(key), path_.size(), keyClass, deferred});
    if (!deferred) {
      Section(frames_.back());
      out_ += values;
      out_ += "\n";
    }
    return ERROR_SUCCESS;
  }

  // A key whose section was put off but whose subkeys wrote nothing (they went meanwhile).
  LSTATUS Leave() {
    // Ancestors are flushed with this key's class before its own section is written.
    if (frames_.back().pending) {
      frames_.back().pending = false;
      Flush(frames_.size() - 1, frames_.back().keyClass);
      Section(frames_.back());
      out_ += "\n";
    }
    frames_.pop_back();
    // path_ is cut back to the parent's path.
    if (!frames_.empty()) path_.resize(frames_.back().pathLength);
    return ERROR_SUCCESS;
  }

  // Before a section with class `next` below frames_[end - 1]: writes the put-off sections of
  // the keys above it whose class the import would not give them, from the top down.
  void Flush(std::size_t end, const std::string& next) {
    std::vector<Frame*> chain;
    // Collects the pending keys directly above, stopping at the first key already written.
    for (std::size_t i = end; i-- > 0 && frames_[i].pending;) chain.push_back(&frames_[i]);
    const std::string* below = &next;
    std::vector<Frame*> written;
    for (Frame* frame : chain) {  // bottom up
      frame->pending = false;
      // Same class as the section below: the import gives it that class when it creates it on the
      // way. Otherwise it is written, and its class is what the next key up is compared with.
      if (frame->keyClass == *below) continue;
      written.push_back(frame);
      below = &frame->keyClass;
    }
    for (auto frame = written.rbegin(); frame != written.rend(); ++frame) {
      Section(**frame);
      out_ += "\n";
    }
  }

  // The class line goes right behind the section line, the only place Parse reads it.
  void Section(const Frame& frame) {
    out_ += "[";
    out_.append(path_, 0, frame.pathLength);
    out_ += "]\n";
    if (!frame.keyClass.empty()) out_ += std::string(kClassTag) + frame.keyClass + "\n";
  }

  std::string& out_;
  std::string path_;  // of the deepest open key
  std::vector<Frame> frames_;
  std::vector<char> name_ = std::vector<char>(16384);
  std::vector<char> class_ = std::vector<char>(16384);
};

// The stored spelling and the class of the key at `subKey`, found through its parent.
LSTATUS Describe(HKEY root, const std::string& subKey, std::string* spelling, std::string* keyClass) {
  ScopedKey parent;
  std::string parentPath;
  std::size_t start = 0;
  while (start < subKey.size()) {
    std::size_t end = subKey.find('\\', start);
    if (end == std::string::npos) end = subKey.size();
    const std::string part = subKey.substr(start, end - start);
    start = end + 1;
    if (part.empty()) continue;
    ScopedKey level;
    // An empty subkey opens a fresh handle of the level itself for enumeration.
    LSTATUS status = RegOpenKeyEx(parent ? parent.get() : root, "", KEY_READ, level.out());
    if (status != ERROR_SUCCESS) return status;
    std::vector<char> name(16384), className(16384);
    bool found = false;
    for (DWORD index = 0; !found; ++index) {
      DWORD nameLength = static_cast<DWORD>(name.size()), classLength = static_cast<DWORD>(className.size());
      status = RegEnumKeyEx(level.get(), index, name.data(), &nameLength, className.data(), &classLength);
      // No child of that name: the path does not exist.
      if (status == ERROR_NO_MORE_ITEMS) return ERROR_FILE_NOT_FOUND;
      if (status != ERROR_SUCCESS) return status;
      if (SameText(std::string_view(name.data(), nameLength), part)) {
        found = true;
        *spelling += (spelling->empty() ? "" : "\\") + std::string(name.data(), nameLength);
        *keyClass = std::string(className.data(), classLength);
      }
    }
    // The next level becomes the parent for the following part.
    status = RegOpenKeyEx(level.get(), part, KEY_READ, parent.out());
    if (status != ERROR_SUCCESS) return status;
  }
  return ERROR_SUCCESS;
}

}  // namespace

// Only the text before the first backslash is matched against the roots; trailing backslashes of
// the rest are dropped, so "hkcu\Software\" gives HKEY_CURRENT_USER and "Software". rootName may
// be null.
bool SplitRootedKey(std::string_view path, HKEY* root, std::string* subKey, std::string* rootName) {
  const std::size_t slash = path.find('\\');
  const std::string_view head = path.substr(0, slash);
  for (const RootName& known : kRoots) {
    if (!SameText(head, known.longName) && !SameText(head, known.shortName)) continue;
    *root = known.root;
    *subKey = slash == std::string_view::npos ? std::string() : std::string(path.substr(slash + 1));
    while (!subKey->empty() && subKey->back() == '\\') subKey->pop_back();
    if (rootName) *rootName = known.longName;
    return true;
  }
  return false;
}

bool ImportRegText(std::string_view text, std::string& error) {
  std::vector<Operation> ops;
  try {
    ops = Parse(text);
  } catch (const ParseError& fault) {
    // ParseError texts are in store form and go back to UTF-8 here; UnfitLine messages already
    // are. Nothing is written when parsing fails.
    error = "line " + std::to_string(fault.line) + ": " + FromStoreText(fault.text);
    return false;
  } catch (const UnfitLine& fault) {
    error = "line " + std::to_string(fault.line) + ": " + fault.message;
    return false;
  }
  return Apply(ops, error);
}

bool ImportRegFile(const std::string& path, std::string& error) {
  // Binary, so UTF-16 bytes and CRs reach ToUtf8 unchanged.
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot read " + path;
    return false;
  }
  std::stringstream content;
  content << in.rdbuf();
  return ImportRegText(content.str(), error);
}

bool ExportRegText(std::string_view key, std::string& text, std::string& error) {
  HKEY root = nullptr;
  std::string subKey, rootName;
  if (!SplitRootedKey(key, &root, &subKey, &rootName)) {
    error = "\"" + std::string(key) + "\" does not start with a known root key";
    return false;
  }
  std::string unfit;
  // The copy keeps the input apart from the output, which is the same string.
  if (!ToStoreText(std::string(subKey), &subKey, &unfit)) {
    error = UnfitTextMessage(key, unfit);
    return false;
  }
  std::string spelling, keyClass;
  ScopedKey top;
  // One read transaction: the file shows one state of the tree, and the walk pays for one.
  const bool batch = RegBeginReadBatch(root) == ERROR_SUCCESS;
  LSTATUS status = Describe(root, subKey, &spelling, &keyClass);
  // Describe runs first, so a missing key is reported before any handle is opened.
  if (status == ERROR_SUCCESS) status = RegOpenKeyEx(root, subKey, KEY_READ, top.out());
  text = std::string(kHeader5) + "\n\n";
  if (status == ERROR_SUCCESS)
    status = TreeExporter(text).Run(top.release(), spelling.empty() ? rootName : rootName + "\\" + spelling,
                                    keyClass);
  if (batch) RegEndBatch(root, true);
  // On failure text keeps whatever was written so far.
  if (status != ERROR_SUCCESS) {
    error = "cannot export " + std::string(key) + ": " + RegistryErrorText(status);
    return false;
  }
  // The file is UTF-8: each stored byte as the character it stands for.
  text = FromStoreText(text);
  return true;
}

bool ExportRegFile(std::string_view key, const std::string& path, std::string& error) {
  std::string text;
  if (!ExportRegText(key, text, error)) return false;
  // A non-zero result is the fault code that ReplaceFileFaultText turns into text.
  if (const int fault = ReplaceFileContents(path, text)) {
    error = "cannot write " + path + ": " + ReplaceFileFaultText(path, fault);
    return false;
  }
  return true;
}

LSTATUS ReadValueAt(HKEY key, DWORD index, std::string* name, DWORD* type, std::string* data) {
  std::vector<char> buffer(16384);
  DWORD nameLength = static_cast<DWORD>(buffer.size()), size = 0;
  // A null data buffer asks only for the size; nameLength is reset before the second call, which
  // needs the whole buffer again.
  LSTATUS status = RegEnumValue(key, index, buffer.data(), &nameLength, type, nullptr, &size);
  if (status != ERROR_SUCCESS) return status;
  data->assign(size, '\0');
  nameLength = static_cast<DWORD>(buffer.size());
  status = RegEnumValue(key, index, buffer.data(), &nameLength, type, reinterpret_cast<BYTE*>(data->data()), &size);
  if (status != ERROR_SUCCESS) return status;
  // Cut to the size the second call reports.
  data->resize(size);
  name->assign(buffer.data(), nameLength);
  return ERROR_SUCCESS;
}

// Fixed English texts for the listed codes; any other status reads as its number, such as "Error
// 9999.".
std::string RegistryErrorText(LSTATUS status) {
  switch (status) {
    case ERROR_SUCCESS: return "The operation completed successfully.";
    case ERROR_FILE_NOT_FOUND: return "The system was unable to find the specified registry key or value.";
    case ERROR_ACCESS_DENIED: return "Access is denied.";
    case ERROR_INVALID_HANDLE: return "The handle is invalid.";
    case ERROR_OUTOFMEMORY: return "Not enough memory.";
    case ERROR_INVALID_PARAMETER: return "The parameter is incorrect.";
    case ERROR_BADDB: return "The configuration registry database is corrupt.";
    case ERROR_CANTREAD: return "The configuration registry key could not be read.";
    case ERROR_CANTWRITE: return "The configuration registry key could not be written.";
    case ERROR_KEY_DELETED: return "The key has been marked for deletion.";
    case ERROR_NONE_MAPPED: return "No mapping between account names and security IDs was done.";
    default: return "Error " + std::to_string(status) + ".";
  }
}

}  // namespace talvern::regfile
