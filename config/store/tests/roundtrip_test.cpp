// The tool writes a configuration, the server's loader reads the same hive: the devices, items and
// kit tags the server creates must be exactly those the engineer configured. Item details come from
// the Devices library, so the test follows the shipped data instead of restating it.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <iterator>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "config/store/alarm_field.h"
#include "config/store/comm_device_writer.h"
#include "config/store/custom_item_definition.h"
#include "config/store/custom_item_writer.h"
#include "config/store/edit_pending.h"
#include "config/store/meas_device_writer.h"
#include "config/store/tests/recording_boxes.h"
#include "kits/devices/device_catalog.h"
#include "kits/devices/devices.h"
#include "server/comm/tests/fake_comm_core.h"
#include "server/config/config_reader.h"
#include "server/config/config_tree.h"
#include "server/protocol/tag_driver_a.h"
#include "server/protocol/tag_driver_b.h"

namespace talvern {
namespace {

constexpr char kMeter[] = "KPMD Digital Panel Meter";
constexpr char kController[] = "KTCP Temperature Controller";

// One item as the server should hold it.
struct ExpectedItem {
  // Built as the port key name, the device key name and the library item name, joined by dots.
  std::string name;  // comm.device.item
  // The bytes the server sends, with escapes already expanded.
  std::string request;
  int responseCode = 0;
  int deviceType = 0;
  // An on-call item must load both suspended and polled.
  bool onCall = false;
  // Taken from the letters of the library access field, as AnyOf reads them.
  bool writable = false, readable = false, flagM = false;
  // Every item of one device starts at the same slot: the device's nextSlot when the item set was
  // added.
  int baseSlot = 0;
};

// Built by ExpectLibraryDevice. continuousCount sums the record counts of every set added;
// nextSlot grows by one slot block per device added.
struct ExpectedDevice {
  std::string name;
  std::vector<ExpectedItem> items;
  int continuousCount = 0;
  int nextSlot = 0;
};

// Splits on every '~' and always yields at least one field: "" gives {""} and "a~b~" gives {"a",
// "b", ""}.
std::vector<std::string> SplitFields(const std::string& text) {
  std::vector<std::string> fields(1);
  for (char c : text) {
    if (c == '~') fields.emplace_back();
    else fields.back() += c;
  }
  return fields;
}

// "\r" and "\x" with two hexadecimal digits are the byte; any other backslash pair stays as written.
std::string ExpandEscapes(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 'r') {
      out += '\r';
      ++i;
    } else if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x' &&
               std::isxdigit(static_cast<unsigned char>(text[i + 2])) &&
               std::isxdigit(static_cast<unsigned char>(text[i + 3]))) {
      out += static_cast<char>(std::stoi(text.substr(i + 2, 2), nullptr, 16));
      i += 3;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Looks only at the first count characters of the access text: with count 2, "RW" finds W, while
// an "M" in third place needs count 3.
bool AnyOf(const std::string& text, std::size_t count, const char* letters) {
  return text.substr(0, count).find_first_of(letters) != std::string::npos;
}

// Adds the items of a library item set, as the server should see them for a device at `address`
// (0: single point, no address in key name or request), to `device`. Returns the device key name.
std::string ExpectLibraryDevice(ExpectedDevice& device, const std::string& family, const std::string& set,
                                long address) {
  // A failed DeviceFind only records a failure; the function goes on and its expectations will
  // then fail too.
  devices::CDevices record;
  EXPECT_GE(devices::DeviceFind(record, family), 0) << devices::DevicesError();
  std::string name;
  bool found = false;
  // Looks at up to 100 sets and stops at the first with the given name, leaving the record at that
  // set for the command loop below.
  for (int i = 0; i < 100 && !found; ++i) found = devices::DeviceTagSet(record, name, i) >= 0 && name == set;
  EXPECT_TRUE(found) << family << ": " << set;

  char suffix[16] = "", requestAddress[16] = "";
  // Address 0 leaves both strings empty. Address 10 gives the key suffix "10" in decimal and the
  // request address "0A" in hex, matching the writer's KPMD10 with "*0AX01".
  if (address != 0) {
    std::snprintf(suffix, sizeof suffix, "%02ld", address);
    std::snprintf(requestAddress, sizeof requestAddress, "%02lX", address);
  }
  const std::string key = devices::ModelShortName(family) + suffix;

  // One slot block per device, starting at the server default. It is raised to at least 15 if any
  // item has device type 22, and at least 18 for type 30.
  int block = server::kDefaultSlotBlock;
  std::string text;
  // bound takes each DeviceCmds return, so the loop runs while the library reports more commands;
  // an empty text also ends it.
  for (int i = 0, bound = 1; i < bound; ++i) {
    bound = devices::DeviceCmds(record, text, i);
    if (text.empty()) break;
    const auto fields = SplitFields(text);
    ExpectedItem item;
    item.name = device.name + "." + key + "." + record.itemName;
    // Request layout: '*', then the hex address (empty for single point), then the command, with
    // its escapes turned into bytes.
    item.request = ExpandEscapes("*" + std::string(requestAddress) + fields[0]);
    // Fields the command text lacks default to 0, false or empty.
    item.responseCode = fields.size() > 1 ? std::atoi(fields[1].c_str()) : 0;
    item.deviceType = fields.size() > 2 ? std::atoi(fields[2].c_str()) : 0;
    item.onCall = fields.size() > 3 && std::atoi(fields[3].c_str()) != 0;
    const std::string access = fields.size() > 4 ? fields[4] : "";
    item.writable = AnyOf(access, 2, "Ww");
    item.readable = AnyOf(access, 2, "Rr");
    item.flagM = AnyOf(access, 3, "Mm");
    item.baseSlot = device.nextSlot;
    if (item.deviceType == 22) block = std::max(block, 15);
    if (item.deviceType == 30) block = std::max(block, 18);
    device.items.push_back(item);
  }
  // Both totals grow per call, so a port with several devices accumulates them in the order the
  // devices were added.
  device.continuousCount += record.continuousCount;
  device.nextSlot += block;
  return key;
}

// The first item set of the family that holds an on-call item; empty when none does.
std::string SetWithOnCallItem(const std::string& family) {
  devices::CDevices record;
  if (devices::DeviceFind(record, family) < 0) return {};
  std::string set, text;
  // sets takes each DeviceTagSet return; empty set names are skipped. The result is the first set
  // that has any command with a nonzero fourth field.
  for (int i = 0, sets = 1; i < sets && i < 100; ++i) {
    sets = devices::DeviceTagSet(record, set, i);
    if (set.empty()) continue;
    for (int j = 0, bound = 1; j < bound; ++j) {
      bound = devices::DeviceCmds(record, text, j);
      const auto fields = SplitFields(text);
      if (fields.size() > 3 && std::atoi(fields[3].c_str()) != 0) return set;
    }
  }
  return {};
}

class RoundTrip : public ::testing::Test {
 protected:
  // Refusals set the edit-pending flag, so each test starts from 0.
  void SetUp() override { setbench::EditPendingFlag(0); }

  void WriteCommDevice(const char* kind, const char* address, const char* port, bool rs232) {
    setbench::CommDeviceWrite write;
    write.kindIndex = 0;
    write.fields = {kind, address, port, "", 1000, 2500};
    write.rs232Checked = rs232;
    // Validating first makes a field error fail here with its message, before any write.
    ASSERT_EQ(setbench::ValidateCommDeviceFields(write.fields), "");
    ASSERT_TRUE(setbench::WriteCommDeviceKey(write, frame, tree, boxes).written);
  }
  void WriteMeasDevice(const std::string& comm, const char* family, const char* commStd, long address,
                       const char* set) {
    char hex[8];
    // Two uppercase hex digits, as the Add dialog passes them: 1 gives "01" and 0 gives "00".
    std::snprintf(hex, sizeof hex, "%02lX", address & 0xFF);
    const setbench::MeasDeviceInput input{comm, devices::ModelShortName(family), hex, commStd, family, set, {}};
    const auto result = setbench::AddMeasurementDevice(input, frame, tree, boxes);
    ASSERT_TRUE(result.written) << family << " at " << address;
    ASSERT_EQ(result.result, 0);
  }

  setbench::MemoryDeviceTree tree;
  setbench::testing::RecordingBoxes boxes;
  setbench::WriterFrameState frame;
  server::testing::FakeCommCore core;
  server::CommDeviceList loaded;
};

TEST_F(RoundTrip, server_loads_exactly_the_devices_and_items_the_tool_wrote) {
  // A device server with a single-point meter, a PC serial port with two controllers; the second
  // one with an item set that has an on-call item.
  const std::string controlSet = SetWithOnCallItem(kController);
  ASSERT_FALSE(controlSet.empty()) << kController << " should offer an item set with an on-call item";
  WriteCommDevice("Serlink (XNS-2)", "127.000.000.001", "2000", true);
  // The TCP device's key name is its address with dots as underscores.
  WriteMeasDevice("127_000_000_001", kMeter, "RS232", 0, "Readings Only");
  WriteCommDevice("PC CommPort", "", "3", false);
  WriteMeasDevice("COM3", kController, "RS485", 1, "Readings Only");
  WriteMeasDevice("COM3", kController, "RS485", 2, controlSet.c_str());
  ASSERT_TRUE(boxes.shown.empty()) << boxes.shown.front().text;

  ExpectedDevice tcp, serial;
  tcp.name = "127_000_000_001";
  serial.name = "COM3";
  // Address 0 gives the bare key "KPMD"; 1 and 2 give "KTCP01" and "KTCP02" on the serial port.
  EXPECT_EQ(ExpectLibraryDevice(tcp, kMeter, "Readings Only", 0), "KPMD");
  EXPECT_EQ(ExpectLibraryDevice(serial, kController, "Readings Only", 1), "KTCP01");
  EXPECT_EQ(ExpectLibraryDevice(serial, kController, controlSet, 2), "KTCP02");
  int onCallItems = 0;
  // The number of on-call items must equal the number of suspend calls the fake core records.
  for (const auto& item : serial.items) onCallItems += item.onCall;

  server::CConfigReader reader(loaded, core);
  // Reads the hive the writers just filled; 0 means the load succeeded.
  EXPECT_EQ(reader.LoadCommDevices(platform::HKEY_LOCAL_MACHINE, tree::kCommDevicesKey, 4), 0);

  // Communication devices, in key enumeration order.
  const auto list = loaded.Get();
  ASSERT_EQ(list->size(), 2u);
  const server::CommServer& tcpDevice = *(*list)[0];
  const server::CommServer& serialDevice = *(*list)[1];
  EXPECT_EQ(tcpDevice.deviceName, tcp.name);
  EXPECT_EQ(tcpDevice.CommDevice, 4);
  EXPECT_EQ(tcpDevice.Locator, "127.0.0.1");
  EXPECT_EQ(tcpDevice.PortNumber, 2000);
  // Checking RS232 stores "RS232 fixed"; the serial port, with RS232 unchecked, loads "RS485
  // variable" and sets rs485.
  EXPECT_EQ(tcpDevice.Serial, "9600,o,7,1 RS232 fixed");
  EXPECT_EQ(tcpDevice.rs485, 0);
  EXPECT_EQ(tcpDevice.keepConnection, 1);  // "Serlink (XNS-2)" is neither "XNS" nor a port-1000 model
  EXPECT_EQ(serialDevice.deviceName, serial.name);
  EXPECT_EQ(serialDevice.CommDevice, 3);
  EXPECT_EQ(serialDevice.Locator, "COM3");
  EXPECT_EQ(serialDevice.PortNumber, 3);
  EXPECT_EQ(serialDevice.Serial, "9600,o,7,1 RS485 variable");
  EXPECT_EQ(serialDevice.rs485, 1);
  for (const auto* device : {&tcpDevice, &serialDevice}) {
    EXPECT_EQ(device->ReadInterval, 1000) << device->deviceName;
    EXPECT_EQ(device->ResponseWaitTime, 2500) << device->deviceName;
  }
  EXPECT_EQ(tcpDevice.continuousCount, tcp.continuousCount);
  EXPECT_EQ(serialDevice.continuousCount, serial.continuousCount);

  // Items with their definitions, drivers and slot blocks.
  std::vector<std::string> expectedTags;
  // Each loaded device is paired with its expectation, and items are compared by position in load
  // order.
  for (const auto& [device, expected] : {std::pair{&tcpDevice, &tcp}, std::pair{&serialDevice, &serial}}) {
    const auto items = device->ItemsSnapshot();
    ASSERT_EQ(items.size(), expected->items.size()) << device->deviceName;
    for (std::size_t i = 0; i < items.size(); ++i) {
      const server::CTagItem& got = *items[i];
      const ExpectedItem& want = expected->items[i];
      SCOPED_TRACE(want.name);
      EXPECT_EQ(got.name, want.name);
      EXPECT_EQ(got.request, want.request);
      EXPECT_EQ(got.responseCode, want.responseCode);
      EXPECT_EQ(got.deviceType, want.deviceType);
      EXPECT_EQ(got.suspended, want.onCall);
      EXPECT_EQ(got.polled.load(), want.onCall);
      EXPECT_EQ(got.writable, want.writable);
      EXPECT_EQ(got.readable, want.readable);
      EXPECT_EQ(got.flagM, want.flagM);
      EXPECT_EQ(got.baseSlot, want.baseSlot);
      // Each item points back to the communication device that holds it, through the device's
      // SlotStore base.
      EXPECT_EQ(got.commDevice, static_cast<const server::SlotStore*>(device));
      // Device types below 10 must load as driver A and 10 to 19 as driver B; other types are not
      // checked for a driver class.
      if (want.deviceType < 10) {
        EXPECT_NE(dynamic_cast<const server::CTagDriverA*>(&got), nullptr);
      } else if (want.deviceType < 20) {
        EXPECT_NE(dynamic_cast<const server::CTagDriverB*>(&got), nullptr);
      }

      // Each item's handle must find a kit tag with the same name, writability and suspension.
      const auto* tag = core.Find(static_cast<server::TagHandle>(got.tagHandle));
      ASSERT_NE(tag, nullptr);
      EXPECT_EQ(tag->name, want.name);
      EXPECT_EQ(tag->writable, want.writable);
      EXPECT_EQ(tag->suspended, want.onCall);
      expectedTags.push_back(want.name);
    }
    // The next free slot is the sum of the slot blocks of the device's item sets.
    EXPECT_EQ(device->NextDeviceSlot, expected->nextSlot) << device->deviceName;
  }

  // Exactly one kit tag per item, uncertain 0.0 at first; no alarms, no complaints.
  std::vector<std::string> tags;
  for (const auto& tag : core.tags) {
    tags.push_back(tag.name);
    EXPECT_EQ(tag.quality, 64) << tag.name;
    EXPECT_EQ(tag.value.vt, platform::VT_R8) << tag.name;
    EXPECT_EQ(tag.value.dblVal, 0.0) << tag.name;
  }
  // One kit tag per item, created in the same order the items load.
  EXPECT_EQ(tags, expectedTags);
  EXPECT_EQ(core.suspendCalls.size(), static_cast<std::size_t>(onCallItems));
  EXPECT_TRUE(core.alarms.empty());
  EXPECT_TRUE(core.logMessages.empty());
}

// Custom items of each equation form, an alarm edit and a deleted item, as the editors store them,
// are what the server serves.
TEST_F(RoundTrip, server_loads_custom_items_and_alarms_the_editors_wrote) {
  WriteCommDevice("PC CommPort", "", "3", false);
  // User Defined at address 1 gets the key "User01".
  WriteMeasDevice("COM3", "User Defined", "RS485", 1, "Custom Item");
  struct Custom {
    const char* name;
    int equation;
    const char* request;
    bool readable, writable, onCall, readOnce;
    std::array<std::string, 5> readArguments, writeArguments;
  };
  const Custom customs[] = {
      {"Text", 0, " ", true, true, false, true, {}, {}},
      {"Level", 1, "*X01", true, false, false, false, {"2", "5"}, {}},
      {"Hex", 2, "*R01", true, true, true, false, {"1", "4"}, {"*W", "4", "\\r"}},
      {"Dec", 3, "*X02", true, false, false, true, {"0", "5", "16"}, {}},
      {"Gone", 0, " ", true, true, false, true, {}, {}},
  };
  for (const Custom& c : customs) {
    setbench::CustomItemFields fields;
    fields.equation = c.equation;
    fields.itemName = c.name;
    fields.request = c.request;
    // Each item stores its equation's minimum response type, and that number comes back as
    // responseCode.
    fields.responseType = std::to_string(setbench::EquationAt(c.equation).responseMin);
    fields.deviceType = "22";
    fields.readable = c.readable;
    fields.writable = c.writable;
    fields.onCall = c.onCall;
    fields.readOnce = c.readOnce;
    fields.readArguments = c.readArguments;
    fields.writeArguments = c.writeArguments;
    const auto build = setbench::BuildCustomItemDefinition(fields);
    // Both missing and refusal must be empty before the definition is written.
    ASSERT_EQ(build.missing + build.refusal, "") << c.name;
    ASSERT_EQ(setbench::WriteCustomItem(tree, boxes, "COM3", "User01", c.name, build.definition), 0);
  }
  const auto device = tree.FindChild(tree.FindRoot("COM3"), "User01");
  tree.Select(tree.FindChild(device, "Gone"));
  // Deleting "Gone" from the tree must also remove it from the hive, since only four items are
  // expected back.
  ASSERT_TRUE(setbench::DeleteDevice(tree, boxes).deleted);

  setbench::AlarmEditorValues alarm;
  // An empty stored field gives the editor its defaults, so only the low alarm is switched on.
  setbench::PrepareAlarmEditor(alarm, "");
  alarm.lowOn = true;
  alarm.lowLimit = "-1.5";
  alarm.lowSeverity = "300";
  tree.Select(tree.FindChild(device, "Level"));
  ASSERT_EQ(setbench::UpdateTagValue(tree, boxes, setbench::BuildAlarmField(alarm, false, 5).field),
            setbench::TagUpdate::Written);
  ASSERT_TRUE(boxes.shown.empty()) << boxes.shown.front().text;

  server::CConfigReader reader(loaded, core);
  EXPECT_EQ(reader.LoadCommDevices(platform::HKEY_LOCAL_MACHINE, tree::kCommDevicesKey, 4), 0);
  const auto list = loaded.Get();
  ASSERT_EQ(list->size(), 1u);
  const auto items = (*list)[0]->ItemsSnapshot();
  struct Loaded {
    std::string name, request, readEquation, writeEquation;
    int responseCode;
    bool readable, writable, flagM, onCall;
  };
  // The request written as a single space loads as ".". Equation 0 loads as "0", and equations 1
  // to 3 load as A, B or C followed by their arguments joined by commas. The editor's on-call box
  // arrives as flagM (Hex) and its read-once box as suspended (Text, Dec).
  const Loaded expected[] = {
      {"COM3.User01.Text", ".", "0", "0", 50, true, true, false, true},
      {"COM3.User01.Level", "*X01", "A2,5", "0", 61, true, false, false, false},
      // The stored escape reaches the server as the carriage return it stands for.
      {"COM3.User01.Hex", "*R01", "B1,4", "B*W,4,\r", 61, true, true, true, false},
      {"COM3.User01.Dec", "*X02", "C0,5,16", "0", 61, true, false, false, true},
  };
  ASSERT_EQ(items.size(), std::size(expected));
  for (std::size_t i = 0; i < items.size(); ++i) {
    const server::CTagItem& got = *items[i];
    const Loaded& want = expected[i];
    SCOPED_TRACE(want.name);
    EXPECT_EQ(got.name, want.name);
    EXPECT_EQ(got.request, want.request);
    EXPECT_EQ(got.readEquation, want.readEquation);
    EXPECT_EQ(got.writeEquation, want.writeEquation);
    EXPECT_EQ(got.responseCode, want.responseCode);
    EXPECT_EQ(got.deviceType, 22);
    EXPECT_EQ(got.readable, want.readable);
    EXPECT_EQ(got.writable, want.writable);
    EXPECT_EQ(got.flagM, want.flagM);
    EXPECT_EQ(got.suspended, want.onCall);
  }
  // The low limit -1.5 is held as -1500; the high limit, never set, keeps kAlarmNotSet.
  EXPECT_EQ(items[1]->lowLimit, -1500);
  EXPECT_EQ(items[1]->lowSeverity, 300);
  EXPECT_EQ(items[1]->highLimit, setbench::kAlarmNotSet);
  // The single alarm the core gets carries the unscaled limit and the severity.
  ASSERT_EQ(core.alarms.size(), 1u);
  EXPECT_FLOAT_EQ(core.alarms[0].limit, -1.5f);
  EXPECT_EQ(core.alarms[0].severity, 300u);
}

}  // namespace
}  // namespace talvern
