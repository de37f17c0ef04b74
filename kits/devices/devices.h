#pragma once
// The device-definition library: instrument families (models), their item sets and the command
// definition of every item, read from a data file that ships with the library (see docs/devices.md).
//
// The data is loaded on first use, once per process, and may be used from any thread. When the file
// is missing or has a bad line, every operation returns its error result and DevicesError() says
// what was wrong (file and line).
#include <cstdint>
#include <string>

namespace talvern::devices {

// Flag byte of a family.
inline constexpr std::uint8_t kSinglePointFamily = 0x4;  // RS-232, also a communication-device kind
inline constexpr std::uint8_t kMultipointFamily = 0x8;   // RS-485, also a communication-device kind

// Results shared by the operations.
inline constexpr int kNoData = -2;     // the definitions could not be loaded: see DevicesError()
inline constexpr int kNotFound = -1;   // DeviceFind: no family of that name; others: record not prepared

// One lookup, owned by the caller.
struct CDevices {
  int family = -1;            // index of the family found by DeviceFind, -1 for none
  int tagSet = -1;            // index of the current item set, chosen by DeviceTagSet, -1 for none
  std::uint8_t flags = 0;     // kSinglePointFamily / kMultipointFamily of the found family
  std::string tagSetName;     // name of the current item set
  std::string itemName;       // item name of the definition last returned by DeviceCmds
  int continuousCount = 0;    // items of the current set polled continuously (not on call)
};

// Long name of the family at `index` (0 up) into `name`; an empty name ends the list. Returns the
// family's flags (0 past the end), or kNoData with an empty name.
int DeviceFamilyLong(std::string& name, int index);

// Makes `record` describe the family with that long name (exact comparison) and returns its index;
// kNotFound when no family has that name, kNoData when nothing is loaded. A failed lookup leaves the
// record describing no family.
int DeviceFind(CDevices& record, const std::string& familyLongName);

// Name of the item set at `index` (0 up) of the found family into `name` and makes it the current
// set; an empty name past the end (the current set is then unchanged). Returns the number of item
// sets of the family, kNotFound when the record has no family, kNoData when nothing is loaded.
int DeviceTagSet(CDevices& record, std::string& name, int index);

// The index-th command definition of the current set into `text` ("X01\r~10~0": request with the
// escape \r, response code, device type, optionally on-call flag and access letters), its item name
// into the record; an empty text past the end. Returns the number of definitions of the set,
// kNotFound when the record has no current set, kNoData when nothing is loaded.
int DeviceCmds(CDevices& record, std::string& text, int index);

// Empty when the definitions are loaded; else what was wrong, with file and line.
std::string DevicesError();

// The file that was (or would have been) read.
std::string DevicesFile();

// Drops the loaded definitions; the next operation loads them again (after an edit of the files, or
// a change of TALVERN_DEVICES_FILE).
void DevicesReload();

}  // namespace talvern::devices
