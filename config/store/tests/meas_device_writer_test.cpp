/*
 * Checks AddMeasurementDevice and the key-name helpers against the registry and a
 * MemoryDeviceTree. Each test adds devices below a communication device that the fixture creates.
 * It then compares the registry dumps, the tree's children, the boxes shown and the edit-pending
 * flag. Refusals must leave the dump exactly as it was. The naming tests check that
 * FormMeasDeviceNames, TrailingUnitNumber and SplitMeasDeviceName agree with each other, including
 * for every family the Devices library lists.
 */
#include "config/store/meas_device_writer.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>

#include "config/store/device_gone.h"
#include "config/store/edit_pending.h"
#include "config/store/setbench_texts.h"
#include "config/store/tests/recording_boxes.h"
#include "kits/devices/device_catalog.h"
#include "kits/devices/devices.h"
#include "server/config/config_tree.h"
#include "testing/registry_dump.h"

namespace talvern::setbench {
namespace {

using namespace platform;
using talvern::testing::DumpPath;

const std::string kBase = tree::kCommDevicesBasePath;
constexpr char kMeter[] = "KPMD Digital Panel Meter";

class MeasDeviceWriter : public ::testing::Test {
 protected:
  // Refusal checks read EditPendingFlag(2) and expect 1, so every test starts with the flag reset
  // to 0.
  void SetUp() override {
    EditPendingFlag(0);
    AddCommDevice("COM1");
  }
  // Adds both halves the writer looks for: the registry key, with class OPCCommDev and CommDevice
  // 3, and the root node in the tree. The COM9 case below has neither, and that add is refused
  // with ERROR_FILE_NOT_FOUND.
  void AddCommDevice(const std::string& name) {
    ScopedKey key;
    ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, kBase + name, "OPCCommDev", KEY_ALL_ACCESS, key.out(), nullptr),
              ERROR_SUCCESS);
    RegSetDword(key.get(), "CommDevice", 3);
    tree.AddNode(nullptr, name, kImageCommDevice);
  }
  // The defaults add a new device (an empty shown name) with the "Readings Only" set on COM1;
  // tests pass a shown key name to rewrite a device instead.
  MeasDeviceResult Add(const char* shortName, const char* hex, const char* commStd, const char* model,
                       const char* set = "Readings Only", const char* comm = "COM1", const char* shown = "") {
    return AddMeasurementDevice({comm, shortName, hex, commStd, model, set, shown}, frame, tree, boxes);
  }
  // Renders each device node as "name: item item\n", in tree order, so a test compares the whole
  // branch in one string.
  std::string Children(const std::string& comm = "COM1") {
    std::string out;
    for (auto node : tree.Children(tree.FindRoot(comm))) {
      out += tree.Text(node) + ":";
      for (auto item : tree.Children(node)) out += " " + tree.Text(item);
      out += "\n";
    }
    return out;
  }
  MemoryDeviceTree tree;
  testing::RecordingBoxes boxes;
  WriterFrameState frame;
};

TEST_F(MeasDeviceWriter, writes_multipoint_device_with_its_items_in_order) {
  // Starts from a nonzero kind index so the check below shows that a successful add resets it to
  // 0.
  frame.lastKindIndex = 3;
  const auto result = Add("KPMD", "0A", "RS485", kMeter);
  EXPECT_EQ(result.result, 0);
  EXPECT_TRUE(result.written);
  EXPECT_EQ(frame.lastKindIndex, 0);
  // Hex "0A" names the key KPMD10 in decimal, while each request carries the hex "0A".
  // ContinuousCount 3 is written both below the device and on the port itself.
  EXPECT_EQ(DumpPath(kBase + "COM1"),
            "CommDevice 4 [3]\n"
            "ContinuousCount 4 [3]\n"
            "KPMD10 (OPCDevices)\n"
            "  Comm 1 [9600,o,7,1]\n"
            "  TagSet 1 [Readings Only]\n"
            "  DeviceFamily 1 [KPMD10]\n"
            "  Device 1 [KPMD Digital Panel Meter]\n"
            "  _tagReading 1 [*0AX01\\r~10~0]\n"
            "  _tagPeak 1 [*0AX01\\r~11~0~0~RW]\n"
            "  _tagValley 1 [*0AX01\\r~12~0~0~RW]\n"
            "  ContinuousCount 4 [3]\n"
            "  CommStd 1 [RS485]\n");
  // Items appear in the tree in the same order as their _tag values in the key.
  EXPECT_EQ(Children(), "KPMD10: Reading Peak Valley\n");
  EXPECT_TRUE(boxes.shown.empty());
}

TEST_F(MeasDeviceWriter, single_point_device_has_no_address) {
  // Address 00 adds no suffix to the key name and no address to the request.
  Add("KPMD", "00", "RS232", kMeter);
  const std::string dump = DumpPath(kBase + "COM1\\KPMD");
  EXPECT_NE(dump.find("_tagReading 1 [*X01\\r~10~0]\n"), std::string::npos) << dump;
  EXPECT_NE(dump.find("CommStd 1 [RS232]\n"), std::string::npos);
}

TEST_F(MeasDeviceWriter, signal_conditioner_carries_decimal_address_behind_command) {
  Add("qSGC", "05", "RS485", "qSGC Signal Conditioner");
  // The conditioner's address goes after the command as three decimal digits: 05 gives "005". At
  // 00 it still gets "000", unlike KPMD.
  EXPECT_NE(DumpPath(kBase + "COM1\\qSGC05").find("_tagReading 1 [*X01005~10~10]\n"), std::string::npos);
  AddCommDevice("COM2");
  Add("qSGC", "00", "RS232", "qSGC Signal Conditioner", "Readings Only", "COM2");
  EXPECT_NE(DumpPath(kBase + "COM2\\qSGC00").find("_tagPeak 1 [*X01000~11~10~0~RW]\n"), std::string::npos);
}

TEST_F(MeasDeviceWriter, refusals_write_nothing_and_report_once) {
  // The port now holds a single-point device at 00.
  ASSERT_EQ(Add("KPMD", "00", "RS232", kMeter).result, 0);
  const std::string before = DumpPath(kBase + "COM1");

  // A second device at 00 on the same port is refused with result 1. It writes nothing, shows one
  // box and sets the pending flag.
  const auto second = Add("KTCP", "00", "RS232", "KTCP Temperature Controller");
  EXPECT_EQ(second.result, 1);
  EXPECT_FALSE(second.written);
  EXPECT_EQ(boxes.Texts(), std::vector<std::string>{text::kNotAdded});
  EXPECT_EQ(EditPendingFlag(2), 1);
  EXPECT_EQ(DumpPath(kBase + "COM1"), before);

  AddCommDevice("COM2");
  boxes.shown.clear();
  EditPendingFlag(0);
  ASSERT_TRUE(Add("KPMD", "01", "RS485", kMeter, "Readings Only", "COM2").written);
  const std::string before2 = DumpPath(kBase + "COM2");
  // Address 01 is already KPMD01's. This refusal reports addressInUse and still returns result 0;
  // its own text replaces "not added".
  const auto taken = Add("KTCP", "01", "RS485", "KTCP Temperature Controller", "Readings Only", "COM2");
  EXPECT_TRUE(taken.addressInUse);
  EXPECT_EQ(taken.result, 0);
  EXPECT_EQ(boxes.Texts(), std::vector<std::string>{text::kAddressInUse});
  EXPECT_EQ(EditPendingFlag(2), 1);
  EXPECT_EQ(DumpPath(kBase + "COM2"), before2);

  boxes.shown.clear();
  // A free address on the same port is written without any box.
  EXPECT_TRUE(Add("KTCP", "02", "RS485", "KTCP Temperature Controller", "Readings Only", "COM2").written);
  EXPECT_TRUE(boxes.shown.empty());
  EXPECT_EQ(Children("COM2"), "KPMD01: Reading Peak Valley\nKTCP02: Reading Peak Valley\n");
}

TEST_F(MeasDeviceWriter, only_the_shown_device_is_rewritten_over_its_own_key) {
  // Stored with one item set, so a rewrite is visible as a change of items.
  ASSERT_TRUE(Add("KPMD", "00", "RS232", kMeter, "Readings and Set Points").written);
  const std::string stored = DumpPath(kBase + "COM1");
  // Added again (or shown as another device), the stored device is not overwritten.
  for (const char* shown : {"", "KPMD10"}) {
    // An empty shown name is a fresh add, and "KPMD10" names another device. Both are refused over
    // the existing KPMD key, each with one "not added" box.
    EXPECT_EQ(Add("KPMD", "00", "RS232", kMeter, "Set Points Only", "COM1", shown).result, 1) << shown;
    EXPECT_EQ(DumpPath(kBase + "COM1"), stored) << shown;
  }
  ASSERT_EQ(boxes.Texts(), std::vector<std::string>(2, text::kNotAdded));
  boxes.shown.clear();

  // Shown as its own key name "KPMD", the device may be rewritten.
  const auto again = Add("KPMD", "00", "RS232", kMeter, "Set Points Only", "COM1", "KPMD");
  EXPECT_TRUE(again.written);
  EXPECT_TRUE(boxes.shown.empty());
  // The rewrite replaces the old items: the tree shows only the new set's items, the _tag values
  // of the old set are gone and ContinuousCount drops to 2.
  EXPECT_EQ(Children(), "KPMD: SetPoint1 SetPoint2\n");
  const std::string dump = DumpPath(kBase + "COM1\\KPMD");
  EXPECT_EQ(dump.find("_tagReading"), std::string::npos) << dump;
  EXPECT_NE(dump.find("ContinuousCount 4 [2]"), std::string::npos) << dump;
}

TEST_F(MeasDeviceWriter, user_defined_and_modbus_devices) {
  // Without its communication device nothing is written: no custom item panel either, and the
  // engineer is told why.
  const auto orphan = Add("User", "00", "RS232", "User Defined", "Custom Item", "COM9");
  // An orphan sets neither userDefined nor written, so the caller opens no custom item panel.
  EXPECT_FALSE(orphan.userDefined || orphan.written);
  EXPECT_EQ(orphan.result, 1);
  EXPECT_EQ(orphan.storeError, ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(boxes.Texts(), std::vector<std::string>{NoLongerStoredText(StoredThing::CommDevice, "COM9")});
  EXPECT_EQ(EditPendingFlag(2), 1);
  boxes.shown.clear();
  // A user-defined device gets its descriptive values but no _tag items and no ContinuousCount,
  // and its result reports userDefined.
  const auto user = Add("User", "00", "RS232", "User Defined", "Custom Item");
  EXPECT_TRUE(user.userDefined);
  EXPECT_EQ(DumpPath(kBase + "COM1\\User"),
            "Comm 1 [9600,o,7,1]\nTagSet 1 [Custom Item]\nDeviceFamily 1 [User]\nDevice 1 [User Defined]\n"
            "CommStd 1 [RS232]\n");

  AddCommDevice("COM2");
  Add("KPMD", "03", "RS485", kMeter, "Readings Only", "COM2");
  // The second call rewrites KPMD03 as shown, with MODBUS as its standard. The MODBUS value is
  // added beside the old CommStd, not in its place.
  Add("KPMD", "03", "MODBUS", kMeter, "Readings Only", "COM2", "KPMD03");
  const std::string dump = DumpPath(kBase + "COM2\\KPMD03");
  EXPECT_NE(dump.find("CommStd 1 [RS485]\n"), std::string::npos) << dump;  // an older CommStd stays
  EXPECT_NE(dump.find("MODBUS 1 [MODBUS]\n"), std::string::npos) << dump;
}

TEST(MeasDeviceNames, key_names_and_unit_numbers) {
  // The key name uses the address in decimal ("0A" gives "10"), while the request address keeps
  // the hex digits.
  EXPECT_EQ(FormMeasDeviceNames({"C", "AB", "0A", "RS485", "AB x", "S", ""}).keyName, "AB10");
  EXPECT_EQ(FormMeasDeviceNames({"C", "AB", "0A", "RS485", "AB x", "S", ""}).requestAddress, "0A");
  EXPECT_EQ(FormMeasDeviceNames({"C", "AB", "00", "RS232", "AB x", "S", ""}).keyName, "AB");
  // "FF" gives 255, so key suffixes can run to three digits.
  EXPECT_EQ(FormMeasDeviceNames({"C", "AB", "FF", "RS485", "AB x", "S", ""}).keyName, "AB255");
  // For these families the key is the short name in mixed case followed by the item set. A nonzero
  // address appends its two digits; at 00 nothing follows.
  EXPECT_EQ(FormMeasDeviceNames({"C", "WNODA", "00", "RS232", "WNODA Web", "Temp", ""}).keyName, "WnodaTemp");
  EXPECT_EQ(FormMeasDeviceNames({"C", "WNODB", "02", "RS485", "WNODB Web", "Temp", ""}).keyName, "WnodbTemp02");

  // A name that does not end in digits has no unit address, whatever digits stand before its end.
  const std::pair<const char*, long> numbers[] = {{"AB05", 5}, {"AB105", 105}, {"AB", 0},  {"KPM4D", 0},
                                                  {"X255", 255}, {"A1", 0},   {"A04", 4}};
  // In this table one trailing digit reads as 0, while two or three read as their number: "A1"
  // gives 0, "A04" gives 4 and "AB105" gives 105.
  for (const auto& [text, n] : numbers) EXPECT_EQ(TrailingUnitNumber(text), n) << text;

  const std::tuple<const char*, const char*, long> splits[] = {
      {"ABC05", "ABC", 5}, {"AB105", "AB", 105}, {"KTCP02", "KTCP", 2}};
  for (const auto& [name, model, address] : splits) {
    // The model part is the name with its trailing address digits removed: "AB105" gives "AB" and
    // 105.
    EXPECT_EQ(SplitMeasDeviceName(name).model, model) << name;
    EXPECT_EQ(SplitMeasDeviceName(name).address, address) << name;
  }

  // Mixing looks at the address a device key really ends with: KPMD has none.
  MemoryDeviceTree tree;
  const auto root = tree.AddNode(nullptr, "COM1", 0);
  tree.AddNode(root, "KPMD", 1);
  // COM1 holds the single-point KPMD, so adding at address 4 mixes the two kinds and adding at 0
  // does not. When the device shown is KPMD itself, it is not counted against its own rewrite.
  EXPECT_TRUE(MixesSingleAndMultipoint(tree, "COM1", 4, ""));
  EXPECT_FALSE(MixesSingleAndMultipoint(tree, "COM1", 0, ""));
  EXPECT_FALSE(MixesSingleAndMultipoint(tree, "COM1", 4, "KPMD"));
}

// Every shipped model's device keys must read back as the unit address they were made with, or
// Add Measurement and the measurement device panel take a single-point device for a multipoint one.
TEST(MeasDeviceNames, every_shipped_model_key_reads_back_its_unit_address) {
  int families = 0;
  // The loop has no bound of its own: it ends when DeviceFamilyLong leaves the name empty past the
  // last family.
  for (int index = 0;; ++index) {
    std::string longName;
    devices::DeviceFamilyLong(longName, index);
    if (longName.empty()) break;
    ++families;
    const std::string shortName = devices::ModelShortName(longName);
    // Each hex address must read back as its decimal value from the generated key name: "63" gives
    // 99 and "FE" gives 254.
    for (const auto& [hex, address] : {std::pair{"00", 0L}, {"01", 1L}, {"0A", 10L}, {"63", 99L}, {"FE", 254L}}) {
      const MeasDeviceNames names = FormMeasDeviceNames({"C", shortName, hex, "RS485", longName, "Set", ""});
      SCOPED_TRACE(longName + " -> " + names.keyName);
      EXPECT_EQ(TrailingUnitNumber(names.keyName), address);
      EXPECT_EQ(SplitMeasDeviceName(names.keyName).address, address);
    }
  }
  // Guards against the loop ending at once, for example when the library lists few or no families;
  // the test would then pass without checking anything.
  EXPECT_GT(families, 5);
}

}  // namespace
}  // namespace talvern::setbench
