/*
 * Checks CConfigReader against the rules of config_tree: single values parsed into a device, item
 * definitions split into tilde fields, request escapes and equations, and whole trees imported as
 * .reg text and loaded into a FakeCommCore. The loader tests then inspect the devices created, the
 * items attached to them, and the kit tags, alarms and log lines the fake recorded, along with the
 * slot blocks handed to each device key. All tests share one registry store, so the fixture tree
 * sits under CommDevices while later tests keep their keys below a path named after the test.
 */
#include "server/config/config_reader.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "config/store/comm_device_writer.h"
#include "config/store/edit_pending.h"
#include "config/store/meas_device_writer.h"
#include "config/store/tests/recording_boxes.h"
#include "platform/sync/event.h"  // with the registry in one file
#include "server/comm/tests/fake_comm_core.h"
#include "server/config/config_tree.h"
#include "server/protocol/tag_driver_a.h"
#include "server/protocol/tag_driver_b.h"
#include "server/protocol/tag_driver_c.h"
#include "server/protocol/tag_driver_d.h"
#include "testing/test_environment.h"
#include "tools/regtool/reg_file.h"

namespace talvern::server {
namespace {

using namespace platform;
using testing::FakeCommCore;

// The four in-memory bytes of n, in host order: the raw data a REG_DWORD value carries.
std::string Dword(std::int32_t n) {
  std::string bytes(4, '\0');
  std::memcpy(bytes.data(), &n, 4);
  return bytes;
}

// ------------------------------------------------------------------------------------------------
// Values of a communication-device key

TEST(ParseConfigValue, applies_settings_by_the_rules_of_the_tree) {
  struct Step {
    const char* name;
    std::string data;
    DWORD type;
  };
  // Steps run in order on one fresh device; field is a pointer to the CommSettings member the case
  // checks.
  struct Case {
    std::vector<Step> steps;
    std::int32_t CommSettings::*field;
    std::int32_t expected;
  };
  // Worked cases: 400000 is above ReadInterval's 300000 and gives 300000; XNSRecovery 7 gives 1
  // and "" gives 0; FailCount 0 is below 3 and gives 3; CommDevice 300 is above 255 and gives 0.
  // For rs485 the later of Serial and CommStd decides, and a CommStd stored as REG_DWORD clears
  // it. Of the three Device names only "XNS-2" sets keepConnection. With no steps the defaults
  // show: -1 and 1000.
  const Case cases[] = {
      {{{"ReadInterval", "-5", REG_SZ}}, &CommSettings::ReadInterval, 0},
      {{{"readinterval", Dword(400000), REG_DWORD}}, &CommSettings::ReadInterval, 300000},
      {{{"XNSRecovery", Dword(7), REG_DWORD}}, &CommSettings::XNSRecovery, 1},
      {{{"XNSRecovery", "", REG_SZ}}, &CommSettings::XNSRecovery, 0},
      {{{"FailCount", "0", REG_SZ}}, &CommSettings::FailCount, 3},
      {{{"DeferCount", "5", REG_SZ}}, &CommSettings::DeferCount, 2},
      {{{"ForceProtocolIndex", Dword(-1), REG_DWORD}}, &CommSettings::ForceProtocolIndex, -1},
      {{{"PortNumber", "80x", REG_SZ}}, &CommSettings::PortNumber, 80},
      {{{"CommDevice", Dword(300), REG_DWORD}}, &CommSettings::CommDevice, 0},
      {{{"Serial", "9600,o,7,1 RS485 fixed", REG_SZ}}, &CommSettings::rs485, 1},
      {{{"Serial", "9600,o,7,1 RS485 fixed", REG_SZ}, {"CommStd", "RS232", REG_SZ}},
       &CommSettings::rs485, 0},
      {{{"CommStd", "RS422", REG_SZ}}, &CommSettings::rs485, 1},
      {{{"Serial", "9600,o,7,1 RS485 fixed", REG_SZ}, {"CommStd", Dword(1), REG_DWORD}},
       &CommSettings::rs485, 0},
      {{{"CommStd", "RS232", REG_SZ}, {"Serial", "9600,o,7,1 RS485 variable", REG_SZ}},
       &CommSettings::rs485, 1},
      {{{"Device", "XNS", REG_SZ}}, &CommSettings::keepConnection, 0},
      {{{"Device", "XNS-2", REG_SZ}}, &CommSettings::keepConnection, 1},
      {{{"Device", "SL1000", REG_SZ}}, &CommSettings::keepConnection, 0},
      {{{"AccessTimeMinimal", "", REG_SZ}}, &CommSettings::AccessTimeMinimal, 0},
      {{}, &CommSettings::AccessTimeMinimal, -1},
      {{}, &CommSettings::ResponseWaitTime, 1000},
  };
  // A new item and device per case, so the settings of one case never reach the next.
  for (const auto& c : cases) {
    CTagItem item;
    CommServer device;
    for (const auto& s : c.steps)
      CConfigReader::ParseConfigValue(item, device, s.name, s.data, s.type);
    // On failure the message names the last value applied, or "default" for a case with no steps.
    EXPECT_EQ(device.*(c.field), c.expected)
        << (c.steps.empty() ? "default" : c.steps.back().name);
  }
}

TEST(ParseConfigValue, tells_serial_values_and_item_definitions_apart) {
  // The value name decides the result: Serial in any case gives kValueSerial, and a name starting
  // with _tag in any case gives kValueItem with the rest as item name (empty for _tag alone).
  // Others, such as Locator and Comm, give kValueSetting.
  CTagItem item;
  CommServer device;
  EXPECT_EQ(CConfigReader::ParseConfigValue(item, device, "SERIAL",
                                            "9600,o,7,1 RS232 fixed plus a long tail", REG_SZ),
            kValueSerial);
  EXPECT_EQ(device.Serial, "9600,o,7,1 RS232 fixed plus a ");  // first 30 characters
  // Six bytes with a NUL inside: the stored locator stops at the NUL.
  EXPECT_EQ(CConfigReader::ParseConfigValue(item, device, "Locator", std::string("host\0x", 6), REG_SZ),
            kValueSetting);
  EXPECT_EQ(device.Locator, "host");
  EXPECT_EQ(CConfigReader::ParseConfigValue(item, device, "_TAGReading", "*X01\\r", REG_SZ), kValueItem);
  EXPECT_EQ(item.name, "Reading");
  EXPECT_EQ(CConfigReader::ParseConfigValue(item, device, "_tag", "*X01\\r", REG_SZ), kValueItem);
  EXPECT_EQ(item.name, "");
  EXPECT_EQ(CConfigReader::ParseConfigValue(item, device, "Comm", "9600,o,7,1", REG_SZ), kValueSetting);
}

// ------------------------------------------------------------------------------------------------
// Item definitions

struct Definition {
  std::string request = "";
  int responseCode = 0;
  int deviceType = 0;
  int suspended = 0;
  int writable = 0, readable = 0, flagM = 0;
  std::int32_t lowLimit = tree::kNotSet, highLimit = tree::kNotSet, badValue = tree::kNotSet;
  int lowSeverity = 0, highSeverity = 0;
};

// Runs one item definition through ParseConfigValue under the name _tagX and copies out the fields
// the tests compare.
Definition Parse(const std::string& text) {
  CTagItem item;
  item.ResetTagItem();
  // Severities are zeroed after the reset, so any nonzero severity afterwards was written while
  // the definition was parsed.
  item.lowSeverity = item.highSeverity = 0;
  CommServer device;
  CConfigReader::ParseConfigValue(item, device, "_tagX", text, REG_SZ);
  return {item.request,  item.responseCode, item.deviceType, item.suspended, item.writable,
          item.readable, item.flagM,        item.lowLimit,   item.highLimit, item.badValue,
          item.lowSeverity, item.highSeverity};
}

TEST(ItemDefinition, fields_are_parsed_until_one_is_not_followed_by_a_tilde) {
  const Definition plain = Parse("*01X01\\r");
  EXPECT_EQ(plain.request, "*01X01\r");
  EXPECT_EQ(plain.responseCode, 0);
  EXPECT_EQ(plain.deviceType, 0);

  // The request is followed by '~', so 55 is read; 55 is followed by '~', so 22 is read; 22 ends
  // the text, so suspended keeps 0.
  const Definition library = Parse("*01X01\\r~55~22");
  EXPECT_EQ(library.responseCode, 55);
  EXPECT_EQ(library.deviceType, 22);
  EXPECT_EQ(library.suspended, 0);

  // Five fields: 1 suspends the item, and the access letters W and M set writable and flagM while
  // R is absent.
  const Definition onCall = Parse("*01X01\\r~55~22~1~WM");
  EXPECT_EQ(onCall.suspended, 1);
  EXPECT_EQ(onCall.writable, 1);
  EXPECT_EQ(onCall.readable, 0);
  EXPECT_EQ(onCall.flagM, 1);
  EXPECT_EQ(onCall.lowSeverity, 0);  // no alarm field: the alarm parser did not run

  // An empty request ends the chain at once: its '~' stands at position 0.
  EXPECT_EQ(Parse("~55~22").responseCode, 0);
}

TEST(ItemDefinition, numeric_fields_clamp_as_stored) {
  struct Case {
    const char* text;
    int responseCode, deviceType, suspended;
  };
  // Each row gives responseCode, deviceType and suspended. -3 and 10000 fall outside a range that
  // holds 9999: they give 1 for the response code and 0 for the other two. A suspended number
  // inside that range counts as 1. Trailing letters are dropped as in LeadingDecimal, while
  // letters alone and empty fields read 0.
  const Case cases[] = {
      {"R~~~~", 0, 0, 0},         {"R~-3~-3~-3~", 1, 0, 0},  {"R~10000~10000~10000~", 1, 0, 0},
      {"R~9999~9999~9999~", 9999, 9999, 1}, {"R~50x~12abc~2~", 50, 12, 1}, {"R~abc~x~0~", 0, 0, 0},
  };
  for (const auto& c : cases) {
    const Definition d = Parse(c.text);
    EXPECT_EQ(d.responseCode, c.responseCode) << c.text;
    EXPECT_EQ(d.deviceType, c.deviceType) << c.text;
    EXPECT_EQ(d.suspended, c.suspended) << c.text;
  }
}

TEST(ItemDefinition, access_letters_are_searched_at_the_start_of_the_field) {
  struct Case {
    const char* access;
    int w, r, m;
  };
  // W counts only within the first two characters and M within the first three, in either case; an
  // empty field sets nothing.
  const Case cases[] = {
      {"RW", 1, 1, 0}, {"rw", 1, 1, 0}, {"xW", 1, 0, 0}, {"xxW", 0, 0, 0},
      {"xxM", 0, 0, 1}, {"xxxM", 0, 0, 0}, {"m", 0, 0, 1}, {"", 0, 0, 0},
  };
  for (const auto& c : cases) {
    // Three numeric fields come first, so the access text lands in the fifth field; the trailing
    // '~' ends it.
    const Definition d = Parse(std::string("R~0~0~0~") + c.access + "~");
    EXPECT_EQ(d.writable, c.w) << c.access;
    EXPECT_EQ(d.readable, c.r) << c.access;
    EXPECT_EQ(d.flagM, c.m) << c.access;
  }
}

TEST(ItemDefinition, alarm_field_letters_give_limits_severities_and_the_bad_reading_value) {
  struct Case {
    std::string alarms;
    std::int32_t low, high, bad;
    int lowSeverity, highSeverity;
  };
  constexpr auto kNot = tree::kNotSet;
  // A value too large for 32 bits ("H3000000000") leaves every field unset. A low limit below
  // -2000000000 is dropped, while -2000000000 itself is kept. S-5 and T2000 give severities 0 and
  // 1000, and a letter with no digits stores 0. A severity not given ends as 100.
  const Case cases[] = {
      {"L-5000S300H25000T900B-1", -5000, 25000, -1, 300, 900},
      {"S300L5", kNot, kNot, kNot, 300, 100},  // L is not the first character
      {"l7", 7, kNot, kNot, 100, 100},
      {"h5t5", kNot, kNot, kNot, 100, 100},    // upper case only behind the first character
      {"H3000000000L", kNot, kNot, kNot, 100, 100},
      {"L-2000000001", kNot, kNot, kNot, 100, 100},
      {"L-2000000000", -2000000000, kNot, kNot, 100, 100},
      {"S-5T2000", kNot, kNot, kNot, 0, 1000},
      {"HxT", kNot, 0, kNot, 100, 0},
      {"L1" + std::string(51, ' '), kNot, kNot, kNot, 100, 100},  // 53 characters: nothing set
      {"L1" + std::string(50, ' '), 1, kNot, kNot, 100, 100},     // 52 characters
  };
  for (const auto& c : cases) {
    CTagItem item;
    item.ResetTagItem();
    // The alarm text is the sixth tilde field, behind the request, three numbers and the access
    // letters.
    CConfigReader::ParseAlarmSettings(item, "R~0~0~0~R~" + c.alarms, 10);
    EXPECT_EQ(item.lowLimit, c.low) << c.alarms;
    EXPECT_EQ(item.highLimit, c.high) << c.alarms;
    EXPECT_EQ(item.badValue, c.bad) << c.alarms;
    EXPECT_EQ(item.lowSeverity, c.lowSeverity) << c.alarms;
    EXPECT_EQ(item.highSeverity, c.highSeverity) << c.alarms;
  }
}

TEST(ItemDefinition, request_escapes_and_equation_parts) {
  struct Case {
    const char* field;
    const char* request;
    const char* readEq;
    const char* writeEq;
    const char* part3;
  };
  // \r becomes a carriage return, and \x with two hex digits becomes that byte (\x41 is 'A'). &1,
  // &2 and &3 start the read equation, the write equation and the third part, each "0" when
  // absent. The request ends at the first '&' with text behind it, and a segment with another
  // digit is dropped.
  const Case cases[] = {
      {"*01X01\\r", "*01X01\r", "0", "0", "0"},
      {"\\x41B\\q\\n", "AB\\q\\n", "0", "0", "0"},           // other pairs stay as written
      {"A\\x4", "A\\x4", "0", "0", "0"},                      // too few digits
      {"A\\xZZ", "A\\xZZ", "0", "0", "0"},
      {"\\Y0D", "\\Y0D", "0", "0", "0"},                      // decoded only before a TCP send
      {"*01X01\\r&1A+B&2C*2&3D", "*01X01\r", "A+B", "C*2", "D"},
      {"X&2W", "X", "0", "W", "0"},
      {"X&", "X&", "0", "0", "0"},                            // nothing behind the '&'
      {"X&9Q&1R", "X", "R", "0", "0"},                        // unknown digits are ignored
  };
  for (const auto& c : cases) {
    CTagItem item;
    item.ResetTagItem();
    // The return value is the index of the '~' that ends the field, which equals the raw field
    // length because the field starts at 0.
    EXPECT_EQ(CConfigReader::ParseRequestField(item, std::string(c.field) + "~55"),
              std::strlen(c.field)) << c.field;
    EXPECT_EQ(item.request, c.request) << c.field;
    EXPECT_EQ(item.readEquation, c.readEq) << c.field;
    EXPECT_EQ(item.writeEquation, c.writeEq) << c.field;
    EXPECT_EQ(item.equationPart3, c.part3) << c.field;
  }
  std::string field;
  // Scanning from index 2 of "R~5\r~" decodes "5\r" and returns 5, the index of its closing '~';
  // with no closing '~' the result is 0.
  EXPECT_EQ(CConfigReader::ScanTagField("R~5\\r~", 2, field), 5u);
  EXPECT_EQ(field, "5\r");
  EXPECT_EQ(CConfigReader::ScanTagField("R~5", 2, field), 0u);
}

// ------------------------------------------------------------------------------------------------
// The walk over a configuration tree

const std::string kLongValueName = "_tag" + std::string(96, 'N');  // 100 characters: skipped
// 99 characters: the longest name kept, listed by the loader without its _tag prefix.
const std::string kLongestValueName = "_tag" + std::string(95, 'N');
const std::string kLongKey = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123";  // 30 characters: skipped
const std::string kLongestKey = "ABCDEFGHIJKLMNOPQRSTUVWXYZ012";

// The tree the LoaderTest cases walk: two devices with a Serial value, 10_0_0_5 (kind 4) and COM2
// (kind 3), plus keys whose items must land nowhere or on COM2. PortNumber's dword 2710 hex is
// 10000. The 60 D characters of _tagTooLong are skipped, while the 59 of _tagLongest are kept.
std::string Fixture() {
  // Written without the closing bracket, so each key section appends its subpath and then ']'.
  const std::string root = "[HKEY_LOCAL_MACHINE\\Software\\Talvern Electronics\\KyrelOPC\\CommDevices";
  return "REGEDIT4\n\n" + root + "]\n"
         "\"Version\"=\"2.4.7\"\n"
         "\"_tagStray\"=\"*X01\\\\r~0~0\"\n\n" +
         // Sorts before every communication device: no device for its items.
         root + "\\0Orphan]\n\"Note\"=\"x\"\n\n" +
         root + "\\0Orphan\\SCA09]\n\"_tagLost\"=\"*09X01\\\\r~0~0\"\n\n" +
         root + "\\10_0_0_5]\n"
         "\"Serial\"=\"9600,o,7,1 RS485 fixed\"\n"
         "\"CommDevice\"=dword:00000004\n"
         "\"Locator\"=\"localhost\"\n"
         "\"PortNumber\"=dword:00002710\n"
         "\"ReadInterval\"=\"-5\"\n"
         "\"Device\"=\"XNS-2\"\n"
         "\"ContinuousCount\"=dword:00000005\n"
         "\"_tagDirect\"=\"*X01\\\\r~0~0\"\n\n" +
         root + "\\10_0_0_5\\SCA01]\n"
         "\"_tagReading\"=\"*01X01\\\\r~0~0~0~R~L-5000S300H25000T900B-1\"\n"
         "\"_tagPeak\"=\"*01X01\\\\r~11~0\"\n"
         "\"_tagOnCall\"=\"*01X01\\\\r~0~0~1~RW\"\n"
         "\"TagSet\"=\"Basic\"\n\n" +
         root + "\\10_0_0_5\\TBP02]\n"
         "\"_tagPressure\"=\"*02X01\\\\r~0~30~0~RW\"\n"
         "\"_tagValley\"=\"*02X01\\\\r~12~30\"\n"
         "\"DeviceFamily\"=\"Baro\"\n\n" +
         // Ends with an item definition: still a block of its own.
         root + "\\10_0_0_5\\UQ04]\n"
         "\"Model\"=\"q\"\n"
         "\"_tagStatus\"=\"*04V01\\\\r~56~22\"\n\n" +
         root + "\\10_0_0_5\\W05]\n"
         "\"_tagFlow\"=\"*05X01\\\\r~0~0\"\n"
         "\"TagSet\"=\"Basic\"\n\n" +
         root + "\\COM2]\n"
         "\"Serial\"=\"19200,n,8,1 RS232 variable\"\n"
         "\"CommDevice\"=dword:00000003\n"
         "\"CommStd\"=\"RS485\"\n"
         "\"XNSRecovery\"=dword:00000007\n"
         "\"FailCount\"=\"0\"\n"
         "\"DisableComm\"=\"1\"\n"
         "\"continuouscount\"=dword:00000007\n\n" +
         root + "\\COM2\\" + kLongKey + "]\n\"_tagHidden\"=\"*X01\\\\r~0~0\"\n\n" +
         root + "\\COM2\\" + kLongestKey + "]\n\"_tagShown\"=\"*X01\\\\r~0~0\"\n\"A\"=\"1\"\n\n" +
         root + "\\COM2\\SCA05]\n"
         "\"_tagText\"=\"*05X0A\\\\r~50~10~0~W\"\n"
         "\"_tag\"=\"*05X01\\\\r~0~0\"\n"
         "\"" + kLongValueName + "\"=\"*05X01\\\\r~0~0\"\n"
         "\"" + kLongestValueName + "\"=\"*05X01\\\\r~0~0\"\n"
         "\"_tagTooLong\"=\"" + std::string(60, 'D') + "\"\n"
         "\"_tagLongest\"=\"" + std::string(59, 'D') + "\"\n"
         "\"Comm\"=\"9600,o,7,1\"\n\n" +
         // No Serial value: its subkeys belong to the nearest preceding sibling device, COM2.
         root + "\\Group]\n\"Note\"=\"x\"\n\n" +
         root + "\\Group\\SCA07]\n\"_tagLevel\"=\"*07X01\\\\r~0~0\"\n\"A\"=\"1\"\n";
}

struct LoaderTest : ::testing::Test {
  FakeCommCore core;
  CommDeviceList devices;

  // Imports the fixture into the shared store and loads every device below CommDevices; the load
  // must return 0.
  void Load() {
    std::string error;
    ASSERT_TRUE(regfile::ImportRegText(Fixture(), error)) << error;
    CConfigReader reader(devices, core);
    EXPECT_EQ(reader.LoadCommDevices(HKEY_LOCAL_MACHINE, tree::kCommDevicesKey, 4), 0);
  }

  static std::vector<std::string> Names(const CommServer& device) {
    std::vector<std::string> names;
    for (const auto& item : device.ItemsSnapshot()) names.push_back(item->name);
    return names;
  }
  // The first item with exactly that name, or nullptr.
  static TagItemPtr Item(const CommServer& device, const std::string& name) {
    for (const auto& item : device.ItemsSnapshot())
      if (item->name == name) return item;
    return nullptr;
  }
};

TEST_F(LoaderTest, creates_the_devices_of_the_tree_with_their_settings) {
  Load();
  // Devices appear in key order, so the TCP device 10_0_0_5 comes before COM2.
  const auto list = devices.Get();
  ASSERT_EQ(list->size(), 2u);
  const CommServer& tcp = *(*list)[0];
  const CommServer& serial = *(*list)[1];

  EXPECT_EQ(tcp.deviceName, "10_0_0_5");
  EXPECT_EQ(tcp.CommDevice, 4);
  EXPECT_EQ(tcp.Locator, "localhost");
  // PortNumber 10000 was stored as a DWORD. ReadInterval "-5" clamps to 0, and Serial's RS485 and
  // Device XNS-2 set rs485 and keepConnection.
  EXPECT_EQ(tcp.PortNumber, 10000);
  EXPECT_EQ(tcp.ReadInterval, 0);
  EXPECT_EQ(tcp.rs485, 1);
  EXPECT_EQ(tcp.keepConnection, 1);
  EXPECT_EQ(tcp.continuousCount, 5);
  EXPECT_NE(tcp.StopEvent(), nullptr);
  EXPECT_FALSE(tcp.StopRequested());
  EXPECT_FALSE(tcp.IsTemplate());

  EXPECT_EQ(serial.deviceName, "COM2");
  EXPECT_EQ(serial.CommDevice, 3);
  EXPECT_EQ(serial.Serial, "19200,n,8,1 RS232 variable");
  EXPECT_EQ(serial.rs485, 1);  // CommStd came after Serial
  // XNSRecovery 7 and FailCount "0" are clamped to 1 and 3 by the tree's rules.
  EXPECT_EQ(serial.XNSRecovery, 1);
  EXPECT_EQ(serial.FailCount, 3);
  EXPECT_EQ(serial.DisableComm, 1);
  EXPECT_EQ(serial.continuousCount, 0);  // the name's case counts
}

TEST_F(LoaderTest, attaches_items_to_the_device_of_their_parent_key_or_its_preceding_sibling) {
  Load();
  const auto list = devices.Get();
  ASSERT_EQ(list->size(), 2u);
  // The Group key has no Serial value, so SCA07 goes to COM2. Items stored on CommDevices itself,
  // directly on a device key or below 0Orphan get no device.
  EXPECT_EQ(Names(*(*list)[0]),
            (std::vector<std::string>{"10_0_0_5.SCA01.Reading", "10_0_0_5.SCA01.Peak",
                                      "10_0_0_5.SCA01.OnCall", "10_0_0_5.TBP02.Pressure",
                                      "10_0_0_5.TBP02.Valley", "10_0_0_5.UQ04.Status",
                                      "10_0_0_5.W05.Flow"}));
  EXPECT_EQ(Names(*(*list)[1]),
            (std::vector<std::string>{"COM2." + kLongestKey + ".Shown", "COM2.SCA05.Text",
                                      "COM2.SCA05." + kLongestValueName.substr(4),
                                      "COM2.SCA05.Longest", "COM2.SCA07.Level"}));
  // Exactly these tags, in creation order; nothing for the stray, direct, orphaned and skipped ones.
  std::vector<std::string> tagNames;
  for (const auto& t : core.tags) tagNames.push_back(t.name);
  // Twelve tags: the seven items of 10_0_0_5 and the five of COM2. "_tag" with no name, the
  // 100-character name and the 60-character data add none.
  EXPECT_EQ(tagNames.size(), 12u);
  // Each item's handle, offset from firstHandle, indexes core.tags and must find the tag made
  // under the item's own name.
  for (const auto& device : *list)
    for (const auto& item : device->ItemsSnapshot())
      EXPECT_EQ(core.tags.at(static_cast<std::size_t>(static_cast<TagHandle>(item->tagHandle) -
                                                      core.firstHandle)).name,
                item->name);
}

TEST_F(LoaderTest, creates_kit_tags_with_initial_values_alarms_and_on_call_state) {
  Load();
  const auto& tcp = *(*devices.Get())[0];
  // Every kit tag starts with quality 64.
  for (const auto& t : core.tags) EXPECT_EQ(t.quality, 64) << t.name;

  const auto reading = Item(tcp, "10_0_0_5.SCA01.Reading");
  const auto* readingTag = core.Find(static_cast<TagHandle>(reading->tagHandle));
  ASSERT_NE(readingTag, nullptr);
  EXPECT_EQ(readingTag->value.vt, VT_R8);
  // This is B-1 from the alarm field, divided by 1000; the limits scale the same way below, H25000
  // to 25.0 and L-5000 to -5.0.
  EXPECT_DOUBLE_EQ(readingTag->value.dblVal, -0.001);  // the bad-reading value
  EXPECT_EQ(readingTag->writable, 0);
  EXPECT_EQ(reading->readable, 1);
  // The high alarm (level 3, severity from T900) is registered before the low one (level 2,
  // severity from S300), both on the reading's tag.
  ASSERT_EQ(core.alarms.size(), 2u);
  EXPECT_EQ(core.alarms[0].level, 3);
  EXPECT_FLOAT_EQ(core.alarms[0].limit, 25.0f);
  EXPECT_EQ(core.alarms[0].severity, 900u);
  EXPECT_EQ(core.alarms[1].level, 2);
  EXPECT_FLOAT_EQ(core.alarms[1].limit, -5.0f);
  EXPECT_EQ(core.alarms[1].severity, 300u);
  EXPECT_EQ(core.alarms[1].tag, core.alarms[0].tag);

  const auto onCall = Item(tcp, "10_0_0_5.SCA01.OnCall");
  // The suspended field 1 shows in polled and suspended on the item and suspends its kit tag once;
  // RW makes the tag writable.
  EXPECT_EQ(onCall->polled, 1);
  EXPECT_EQ(onCall->suspended, 1);
  const auto* onCallTag = core.Find(static_cast<TagHandle>(onCall->tagHandle));
  EXPECT_TRUE(onCallTag->suspended);
  EXPECT_EQ(onCallTag->writable, 1);
  EXPECT_EQ(core.suspendCalls.size(), 1u);

  // Peak and valley start at their extremes; the kit sees 0.0.
  EXPECT_DOUBLE_EQ(Item(tcp, "10_0_0_5.SCA01.Peak")->ValueNumber(), -1000000.0);
  const auto valley = Item(tcp, "10_0_0_5.TBP02.Valley");
  EXPECT_DOUBLE_EQ(valley->ValueNumber(), 1000000.0);
  EXPECT_DOUBLE_EQ(core.Find(static_cast<TagHandle>(valley->tagHandle))->value.dblVal, 0.0);

  const auto& serial = *(*devices.Get())[1];
  const auto text = Item(serial, "COM2.SCA05.Text");
  // Response code 50 with device type 10 gives a text item of driver B starting as "0"; 0~0 gives
  // driver A, and device type 30 gives driver D.
  EXPECT_EQ(text->Value().vt, VT_BSTR);
  EXPECT_EQ(text->Value().bstrVal, "0");
  EXPECT_NE(dynamic_cast<CTagDriverB*>(text.get()), nullptr);
  EXPECT_NE(dynamic_cast<CTagDriverA*>(reading.get()), nullptr);
  EXPECT_NE(dynamic_cast<CTagDriverD*>(Item(tcp, "10_0_0_5.TBP02.Pressure").get()), nullptr);
  EXPECT_EQ(reading->request, "*01X01\r");
  // The item's commDevice points at its own device, seen as a SlotStore.
  EXPECT_EQ(reading->commDevice, static_cast<SlotStore*>(&const_cast<CommServer&>(tcp)));
}

TEST_F(LoaderTest, gives_each_device_key_a_slot_block_by_its_item_types) {
  // Each device key gets one block, sized by the items it holds, and the next key starts after it;
  // NextDeviceSlot ends one past the last block.
  Load();
  const auto& tcp = *(*devices.Get())[0];
  EXPECT_EQ(Item(tcp, "10_0_0_5.SCA01.Reading")->baseSlot, 0);
  EXPECT_EQ(Item(tcp, "10_0_0_5.SCA01.OnCall")->baseSlot, 0);
  EXPECT_EQ(Item(tcp, "10_0_0_5.TBP02.Pressure")->baseSlot, 3);   // after a block of 3
  EXPECT_EQ(Item(tcp, "10_0_0_5.UQ04.Status")->baseSlot, 22);     // after a block of 19 (slots 0-18)
  EXPECT_EQ(Item(tcp, "10_0_0_5.W05.Flow")->baseSlot, 37);        // after 15, though UQ04 ended with an item
  EXPECT_EQ(tcp.NextDeviceSlot, 40);
}

TEST_F(LoaderTest, logs_one_template_release_per_visited_key) {
  Load();
  // The fixture has 14 keys, counting CommDevices itself.
  int releases = 0;
  for (const auto& line : core.deviceLines)
    if (line.code == 102 && line.text == "Shutdown" && line.extra == "CommServer class") ++releases;
  EXPECT_EQ(releases, 13);  // every key but the one with the too long name
  EXPECT_EQ(core.deviceLines[0].device, "localhost");  // CommDevices\0Orphan\SCA09: the default name
}

// The key below which a test keeps its own part of the tree. The tests of this program share one
// store: keys that two tests both wrote would hand one test's items to the other.
std::string OwnKey() {
  // The running test's suite and name form a path under Software\Tests that no other test writes.
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  return std::string("Software\\Tests\\") + test->test_suite_name() + "." + test->name();
}

// Imports the .reg text with "[KEY" standing for "[HKEY_LOCAL_MACHINE\\" + OwnKey().
void ImportOwn(std::string reg) {
  const std::string own = "[HKEY_LOCAL_MACHINE\\" + OwnKey();
  // Replaces every "[KEY" and resumes the search behind the inserted path, so text already
  // replaced is not searched again.
  for (std::size_t at = reg.find("[KEY"); at != std::string::npos; at = reg.find("[KEY", at + own.size()))
    reg.replace(at, 4, own);
  std::string error;
  ASSERT_TRUE(regfile::ImportRegText("REGEDIT4\n\n" + reg, error)) << error;
}

// Loads the own keys named, one after the other, as device keys of `device`.
void LoadOwnKeys(CommDeviceList& devices, FakeCommCore& core, CommServer& device,
                 std::initializer_list<const char*> keys) {
  // A new reader per key, each given the device, so all items land on it and NextDeviceSlot
  // carries from one key to the next.
  for (const char* key : keys) {
    CConfigReader reader(devices, core, &device);
    reader.LoadCommDevices(HKEY_LOCAL_MACHINE, OwnKey() + "\\" + key, 4);
  }
}

TEST(LoaderSlots, items_of_a_device_beyond_the_slot_tables_are_refused_with_a_log_line) {
  FakeCommCore core;
  CommDeviceList devices;
  CommServer device;
  device.deviceName = "COM1";
  device.NextDeviceSlot = 978;  // still below 980: one more block is handed out
  ImportOwn("[KEY\\Big]\n\"_tagA\"=\"*X01\\\\r~0~30\"\n\"TagSet\"=\"x\"\n\n"
            "[KEY\\Next]\n\"_tagB\"=\"*X01\\\\r~0~0\"\n\"_tagC\"=\"*X01\\\\r~0~30\"\n\"TagSet\"=\"x\"\n\n"
            "[KEY\\Out]\n\"_tagD\"=\"*X01\\\\r~0~0\"\n");
  LoadOwnKeys(devices, core, device, {"Big", "Next", "Out"});
  // Big: 978..996. Next starts at 997: room for a block of 3 (B) but not of 19 (C). Out: used up.
  std::vector<std::pair<std::string, int>> items;
  for (const auto& item : device.ItemsSnapshot()) items.emplace_back(item->name, item->baseSlot);
  // Only A and B were accepted; C and D got a log line each and no kit tag.
  EXPECT_EQ(items, (std::vector<std::pair<std::string, int>>{{"COM1.Big.A", 978}, {"COM1.Next.B", 997}}));
  // After C's refusal NextDeviceSlot reads kSlotsUsedUp, and D in the next key is refused too.
  EXPECT_EQ(device.NextDeviceSlot, kSlotsUsedUp);
  EXPECT_EQ(core.logMessages, (std::vector<std::string>{"No shared slots left for item COM1.Next.C",
                                                        "No shared slots left for item COM1.Out.D"}));
  EXPECT_EQ(core.tags.size(), 2u);
}

// A multi-value reply of a word instrument fills 13 slots, which derived items of the same key read
// back; the next device key must start behind all of them.
TEST(LoaderSlots, word_instrument_keys_get_a_block_for_every_multi_value_field) {
  FakeCommCore core;
  CommDeviceList devices;
  CommServer device;
  device.deviceName = "COM1";
  // Env holds a multi-value line (54~20) and an item derived from it (84~20); Model ends the key
  // with a plain value.
  ImportOwn("[KEY\\Env]\n\"_tagLine\"=\"*01V01\\\\r~54~20\"\n\"_tagFifth\"=\"*01V01\\\\r~84~20\"\n"
            "\"Model\"=\"x\"\n\n"
            "[KEY\\Next]\n\"_tagLine\"=\"*02V01\\\\r~54~21\"\n\"Model\"=\"x\"\n");
  LoadOwnKeys(devices, core, device, {"Env", "Next"});
  const auto items = device.ItemsSnapshot();
  ASSERT_EQ(items.size(), 3u);
  // The derived item shares Env's block at 0; Next starts at 13 and ends at 26.
  EXPECT_EQ(items[1]->baseSlot, 0);
  EXPECT_EQ(items[2]->baseSlot, 13);
  EXPECT_EQ(device.NextDeviceSlot, 26);

  // Eight fields; B_5.5 is the fifth, which the 84 item reads.
  const std::string line = "T_1;H_2;D_3;A_4;B_5.5;C_6;E_7;F_8";
  ASSERT_EQ(items[0]->ParseReply(line, static_cast<int>(line.size())), 0);
  // Next parses into its own slots from 13, leaving Env's slots untouched.
  const std::string next = "T_9;H_9;D_9";
  ASSERT_EQ(items[2]->ParseReply(next, static_cast<int>(next.size())), 0);
  // A quality is stored for the line's slots before the derived item reads them; DeriveValue must
  // then return 1.
  items[0]->StoreSlotQuality(192);
  ASSERT_EQ(items[1]->DeriveValue(), 1);
  EXPECT_FLOAT_EQ(static_cast<float>(items[1]->ValueNumber()), 5.5f);  // the fifth field, not 0
}

// A key reserves the slots its items' drivers use: the 3 of every block, more only for items that
// store or read several values. The next key of the device starts behind them.
TEST(LoaderSlots, a_key_takes_the_slots_its_items_use) {
  struct Case {
    std::vector<const char*> definitions;  // response code ~ device type
    int block;
  };
  // Response codes 54 and 84 with device type 20 or 21 take 13 slots, device type 22 takes 15, and
  // 30 or 35 take 19. A key whose items include a larger block takes the larger one, and every
  // other row takes 3.
  const Case cases[] = {
      {{"0~0"}, 3},
      {{"0~10"}, 3},
      {{"10~20"}, 3},          // a plain reading of a word instrument
      {{"53~29"}, 3},
      {{"54~20"}, 13},         // a multi-value line
      {{"84~21"}, 13},         // an item derived from one of its fields
      {{"10~20", "74~20"}, 13},
      {{"50~22"}, 15},         // custom items
      {{"1~30"}, 19},
      {{"0~0", "31~35"}, 19},
  };
  std::string reg;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const std::string key = "[KEY\\Case" + std::to_string(i);
    reg += key + "\\Key]\n";
    int n = 0;
    for (const char* definition : cases[i].definitions)
      reg += "\"_tag" + std::to_string(++n) + "\"=\"*01V01\\\\r~" + definition + "\"\n";
    // Model ends each key with a plain value; Next holds one plain item whose base slot shows the
    // size of Key's block.
    reg += "\"Model\"=\"x\"\n\n" + key + "\\Next]\n\"_tagNext\"=\"*02X01\\\\r~0~0\"\n\"Model\"=\"x\"\n\n";
  }
  ImportOwn(reg);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].definitions.back());
    FakeCommCore core;
    CommDeviceList devices;
    CommServer device;
    device.deviceName = "COM1";
    const std::string key = "Case" + std::to_string(i);
    LoadOwnKeys(devices, core, device, {(key + "\\Key").c_str(), (key + "\\Next").c_str()});
    const auto items = device.ItemsSnapshot();
    ASSERT_EQ(items.size(), cases[i].definitions.size() + 1);
    EXPECT_EQ(items.back()->baseSlot, cases[i].block);
    // Every item of Key carries Key's block size; Next's own plain item carries 3.
    for (const auto& item : items) EXPECT_EQ(item->slotBlock, item == items.back() ? 3 : cases[i].block) << item->name;
  }
}

// 300 keys of 3 slots fit the 1000 shared slots of one device.
TEST(LoaderSlots, three_hundred_plain_word_instruments_load_on_one_device) {
  std::string reg = "[KEY\\COM1]\n\"Serial\"=\"9600,o,7,1\"\n\n";
  // Eight bytes hold "K" and three digits with room for the terminator.
  char key[8];
  for (int i = 0; i < 300; ++i) {
    std::snprintf(key, sizeof key, "K%03d", i);
    reg += std::string("[KEY\\COM1\\") + key + "]\n\"_tagReading\"=\"*01X01\\\\r~10~20\"\n\"Model\"=\"x\"\n\n";
  }
  ImportOwn(reg);
  FakeCommCore core;
  CommDeviceList devices;
  CConfigReader reader(devices, core);
  // Loads from the test's own key, so COM1 with its Serial value is the only device.
  reader.LoadCommDevices(HKEY_LOCAL_MACHINE, OwnKey(), 4);

  const auto list = devices.Get();
  ASSERT_EQ(list->size(), 1u);
  const auto items = (*list)[0]->ItemsSnapshot();
  // gtest builds the failure message only when the expectation fails, so front() is not called on
  // an empty list.
  EXPECT_TRUE(core.logMessages.empty()) << core.logMessages.front();
  ASSERT_EQ(items.size(), 300u);
  for (int i = 0; i < 300; ++i) {
    std::snprintf(key, sizeof key, "K%03d", i);
    EXPECT_EQ(items[i]->name, std::string("COM1.") + key + ".Reading");
    // Blocks of 3 follow one another: the 300th key starts at 897 and ends at 899, inside 1000.
    EXPECT_EQ(items[i]->baseSlot, 3 * i);
  }
}

// A key written by hand (a .reg file, talreg) may end with an item definition; its instrument
// still gets a block of its own.
TEST(LoaderSlots, keys_whose_last_value_is_an_item_get_separate_blocks) {
  FakeCommCore core;
  CommDeviceList devices;
  CommServer device;
  device.deviceName = "COM1";
  ImportOwn("[KEY\\A]\n\"Model\"=\"x\"\n\"_tagLine\"=\"*01V01\\\\r~54~20\"\n\n"
            "[KEY\\B]\n\"_tagLine\"=\"*02V01\\\\r~54~20\"\n\"_tagFifth\"=\"*02V01\\\\r~84~20\"\n\n"
            "[KEY\\C]\n\"_tagPeak\"=\"*03X01\\\\r~11~0\"\n");
  // A ends with its multi-value item, B ends with its derived item and C has no plain value at
  // all, yet each gets its own block: 0, 13 and 26.
  LoadOwnKeys(devices, core, device, {"A", "B", "C"});
  const auto items = device.ItemsSnapshot();
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(items[0]->baseSlot, 0);
  EXPECT_EQ(items[1]->baseSlot, 13);
  EXPECT_EQ(items[2]->baseSlot, 13);
  EXPECT_EQ(items[3]->baseSlot, 26);
  EXPECT_EQ(device.NextDeviceSlot, 29);

  // B's derived item reads B's line, not A's.
  const std::string a = "T_1;H_2;D_3;A_4;B_5.5";
  ASSERT_EQ(items[0]->ParseReply(a, static_cast<int>(a.size())), 0);
  const std::string b = "T_9;H_9;D_9;A_9;B_7.25";
  ASSERT_EQ(items[1]->ParseReply(b, static_cast<int>(b.size())), 0);
  items[1]->StoreSlotQuality(192);
  // B's derived item reads B's fifth field, 7.25.
  ASSERT_EQ(items[2]->DeriveValue(), 1);
  EXPECT_FLOAT_EQ(static_cast<float>(items[2]->ValueNumber()), 7.25f);
  // A new reply for A changes only A's slots, so B's derived value stays 7.25.
  const std::string again = "T_1;H_2;D_3;A_4;B_5.5";
  ASSERT_EQ(items[0]->ParseReply(again, static_cast<int>(again.size())), 0);
  ASSERT_EQ(items[2]->DeriveValue(), 1);
  EXPECT_FLOAT_EQ(static_cast<float>(items[2]->ValueNumber()), 7.25f);
}

// The configuration tool saves an existing device again by removing its item definitions and
// writing them anew: they come after the plain values it had, so the key ends with an item. The
// device saved again and the one after it still read their own slots.
TEST(LoaderSlots, devices_saved_by_the_configuration_tool_get_separate_blocks) {
  struct Case {
    const char* how;
    int saves;  // of the first device
  };
  const Case cases[] = {{"saved once", 1}, {"saved again", 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    // Each case enters a test folder named after its number of saves before writing.
    ASSERT_TRUE(talvern::testing::EnterTestFolder(std::string("tool-") + std::to_string(c.saves)));
    setbench::EditPendingFlag(0);
    setbench::MemoryDeviceTree tree;
    setbench::testing::RecordingBoxes boxes;
    setbench::WriterFrameState frame;
    setbench::CommDeviceWrite port;
    port.fields = {"PC CommPort", "", "1", "", 1000, 2500};
    ASSERT_TRUE(setbench::WriteCommDeviceKey(port, frame, tree, boxes).written);
    const auto save = [&](const char* hex, const char* shownKey) {
      const setbench::MeasDeviceInput input{"COM1", "KPMD", hex, "RS485", "KPMD Digital Panel Meter",
                                            "Readings Only", shownKey};
      return setbench::AddMeasurementDevice(input, frame, tree, boxes).written;
    };
    // COM1 is written as a communication device, then measurement devices with addresses 01 and 02
    // are saved beneath it; the second case saves 01 once more through its shown key KPMD01.
    ASSERT_TRUE(save("01", ""));
    ASSERT_TRUE(save("02", ""));
    for (int i = 1; i < c.saves; ++i) ASSERT_TRUE(save("01", "KPMD01"));
    ASSERT_TRUE(boxes.shown.empty()) << boxes.shown.front().text;

    // What the loader meets last in the first device's key.
    ScopedKey key;
    ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, std::string(tree::kCommDevicesKey) + "\\COM1\\KPMD01", KEY_READ,
                           key.out()),
              ERROR_SUCCESS);
    std::string last;
    // Enumerates all values of KPMD01; last keeps the name at the highest index, and length is
    // reset before each call because the call overwrites it.
    for (DWORD index = 0;; ++index) {
      char name[tree::kMaxValueNameChars];
      DWORD length = sizeof name;
      if (RegEnumValue(key.get(), index, name, &length, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
      last.assign(name, length);
    }
    // A single save leaves a plain value last.
    EXPECT_EQ(tree::StartsWithNoCase(last, "_tag"), c.saves > 1) << last;

    FakeCommCore core;
    CommDeviceList devices;
    CConfigReader reader(devices, core);
    reader.LoadCommDevices(HKEY_LOCAL_MACHINE, tree::kCommDevicesKey, 4);
    ASSERT_EQ(devices.Size(), 1u);
    const CommServer& com1 = *devices.Get()[0];
    std::vector<std::pair<std::string, int>> first, second;
    for (const auto& item : com1.ItemsSnapshot()) {
      if (item->name.starts_with("COM1.KPMD01.")) first.emplace_back(item->name, item->baseSlot);
      if (item->name.starts_with("COM1.KPMD02.")) second.emplace_back(item->name, item->baseSlot);
    }
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(second.empty());
    // KPMD01's items start at slot 0 and KPMD02's one default block later, whether or not KPMD01
    // ends with an item.
    for (const auto& [name, base] : first) EXPECT_EQ(base, 0) << name;
    for (const auto& [name, base] : second) EXPECT_EQ(base, kDefaultSlotBlock) << name;
    EXPECT_EQ(com1.NextDeviceSlot, 2 * kDefaultSlotBlock);
  }
}

TEST(LoaderCustomItems, get_the_word_driver_and_a_too_long_write_command_is_refused_with_a_log_line) {
  FakeCommCore core;
  CommDeviceList devices;
  CommServer device;
  device.deviceName = "COM1";
  // Stored definitions hold at most 60 bytes: without a read request a command can still grow
  // past the request buffer.
  const std::string tooLong = "C" + std::string(39, 'P') + ",4,10," + std::string(5, 'Q');
  // E's read equation "A3,x0D" follows &1 and its write command follows &2; response code 61 with
  // device type 22 gives driver C.
  ImportOwn("[KEY\\Custom]\n\"_tagE\"=\"*01R01\\\\r&1A3,x0D&2B*01W01,4,\\\\r~61~22\"\n"
            "\"_tagF\"=\"&2" + tooLong + "~61~22\"\n");
  LoadOwnKeys(devices, core, device, {"Custom"});

  const auto items = device.ItemsSnapshot();
  ASSERT_EQ(items.size(), 2u);
  auto* custom = dynamic_cast<CTagDriverC*>(items[0].get());
  ASSERT_NE(custom, nullptr);
  EXPECT_EQ(custom->readEquation, "A3,x0D");
  EXPECT_EQ(custom->slotBlock, 15);
  custom->SubmitClientWrite(MakeDouble(26.0));
  EXPECT_EQ(custom->PrepareRead(), 1);
  // 26.0 is sent as 001A, four hex digits, between the write command and its carriage return.
  EXPECT_EQ(custom->auxRequest, "*01W01001A\r");

  EXPECT_EQ(core.logMessages,
            (std::vector<std::string>{"Item COM1.Custom.F: write equation refused: its command may need 55 "
                                      "characters, the request buffer holds 51"}));
  items[1]->SubmitClientWrite(MakeDouble(1.0));
  // F's write equation was refused, so a client write prepares nothing.
  EXPECT_EQ(items[1]->PrepareRead(), 0);  // nothing is sent for it
}

// 1,000 levels below a device key (a 2 KB file) walked on a thread with a small stack: the walk
// must not grow the stack with the depth. Items of the deepest key still reach the device.
TEST(LoaderDepth, a_very_deep_tree_is_walked_on_a_small_stack) {
  // COM1 at the top has an item in its subkey d; below that lie 1000 further d levels and a second
  // device COM9, whose subkey d holds the last item.
  std::string path = "HKEY_LOCAL_MACHINE\\Software\\Deep\\COM1";
  std::string reg = "REGEDIT4\n\n[" + path + "]\n\"Serial\"=\"9600,o,7,1\"\n\n";
  path += "\\d";
  reg += "[" + path + "]\n\"_tagFirst\"=\"*01X01\\\\r~0~0\"\n\"TagSet\"=\"x\"\n\n";
  for (int i = 0; i < 1000; ++i) path += "\\d";
  reg += "[" + path + "\\COM9]\n\"Serial\"=\"9600,o,7,1\"\n\n";
  reg += "[" + path + "\\COM9\\d]\n\"_tagLast\"=\"*01X01\\\\r~0~0\"\n\"TagSet\"=\"x\"\n";
  std::string error;
  ASSERT_TRUE(regfile::ImportRegText(reg, error)) << error;

  FakeCommCore core;
  CommDeviceList devices;
  struct Job {
    FakeCommCore* core;
    CommDeviceList* devices;
  } job{&core, &devices};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 256 * 1024);
  pthread_t thread;
  // A lambda without captures converts to the plain function pointer pthread_create takes.
  ASSERT_EQ(pthread_create(&thread, &attr, [](void* arg) -> void* {
    auto* job = static_cast<Job*>(arg);
    CConfigReader reader(*job->devices, *job->core);
    reader.LoadCommDevices(HKEY_LOCAL_MACHINE, "Software\\Deep", 4);
    return nullptr;
  }, &job), 0);
  // Join before reading the devices: the loader writes them on the other thread.
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);

  const auto list = devices.Get();
  ASSERT_EQ(list->size(), 2u);
  // Each device holds only the item of its own subkey, named by the device and the key directly
  // above the item.
  for (const auto& [device, name] : {std::pair{0, "COM1.d.First"}, std::pair{1, "COM9.d.Last"}}) {
    const auto items = (*list)[device]->ItemsSnapshot();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0]->name, name);
  }
}

}  // namespace
}  // namespace talvern::server
