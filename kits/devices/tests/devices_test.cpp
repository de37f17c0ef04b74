/*
 * Exercises the device-definition library through its index-based query functions. Families are
 * listed by index until an empty name comes back. DeviceFind then selects one family into a
 * CDevices record, and item sets and commands are chosen through that record. Setting or unsetting
 * TALVERN_DEVICES_FILE and calling DevicesReload switches between the shipped file beside the
 * library and files written into the test directory, so each test first picks its source. Shipped
 * data is checked against name-length limits and against a table of response codes the drivers
 * serve. Malformed or missing files must report their path and line, and every query must then
 * return kNoData.
 */
#include "kits/devices/devices.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "kits/devices/device_catalog.h"
#include "kits/devices/library_folder.h"
#include "testing/test_environment.h"

namespace talvern::devices {
namespace {

using ::testing::HasSubstr;

// Shipped definitions: nothing overrides the file beside the library.
void UseShippedFile() {
  unsetenv("TALVERN_DEVICES_FILE");
  // The library keeps what it loaded, so the environment change takes effect only through the
  // reload.
  DevicesReload();
}

// Creates any missing parent folders under the test directory and returns the full path, which
// later error messages are matched against.
std::string WriteFile(const std::string& relative, const std::string& text) {
  const std::filesystem::path path = std::filesystem::path(testing::TestDir()) / relative;
  std::filesystem::create_directories(path.parent_path());
  // The temporary stream is flushed and closed at the end of this statement, so the file is
  // complete before any reload reads it.
  std::ofstream(path) << text;
  return path.string();
}

void UseFile(const std::string& path) {
  // The overwrite flag 1 replaces a path left by an earlier test.
  setenv("TALVERN_DEVICES_FILE", path.c_str(), 1);
  DevicesReload();
}

// DeviceFamilyLong leaves the name empty past the last family, and that empty name is the only
// stop.
std::vector<std::string> FamilyNames() {
  std::vector<std::string> names;
  for (int i = 0;; ++i) {
    std::string name;
    DeviceFamilyLong(name, i);
    if (name.empty()) break;
    names.push_back(name);
  }
  return names;
}

std::vector<std::string> TagSetNames(const std::string& family) {
  CDevices record;
  std::vector<std::string> names;
  // A family that is not found gives an empty list; otherwise each DeviceTagSet call names set i.
  if (DeviceFind(record, family) < 0) return names;
  for (int i = 0;; ++i) {
    std::string name;
    DeviceTagSet(record, name, i);
    if (name.empty()) break;
    names.push_back(name);
  }
  return names;
}

struct Item {
  std::string name;
  std::string definition;
};

// The way the configuration tool's writer walks a set.
std::vector<Item> Items(const std::string& family, const std::string& tagSet, int* count = nullptr) {
  CDevices record;
  // Starts with neither family nor set chosen, the state a failed DeviceFind also leaves.
  record.family = record.tagSet = -1;
  std::vector<Item> items;
  if (DeviceFind(record, family) < 0) return items;
  // Querying a set makes it current, so stopping at the matching name leaves it selected. The cap
  // of 100 ends the loop if the name never appears.
  for (int i = 0; i < 100; ++i) {
    std::string name;
    DeviceTagSet(record, name, i);
    if (name == tagSet) break;
  }
  // DeviceCmds returns the set's command count, so bound starts at 1 only to make the first call
  // and then follows that count. For example, a count of 7 visits indices 0 to 6.
  int bound = 1;
  for (int i = 0; i < bound; ++i) {
    std::string text;
    bound = DeviceCmds(record, text, i);
    if (text.empty()) break;
    items.push_back({record.itemName, text});
    // Overwritten on each item, so the caller sees the value that came with the last command.
    if (count) *count = record.continuousCount;
  }
  return items;
}

TEST(DeviceLibrary, finds_shipped_file_beside_library_and_lists_families_until_an_empty_name) {
  UseShippedFile();
  ASSERT_EQ(DevicesError(), "");
  // Both sides are canonicalized so that two spellings of the same file compare equal.
  EXPECT_EQ(std::filesystem::canonical(DevicesFile()),
            std::filesystem::canonical(std::filesystem::path(LibraryFolder()) / "devices.dat"));

  const auto names = FamilyNames();
  ASSERT_GE(names.size(), 8u);
  std::string name = "stale";
  // One past the last index and -1 both return 0 flags and clear a name that held text.
  EXPECT_EQ(DeviceFamilyLong(name, static_cast<int>(names.size())), 0);
  EXPECT_EQ(name, "");
  EXPECT_EQ(DeviceFamilyLong(name, -1), 0);
  EXPECT_EQ(name, "");
}

TEST(DeviceLibrary, shipped_families_cover_kinds_signal_conditioner_and_web_servers) {
  UseShippedFile();
  int singlePoint = 0, multipoint = 0;
  bool qsgc = false, wnoda = false, wnodb = false;
  const auto names = FamilyNames();
  for (int i = 0; i < static_cast<int>(names.size()); ++i) {
    std::string name;
    const int flags = DeviceFamilyLong(name, i);
    // Across all families, exactly one carries the single-point flag and exactly one the
    // multipoint flag.
    singlePoint += (flags & kSinglePointFamily) != 0;
    multipoint += (flags & kMultipointFamily) != 0;
    // qSGC must match the short name exactly, while WNODA and WNODB only need to appear inside it.
    qsgc |= ModelShortName(name) == "qSGC";
    wnoda |= ModelShortName(name).find("WNODA") != std::string::npos;
    wnodb |= ModelShortName(name).find("WNODB") != std::string::npos;
    EXPECT_THAT(TagSetNames(name), ::testing::Contains("Readings Only")) << name;
  }
  EXPECT_EQ(singlePoint, 1);
  EXPECT_EQ(multipoint, 1);
  EXPECT_TRUE(qsgc && wnoda && wnodb);
}

TEST(DeviceLibrary, finds_family_by_long_name_and_describes_it_in_the_record) {
  UseShippedFile();
  std::string qsgcName, multipointName;
  for (const auto& name : FamilyNames()) {
    if (ModelShortName(name) == "qSGC") qsgcName = name;
  }
  // Keeps the last family flagged multipoint, which the checks below select.
  for (int i = 0;; ++i) {
    std::string name;
    const int flags = DeviceFamilyLong(name, i);
    if (name.empty()) break;
    if (flags & kMultipointFamily) multipointName = name;
  }
  ASSERT_FALSE(qsgcName.empty());

  CDevices record;
  record.family = record.tagSet = -1;
  EXPECT_GE(DeviceFind(record, qsgcName), 0);
  // The qSGC family carries no link flags, whereas the multipoint family carries only that one.
  EXPECT_EQ(record.flags, 0);
  EXPECT_GE(DeviceFind(record, multipointName), 0);
  EXPECT_EQ(record.flags, kMultipointFamily);

  // A near miss is no match, and the record no longer describes the earlier family.
  EXPECT_EQ(DeviceFind(record, qsgcName + " "), kNotFound);
  EXPECT_EQ(DeviceFind(record, "User Defined"), kNotFound);
  EXPECT_EQ(record.family, -1);
  EXPECT_EQ(record.flags, 0);
  std::string name;
  // With no family selected, both set and command queries give kNotFound and leave the name empty.
  EXPECT_EQ(DeviceTagSet(record, name, 0), kNotFound);
  EXPECT_EQ(DeviceCmds(record, name, 0), kNotFound);
  EXPECT_EQ(name, "");
}

TEST(DeviceLibrary, item_set_query_makes_the_set_current_and_commands_name_their_items) {
  UseShippedFile();
  CDevices record;
  ASSERT_GE(DeviceFind(record, "KPMD Digital Panel Meter"), 0);
  std::string text;
  EXPECT_EQ(DeviceCmds(record, text, 0), kNotFound);  // no set chosen yet

  std::string name;
  // Returns the family's set count of 3 while naming set 1, and makes that set current.
  EXPECT_EQ(DeviceTagSet(record, name, 1), 3);
  EXPECT_EQ(name, "Readings and Set Points");
  EXPECT_EQ(DeviceTagSet(record, name, 3), 3);  // past the end: empty, set stays current
  EXPECT_EQ(name, "");
  EXPECT_EQ(record.tagSetName, "Readings and Set Points");

  // The returned 7 is this set's command count, and the record names the item behind index 3.
  EXPECT_EQ(DeviceCmds(record, text, 3), 7);
  EXPECT_EQ(text, "R01\\r~1~0~0~RW");
  EXPECT_EQ(record.itemName, "SetPoint1");
  // An index equal to the count gives empty text but still returns the count.
  EXPECT_EQ(DeviceCmds(record, text, 7), 7);
  EXPECT_EQ(text, "");

  int continuous = -1;
  const auto items = Items("KPMD Digital Panel Meter", "Readings Only", &continuous);
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].name, "Reading");
  EXPECT_EQ(items[0].definition, "X01\\r~10~0");
  EXPECT_EQ(items[1].name, "Peak");
  EXPECT_EQ(continuous, 3);

  // An on-call item is not polled continuously.
  const auto control = Items("KTCP Temperature Controller", "Control", &continuous);
  EXPECT_EQ(control.size(), 7u);
  EXPECT_EQ(continuous, 6);
}

// What the drivers for device types 0-9 and 10-19 serve: response codes with the device types and
// request command letters their cases expect ('*' where no request is sent or any is taken). A
// register of -1 means the case takes any register.
struct Served {
  // Ranges are inclusive; a row applies only when both the response code and the device type fall
  // inside it.
  int codeLow, codeHigh;
  int typeLow, typeHigh;
  // Any single letter of the string is accepted, and a lone '*' accepts every letter.
  const char* letters;
  int reg;
};
// Rows are tried in order and the first row that covers both values decides. For example, code 36
// has rows only for device types 1 and 5-6, so type 2 is reported as unserved.
constexpr Served kServed[] = {
    // device types 0-9
    {1, 1, 0, 9, "R", -1},      {2, 2, 0, 9, "DE", -1},     {3, 3, 0, 9, "U", -1},
    {4, 4, 0, 9, "DE", -1},     {5, 5, 0, 9, "U", -1},      {6, 6, 0, 9, "U", 3},
    {7, 8, 1, 1, "RG", -1},     {9, 9, 0, 9, "RU", -1},     {10, 10, 0, 9, "X", 1},
    {11, 12, 0, 9, "*", -1},    {13, 13, 0, 9, "U", 1},     {14, 14, 0, 9, "*", -1},
    {15, 19, 0, 9, "X", -1},    {20, 24, 0, 9, "R", -1},    {25, 25, 0, 9, "U", 4},
    {26, 27, 0, 1, "R", -1},    {26, 27, 3, 6, "R", -1},    {28, 28, 0, 9, "R", -1},
    {29, 31, 0, 9, "RG", -1},   {32, 33, 0, 9, "*", -1},    {34, 34, 0, 9, "U", -1},
    {35, 35, 0, 9, "RG", -1},   {36, 36, 1, 1, "RG", -1},   {36, 36, 5, 6, "RG", -1},
    {37, 38, 0, 9, "RG", -1},   {39, 70, 0, 9, "X", -1},
    // device types 10-19
    {1, 1, 10, 19, "RG", -1},   {2, 2, 10, 19, "DE", -1},   {3, 3, 10, 19, "U", -1},
    {5, 5, 10, 19, "U", -1},    {7, 8, 10, 19, "RG", -1},   {10, 10, 10, 19, "X", -1},
    {11, 12, 10, 19, "*", -1},  {13, 13, 10, 19, "U", 1},   {14, 17, 10, 19, "*", -1},
    {18, 19, 10, 19, "X", -1},  {20, 20, 10, 19, "R", -1},  {39, 39, 10, 19, "X", -1},
    {40, 41, 10, 19, "RG", -1}, {42, 49, 10, 19, "X", -1},  {50, 50, 10, 19, "*", -1},
    {51, 64, 10, 19, "X", -1},  {65, 121, 10, 19, "RG", -1},
};

// Returns an empty string when the request fits the table; otherwise it returns a message for the
// first mismatch.
std::string CheckServed(const CommandDefinition& d, bool qsgc) {
  // Request shape: [*]<letter><two hex register digits>\r, the "*" and no \r only for qSGC, whose
  // writer appends the decimal address right behind the command.
  const std::string request = d.request;
  // Requests hold the escape as two characters, a backslash and r, just as the item definitions
  // spell it.
  const std::string expectedEnd = qsgc ? "" : "\\r";
  const std::size_t start = qsgc ? 1 : 0;
  if (qsgc && request.front() != '*') return "qSGC request must start with *";
  // For example, a non-qSGC request must be exactly 5 characters: the letter, two digits and the
  // two-character escape. A qSGC request such as '*X01' must be exactly 4.
  if (request.size() != start + 3 + expectedEnd.size() ||
      request.compare(start + 3, std::string::npos, expectedEnd) != 0 ||
      !isxdigit(static_cast<unsigned char>(request[start + 1])) ||
      !isxdigit(static_cast<unsigned char>(request[start + 2])) || islower(request[start + 1]) ||
      islower(request[start + 2]))
    return "request is not <letter><register>" + expectedEnd;
  const char letter = request[start];
  // For example, "0A" reads as register 10.
  const int reg = std::stoi(request.substr(start + 1, 2), nullptr, 16);
  for (const Served& s : kServed) {
    if (d.responseCode < s.codeLow || d.responseCode > s.codeHigh) continue;
    if (d.deviceType < s.typeLow || d.deviceType > s.typeHigh) continue;
    const std::string letters = s.letters;
    // For example, code 2 with device type 0 takes only D or E.
    if (letters != "*" && letters.find(letter) == std::string::npos)
      return std::string("command letter ") + letter + " not taken by this response code";
    if (s.reg >= 0 && reg != s.reg) return "register not the one this response code reads";
    return "";
  }
  // Reached only when no row covers this pair of response code and device type.
  return "response code " + std::to_string(d.responseCode) + " with device type " +
         std::to_string(d.deviceType) + " is served by neither driver";
}

TEST(DeviceLibrary, every_shipped_definition_fits_the_tree_limits_and_is_served_by_a_driver) {
  UseShippedFile();
  int definitions = 0;
  for (const auto& family : FamilyNames()) {
    const std::string shortName = ModelShortName(family);
    const bool qsgc = family.find("qSGC") != std::string::npos;
    const bool web = family.find("WNODA") != std::string::npos ||
                     family.find("WNODB") != std::string::npos;
    SCOPED_TRACE(family);
    EXPECT_LT(family.size(), 100u);
    ASSERT_FALSE(shortName.empty());
    // The address digits are appended straight after the short name, as the next check forms them.
    EXPECT_FALSE(isdigit(static_cast<unsigned char>(shortName.back())));
    EXPECT_LT((shortName + "255").size(), 30u);  // key name with the longest address suffix
    for (const auto& set : TagSetNames(family)) {
      if (web) {
        // Web set names are measured with a "Wnoda" prefix and the widest address.
        EXPECT_LT(("Wnoda" + set + "255").size(), 30u) << set;
      }
      for (const auto& item : Items(family, set)) {
        SCOPED_TRACE(item.name + " = " + item.definition);
        ++definitions;
        EXPECT_LT(("_tag" + item.name).size(), 30u);
        // Item names may hold neither a dot nor a space.
        EXPECT_EQ(item.name.find_first_of(". "), std::string::npos);
        const CommandDefinition d = ParseCommandDefinition(item.definition);
        ASSERT_TRUE(d.ok) << d.problem;
        // The item definition the writer forms with the widest address, completed by the item
        // editor with on-call flag, access letters and an alarm field, must stay below 60.
        std::string text;
        const auto tilde = item.definition.find('~');
        if (qsgc) {
          // For qSGC, the widest address "0255" goes between the request and its first tilde, so
          // "*X01~..." becomes "*X010255~...".
          text = item.definition.substr(0, tilde) + "0255" + item.definition.substr(tilde);
        } else {
          text = "*FF" + item.definition;
        }
        // Definitions without their own access fields get the editor's default fields.
        if (!d.hasAccess) text += "~0~RWM";
        text += "~L-5000S300H25000T900B-1";
        EXPECT_LT(text.size(), 60u) << text;
        EXPECT_EQ(CheckServed(d, qsgc), "");
      }
    }
  }
  // Guards against the loops passing vacuously on shipped data that defines too few items.
  EXPECT_GT(definitions, 50);
}

// line is the line number the error must cite; problem is a fragment of the expected message.
struct BadFile {
  const char* name;
  const char* text;
  int line;
  const char* problem;
};

class BadDataFile : public ::testing::TestWithParam<BadFile> {};

// After a failed load, no earlier data may survive: every query returns kNoData or a negative
// value and clears the name.
TEST_P(BadDataFile, fails_loudly_with_the_line_number_and_offers_nothing) {
  const std::string path = WriteFile("bad/devices.dat", GetParam().text);
  UseFile(path);
  const std::string error = DevicesError();
  EXPECT_THAT(error, HasSubstr(path + ":" + std::to_string(GetParam().line) + ": "));
  EXPECT_THAT(error, HasSubstr(GetParam().problem));
  std::string name = "stale";
  EXPECT_EQ(DeviceFamilyLong(name, 0), kNoData);
  EXPECT_EQ(name, "");
  CDevices record;
  EXPECT_LT(DeviceFind(record, "KAB Meter"), 0);
  EXPECT_EQ(DeviceTagSet(record, name, 0), kNoData);
  EXPECT_EQ(DeviceCmds(record, name, 0), kNoData);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, BadDataFile,
    ::testing::Values(
        BadFile{"key_outside_family", "set = Readings Only\n", 1, "outside a [family"},
        BadFile{"item_before_set", "# ok\n[family KAB Meter]\nitem = Reading X01\\r~10~0\n", 3, "before the first"},
        BadFile{"unknown_key", "[family KAB Meter]\r\ncolour = red\r\n", 2, "unknown key"},
        BadFile{"short_name_ending_in_digit", "[family KAB4 Meter]\n", 1, "digit among its last three"},
        BadFile{"short_name_with_digit_before_last_letter", "[family KAB4D Meter]\n", 1, "digit among its last three"},
        BadFile{"too_few_fields", "[family KAB Meter]\nset = A\n\nitem = Reading X01\\r~10\n", 4, "expected request"},
        BadFile{"unknown_escape", "[family KAB Meter]\nset = A\nitem = Reading X01\\q~10~0\n", 3, "unknown escape"},
        BadFile{"item_name_too_long", "[family KAB Meter]\nset = A\nitem = ReadingOfTheFirstInputValue X01\\r~10~0\n", 3,
                "longer than 26"},
        BadFile{"definition_too_long", "[family KAB Meter]\nset = A\nitem = Reading X01\\rX01\\rX01\\rX01\\r~10~0\n", 3,
                "too long"},
        BadFile{"duplicate_item_name", "[family KAB Meter]\nset = A\nitem = Reading X01\\r~10~0\nitem = READING X02\\r~18~10\n",
                4, "already in this set"},
        BadFile{"duplicate_short_name", "[family KAB Meter]\n[family KAB Other Meter]\n", 2, "already used"},
        BadFile{"web_set_name_too_long", "[family WNODA Node]\nset = A Very Long Item Set Name\n", 2, "web-server"}),
    [](const ::testing::TestParamInfo<BadFile>& info) { return std::string(info.param.name); });

TEST(DeviceLibrary, missing_file_is_reported_and_every_operation_returns_no_data) {
  const std::string path = testing::TestDir() + "/nowhere/devices.dat";
  UseFile(path);
  // The message must say the file is missing and name the exact path that was tried.
  EXPECT_THAT(DevicesError(), HasSubstr("not found"));
  EXPECT_THAT(DevicesError(), HasSubstr(path));
  std::string name;
  EXPECT_EQ(DeviceFamilyLong(name, 0), kNoData);
  CDevices record;
  EXPECT_EQ(DeviceFind(record, "KPMD Digital Panel Meter"), kNoData);
}

TEST(DeviceLibrary, environment_variable_chooses_the_file_and_dev_files_beside_it_add_families) {
  const std::string path = WriteFile("own/devices.dat",
                                     "[family KAB Meter]\nlink = single-point multipoint\n"
                                     "set = Readings Only\nitem = Reading X01\\r~10~0\n");
  UseFile(path);
  ASSERT_EQ(DevicesError(), "");
  EXPECT_EQ(DevicesFile(), path);
  EXPECT_EQ(FamilyNames(), std::vector<std::string>{"KAB Meter"});
  std::string name;
  // Both words on the link line set their flags together.
  EXPECT_EQ(DeviceFamilyLong(name, 0), kSinglePointFamily | kMultipointFamily);

  // Extensions load in name order after the main file, without a rebuild.
  WriteFile("own/20-second.dev", "[family KCD Controller]\nset = Readings Only\n"
                                 "item = Reading X01\\r~10~1\n");
  // Written after the 20- file yet loaded before it, while the .txt file adds nothing.
  WriteFile("own/10-first.dev", "[family KEF Meter]\nset = Readings Only\n");
  WriteFile("own/notes.txt", "not read\n");
  DevicesReload();
  ASSERT_EQ(DevicesError(), "");
  EXPECT_EQ(FamilyNames(), (std::vector<std::string>{"KAB Meter", "KEF Meter", "KCD Controller"}));
  EXPECT_EQ(Items("KCD Controller", "Readings Only").size(), 1u);

  // A bad extension names its own file and line.
  const std::string bad = WriteFile("own/30-bad.dev", "[family KAB Meter]\n");
  // An extension may not redefine a family from the main file.
  DevicesReload();
  EXPECT_THAT(DevicesError(), HasSubstr(bad + ":1: family \"KAB Meter\" is already defined"));
}

// Eight threads race on the first query after the shipped file is chosen, and each must see the
// same first family's first set.
TEST(DeviceLibrary, first_use_from_many_threads_loads_once_and_sees_one_list) {
  UseShippedFile();
  std::vector<std::string> seen(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back([&seen, i] {
      CDevices record;
      std::string name;
      DeviceFamilyLong(name, 0);
      // Each thread writes only its own slot of seen, so the results need no locking.
      if (DeviceFind(record, name) >= 0) DeviceTagSet(record, seen[i], 0);
    });
  }
  for (auto& t : threads) t.join();
  for (const auto& s : seen) EXPECT_EQ(s, "Readings Only");
}

}  // namespace
}  // namespace talvern::devices
