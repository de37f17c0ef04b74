#pragma once
// The in-memory form of the device definitions and the reader of the data file format.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace talvern::devices {

// Names and definitions end up in registry key names, value names and item definition texts of the
// configuration tree, whose reader skips key names of 30 characters or more and item definitions of
// 60 characters or more. The limits below keep every shipped or added definition inside that.
inline constexpr std::size_t kMaxNameChars = 99;        // the tool's 100-byte name buffers
inline constexpr std::size_t kMaxShortNameChars = 26;   // + a 3-digit address suffix < 30
inline constexpr std::size_t kMaxItemNameChars = 26;    // "_tag" + item name < 30
inline constexpr std::size_t kMaxWebSetNameChars = 21;  // "Wnoda" + set + 3 digits < 30
// A definition with its on-call flag and access letters filled in ("~0~RWM" when absent): the
// writer adds up to four characters of address, and the item editor needs room for an alarm field
// such as "L-5000S300H25000T900B-1" while the whole text stays below 60 characters.
inline constexpr std::size_t kMaxDefinitionChars = 30;

struct DeviceItem {
  std::string name;
  std::string definition;
  bool onCall = false;
};

struct DeviceTagSetData {
  std::string name;
  std::vector<DeviceItem> items;
  int continuousCount = 0;
};

struct DeviceFamily {
  std::string longName;
  std::uint8_t flags = 0;
  std::vector<DeviceTagSetData> tagSets;
};

struct DeviceCatalog {
  std::vector<DeviceFamily> families;
};

// Result of reading one file into a catalog: empty error on success.
struct ReadResult {
  std::string error;
  bool ok() const { return error.empty(); }
};

// Adds the families of `text` (the contents of `fileName`, which is only used in messages) to
// `catalog`. On a bad line the error names the file and the line; the catalog may then hold part of
// the file and must be dropped.
ReadResult ReadDeviceFile(std::string_view text, const std::string& fileName, DeviceCatalog& catalog);

// The model short name as the configuration tool derives it from a family's long name: leading
// blanks dropped, cut before the first blank, or before a '/' or '(' that comes earlier.
std::string ModelShortName(std::string_view longName);

// Parsed fields of a command definition; ok false when it does not have the expected shape.
struct CommandDefinition {
  bool ok = false;
  std::string request;   // as written, escapes not decoded
  int responseCode = 0;
  int deviceType = 0;
  bool hasAccess = false;
  bool onCall = false;
  std::string access;
  std::string problem;   // why it is not ok
};
CommandDefinition ParseCommandDefinition(std::string_view definition);

}  // namespace talvern::devices
