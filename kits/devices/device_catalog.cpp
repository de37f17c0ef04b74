/*
 * Reads the device-definition text format into a DeviceCatalog. FileReader::Read cuts the text
 * into lines, drops a trailing CR and surrounding blanks, and passes each line to ReadLine, which
 * sends it to the header, link, set or item reader. The first problem stops reading and comes back
 * prefixed with the file name and line number. The reader keeps pointers to the current family and
 * current item set: link and set lines attach to the latest [family] header, and item lines to the
 * latest set. ModelShortName and ParseCommandDefinition check the names and the tilde-separated
 * command definitions.
 */
#include "kits/devices/device_catalog.h"

#include <algorithm>
#include <cctype>

#include "platform/com/c_locale_text.h"

namespace talvern::devices {
namespace {

using platform::EqualsNoCase;

constexpr std::string_view kBlanks = " \t";

// Only spaces and tabs count as blanks, so "  a b\t" becomes "a b"; a text of blanks alone gives
// an empty view.
std::string_view Trim(std::string_view text) {
  const auto first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(kBlanks);
  return text.substr(first, last - first + 1);
}

// Bytes below 0x20 and DEL count; bytes 0x80 and above pass because each char is read as unsigned.
bool HasControlChar(std::string_view text) {
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7f) return true;
  }
  return false;
}

// The cast keeps negative char values away from isxdigit, which is undefined for them.
bool IsHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// The digit cap bounds the value, so 4 digits means at most 9999 and the later stoi cannot
// overflow; signs and an empty text are refused.
bool IsDecimal(std::string_view text, std::size_t maxDigits) {
  if (text.empty() || text.size() > maxDigits) return false;
  for (char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

std::string Quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

// Only the escapes that the server's request decoders know.
std::string CheckEscapes(std::string_view request) {
  // Returns an empty string when every escape is well formed, otherwise the message for the first
  // bad one; for example "\x4" of size 3 fails because i + 3 = 3 is not inside the text.
  for (std::size_t i = 0; i < request.size(); ++i) {
    if (request[i] != '\\') continue;
    if (i + 1 >= request.size()) return "a request ends with a lone backslash";
    const char e = request[i + 1];
    if (e == 'r' || e == 'n' || e == '\\') {
      // Skipping the escaped character keeps "\\\\" from being read again as the start of a new
      // escape.
      ++i;
    } else if (e == 'x' || e == 'Y') {
      if (i + 3 >= request.size() || !IsHex(request[i + 2]) || !IsHex(request[i + 3]))
        return "\\" + std::string(1, e) + " needs two hexadecimal digits";
      i += 3;
    } else {
      return "unknown escape \\" + std::string(1, e) + " (known: \\r \\n \\\\ \\xHH \\YHH)";
    }
  }
  return {};
}

// There is always at least one field: "a~~b" gives "a", "" and "b", and a trailing tilde gives an
// empty last field.
std::vector<std::string_view> SplitFields(std::string_view text) {
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  for (;;) {
    const auto tilde = text.find('~', start);
    fields.push_back(text.substr(start, tilde == std::string_view::npos ? std::string_view::npos
                                                                         : tilde - start));
    if (tilde == std::string_view::npos) break;
    start = tilde + 1;
  }
  return fields;
}

// Case-sensitive substring test on the long name.
bool IsWebServerFamily(std::string_view longName) {
  return longName.find("WNODA") != std::string_view::npos ||
         longName.find("WNODB") != std::string_view::npos;
}

// Holds references to the file name and the catalog, so it lives only inside ReadDeviceFile.
class FileReader {
 public:
  FileReader(const std::string& fileName, DeviceCatalog& catalog)
      : fileName_(fileName), catalog_(catalog) {}

  // Lines count from 1; a last line without a newline is still read because pos then moves past
  // the end; an empty text adds nothing and succeeds.
  ReadResult Read(std::string_view text) {
    std::size_t pos = 0;
    int lineNumber = 0;
    while (pos < text.size()) {
      auto end = text.find('\n', pos);
      if (end == std::string_view::npos) end = text.size();
      std::string_view line = text.substr(pos, end - pos);
      pos = end + 1;
      ++lineNumber;
      // Drops the CR of CRLF line ends.
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      const std::string problem = ReadLine(Trim(line));
      if (!problem.empty()) {
        return {fileName_ + ":" + std::to_string(lineNumber) + ": " + problem};
      }
    }
    return {};
  }

 private:
  std::string ReadLine(std::string_view line) {
    // After trimming, '#' or ';' at the start makes the whole line a comment.
    if (line.empty() || line.front() == '#' || line.front() == ';') return {};
    if (line.front() == '[') return ReadHeader(line);
    const auto equals = line.find('=');
    if (equals == std::string_view::npos)
      return "expected a [family ...] header or a \"key = value\" line";
    const std::string_view key = Trim(line.substr(0, equals));
    const std::string_view value = Trim(line.substr(equals + 1));
    // The key is checked before the family, so an unknown key is reported even before the first
    // header.
    if (key != "link" && key != "set" && key != "item")
      return "unknown key " + Quoted(key) + " (known: link, set, item)";
    if (!family_) return Quoted(key) + " outside a [family ...] section";
    if (key == "link") return ReadLink(value);
    if (key == "set") return ReadSet(value);
    return ReadItem(value);
  }

  std::string ReadHeader(std::string_view line) {
    // The line is trimmed and starts with '[', so "[" alone ends in '[' and fails here.
    if (line.back() != ']') return "a section header must end with ']'";
    const std::string_view inner = Trim(line.substr(1, line.size() - 2));
    constexpr std::string_view kFamily = "family";
    // "family" must be followed by a blank or the end, so "[familyX]" is refused, while "[family]"
    // passes here and fails on the empty long name.
    if (inner.substr(0, kFamily.size()) != kFamily ||
        (inner.size() > kFamily.size() && kBlanks.find(inner[kFamily.size()]) == std::string_view::npos))
      return "unknown section " + Quoted(inner) + " (expected [family <long name>])";
    const std::string_view longName = Trim(inner.substr(kFamily.size()));
    if (longName.empty()) return "a family needs a long name: [family <long name>]";
    if (longName.size() > kMaxNameChars)
      return "family name longer than " + std::to_string(kMaxNameChars) + " characters";
    if (HasControlChar(longName)) return "family name holds a control character";
    if (longName.find("User") != std::string_view::npos)
      return "family name " + Quoted(longName) +
             " contains \"User\", which the configuration tool keeps for user-defined models";
    const std::string shortName = ModelShortName(longName);
    if (shortName.empty()) return "family name " + Quoted(longName) + " gives no model short name";
    if (shortName.size() > kMaxShortNameChars)
      return "model short name " + Quoted(shortName) + " longer than " +
             std::to_string(kMaxShortNameChars) + " characters";
    // A device key's last three characters, or its last two, are read as its unit address: a
    // digit there would give a single-point key (the short name alone) an address.
    const std::string tail = shortName.substr(shortName.size() - std::min<std::size_t>(3, shortName.size()));
    if (std::any_of(tail.begin(), tail.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
      return "model short name " + Quoted(shortName) +
             " has a digit among its last three characters, which would read as the unit address of its key";
    if (shortName.find_first_of(".\\") != std::string::npos)
      return "model short name " + Quoted(shortName) + " contains '.' or '\\'";
    // Checks every family already in the catalog, including those from files read earlier into it;
    // short names compare without case.
    for (const DeviceFamily& other : catalog_.families) {
      if (other.longName == longName) return "family " + Quoted(longName) + " is already defined";
      if (EqualsNoCase(ModelShortName(other.longName), shortName))
        return "model short name " + Quoted(shortName) + " is already used by " +
               Quoted(other.longName);
    }
    // family_ points into the vector, and a later push_back may move the elements; it stays valid
    // because each new family reassigns it at once and clears tagSet_.
    catalog_.families.push_back(DeviceFamily{std::string(longName), 0, {}});
    family_ = &catalog_.families.back();
    tagSet_ = nullptr;
    linkSeen_ = false;
    return {};
  }

  // Words are split on blanks and their bits ORed, so "single-point multipoint" gives 0x4 | 0x8 =
  // 0xC and "none" adds nothing.
  std::string ReadLink(std::string_view value) {
    if (linkSeen_) return "\"link\" given twice for one family";
    linkSeen_ = true;
    std::uint8_t flags = 0;
    std::size_t pos = 0;
    bool any = false;
    while (pos < value.size()) {
      const auto start = value.find_first_not_of(kBlanks, pos);
      if (start == std::string_view::npos) break;
      auto end = value.find_first_of(kBlanks, start);
      if (end == std::string_view::npos) end = value.size();
      const std::string_view word = value.substr(start, end - start);
      if (word == "single-point") {
        flags |= 0x4;
      } else if (word == "multipoint") {
        flags |= 0x8;
      } else if (word != "none") {
        return "unknown link " + Quoted(word) + " (known: none, single-point, multipoint)";
      }
      any = true;
      pos = end;
    }
    // Only a value with no words at all, such as "link =", reaches this.
    if (!any) return "\"link\" needs a value: none, single-point or multipoint";
    family_->flags = flags;
    return {};
  }

  std::string ReadSet(std::string_view name) {
    if (name.empty()) return "an item set needs a name";
    if (name.size() > kMaxNameChars)
      return "item set name longer than " + std::to_string(kMaxNameChars) + " characters";
    if (HasControlChar(name)) return "item set name holds a control character";
    if (name.find("Custom") != std::string_view::npos)
      return "item set name " + Quoted(name) +
             " contains \"Custom\", for which the configuration tool writes no items";
    // These extra limits apply only to families whose long name contains WNODA or WNODB.
    if (IsWebServerFamily(family_->longName)) {
      // The set name becomes part of a web-server device's key name.
      if (name.size() > kMaxWebSetNameChars)
        return "item set name of a web-server family longer than " +
               std::to_string(kMaxWebSetNameChars) + " characters";
      if (name.find_first_of(".\\") != std::string_view::npos)
        return "item set name of a web-server family contains '.' or '\\'";
    }
    // Set names compare exactly within one family, unlike item names.
    for (const DeviceTagSetData& other : family_->tagSets) {
      if (other.name == name) return "item set " + Quoted(name) + " is already defined";
    }
    family_->tagSets.push_back(DeviceTagSetData{std::string(name), {}, 0});
    tagSet_ = &family_->tagSets.back();
    return {};
  }

  // The name is the text up to the first blank and the definition is the trimmed rest, as in "item
  // = T1 X01\r~10~0".
  std::string ReadItem(std::string_view value) {
    if (!tagSet_) return "\"item\" before the first \"set\" of the family";
    const auto blank = value.find_first_of(kBlanks);
    if (blank == std::string_view::npos)
      return "an item needs a name and a command definition: item = <name> <definition>";
    const std::string_view name = value.substr(0, blank);
    const std::string_view definition = Trim(value.substr(blank));
    if (name.size() > kMaxItemNameChars)
      return "item name " + Quoted(name) + " longer than " + std::to_string(kMaxItemNameChars) +
             " characters";
    if (name.find_first_of(".\\~") != std::string_view::npos || HasControlChar(name))
      return "item name " + Quoted(name) + " contains '.', '\\', '~' or a control character";
    for (const DeviceItem& other : tagSet_->items) {
      // Item names become registry value names, which compare without case.
      if (EqualsNoCase(other.name, name)) return "item " + Quoted(name) + " is already in this set";
    }
    const CommandDefinition parsed = ParseCommandDefinition(definition);
    if (!parsed.ok) return "command definition " + Quoted(definition) + ": " + parsed.problem;
    // A definition without its last two fields is measured as if "~0~RWM" (6 characters) were
    // added, so a 25-character three-field definition counts as 31 and is refused.
    const std::size_t filledLength = definition.size() + (parsed.hasAccess ? 0 : 6);
    if (filledLength > kMaxDefinitionChars)
      return "command definition " + Quoted(definition) + " too long (at most " +
             std::to_string(kMaxDefinitionChars) +
             " characters with on-call flag and access letters)";
    tagSet_->items.push_back(DeviceItem{std::string(name), std::string(definition), parsed.onCall});
    // Items with no on-call field count as continuous, like those with flag 0.
    if (!parsed.onCall) ++tagSet_->continuousCount;
    return {};
  }

  const std::string& fileName_;
  DeviceCatalog& catalog_;
  DeviceFamily* family_ = nullptr;
  DeviceTagSetData* tagSet_ = nullptr;
  bool linkSeen_ = false;
};

}  // namespace

// Only spaces are skipped and searched for here, not tabs. "ABC/2 (x) rev" gives "ABC" because '/'
// comes before the first blank, but "AB/C" with no blank is kept whole, since a mark counts only
// when a blank exists.
std::string ModelShortName(std::string_view longName) {
  const auto first = longName.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  const std::string_view text = longName.substr(first);
  const auto blank = text.find(' ');
  if (blank == std::string_view::npos) return std::string(text);
  const auto mark = text.find_first_of("/(");
  return std::string(text.substr(0, mark < blank ? mark : blank));
}

// Checks run in order and return at the first problem, which may leave some fields filled while ok
// stays false.
CommandDefinition ParseCommandDefinition(std::string_view definition) {
  CommandDefinition result;
  const auto fields = SplitFields(definition);
  if (fields.size() != 3 && fields.size() != 5) {
    result.problem = "expected request~responseCode~deviceType[~onCall~access]";
    return result;
  }
  const std::string_view request = fields[0];
  if (request.empty()) {
    result.problem = "empty request";
    return result;
  }
  // Blanks and control characters are refused before the escapes are checked.
  if (request.find_first_of(" \t") != std::string_view::npos || HasControlChar(request)) {
    result.problem = "the request holds a blank or a control character (write \\r for CR)";
    return result;
  }
  if (std::string escapes = CheckEscapes(request); !escapes.empty()) {
    result.problem = escapes;
    return result;
  }
  if (!IsDecimal(fields[1], 4) || !IsDecimal(fields[2], 4)) {
    result.problem = "response code and device type must be decimal numbers 0 to 9999";
    return result;
  }
  result.request = std::string(request);
  // Safe from overflow because IsDecimal allowed at most four digits.
  result.responseCode = std::stoi(std::string(fields[1]));
  result.deviceType = std::stoi(std::string(fields[2]));
  if (fields.size() == 5) {
    if (fields[3] != "0" && fields[3] != "1") {
      result.problem = "the on-call flag must be 0 or 1";
      return result;
    }
    const std::string_view access = fields[4];
    bool r = false, w = false, m = false;
    for (char c : access) {
      // For a letter other than R, W or M, seen refers to m, but the test below refuses it before
      // seen is touched; "RWR" fails on the second R.
      bool& seen = c == 'R' ? r : c == 'W' ? w : m;
      if ((c != 'R' && c != 'W' && c != 'M') || seen) {
        result.problem = "access letters must be one or more of R, W, M, each once";
        return result;
      }
      seen = true;
    }
    // The loop accepts an empty field, so emptiness is checked on its own.
    if (access.empty()) {
      result.problem = "access letters must be one or more of R, W, M, each once";
      return result;
    }
    result.hasAccess = true;
    result.onCall = fields[3] == "1";
    result.access = std::string(access);
  }
  result.ok = true;
  return result;
}

ReadResult ReadDeviceFile(std::string_view text, const std::string& fileName,
                          DeviceCatalog& catalog) {
  FileReader reader(fileName, catalog);
  return reader.Read(text);
}

}  // namespace talvern::devices
