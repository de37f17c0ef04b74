/*
 * Tests the reader that turns the communication-device part of the registry store into a device
 * tree of text/image nodes and a list of device records holding their items. It also tests the
 * field parser the reader uses and the About version line. Load wires a reader context to a memory
 * tree, a record list and recording message boxes, then reads from the CommDevices base path.
 * Import first loads REGEDIT4 text, such as kFixture, into the store. The cases cover clamped and
 * skipped values, the first-use notice on an empty store, a very deep key chain and delete mode.
 */
#include "config/store/tree_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/store/about_version.h"
#include "config/store/setbench_texts.h"
#include "config/store/tests/recording_boxes.h"
#include "server/config/config_tree.h"
#include "tools/regtool/reg_file.h"

namespace talvern::setbench {
namespace {

using namespace platform;

// The tree as indented lines "text/image".
std::string Outline(const DeviceTree& tree, DeviceTree::Node parent = nullptr, int level = 0) {
  // Walks depth first, putting each node on its own line, indented two spaces per level, with its
  // children right after it. A null parent lists the roots.
  std::string out;
  for (auto node : tree.Children(parent)) {
    out += std::string(level * 2, ' ') + tree.Text(node) + "/" + std::to_string(tree.Image(node)) + "\n";
    out += Outline(tree, node, level + 1);
  }
  return out;
}

// Keeps the tree, the records and the boxes alive together, because Load hands the context
// pointers to all three.
struct Loaded {
  MemoryDeviceTree tree;
  CommDeviceList records;
  testing::RecordingBoxes boxes;
};

void Load(Loaded& loaded) {
  CConfigReader context;
  context.list = &loaded.records;
  context.tree = &loaded.tree;
  context.boxes = &loaded.boxes;
  context.messageMode = 1;
  LoadCommDevices(context, HKEY_LOCAL_MACHINE, tree::kCommDevicesBasePath, 4);
}

void Import(const std::string& text) {
  std::string error;
  // A failing ASSERT here only returns from Import, and the calling test goes on.
  ASSERT_TRUE(regfile::ImportRegText(text, error)) << error;
}

// A hand-written tree: two communication devices, a key without Serial, a key name of 30
// characters among the devices, a multiplexed device, values too long to read, an on-call item
// and a text value without its terminator.
constexpr char kFixture[] = R"(REGEDIT4

[HKEY_LOCAL_MACHINE\Software\Talvern Electronics\KyrelOPC\CommDevices]
"Version"="2.1.0"

[HKEY_LOCAL_MACHINE\Software\Talvern Electronics\KyrelOPC\CommDevices\10_0_0_5]
"CommDevice"=dword:0000012c
"Serial"="9600,o,7,1 RS485 fixed and more than thirty characters"
"Device"="Kyrel Multiplexer"
"Locator"=hex(1):31,30,2e,30,2e,30,2e,35
"ReadInterval"=dword:00000064
"ResponseWaitTime"="45000"

[HKEY_LOCAL_MACHINE\Software\Talvern Electronics\KyrelOPC\CommDevices\10_0_0_5\KPMD01]
"_tagReading"="*01X01\\r~10~0"
"_tag"="*01X02\\r~10~0"
"_tagAbcdefghijklmnopqrstuvwxyz1"="*01X03\\r~10~0"
"_tagLong"="*01X01\\r~10~0~0~RW~L-5000S300H25000T900B-1xxxxxxxxxxxxxxxxxxxxxxx"

[HKEY_LOCAL_MACHINE\Software\Talvern Electronics\KyrelOPC\CommDevices\AbcdefghijklmnopqrstuvwxyzABCD]
"Serial"="9600,o,7,1 RS232 fixed"

[HKEY_LOCAL_MACHINE\Software\Talvern Electronics\KyrelOPC\CommDevices\COM3]
"CommDevice"=dword:00000003
"Serial"="9600,o,7,1 RS485 variable"
"Device"="PC CommPort"

[HKEY_LOCAL_MACHINE\Software\Talvern Electronics\KyrelOPC\CommDevices\COM3\KTCP01]
"_tagReading"="*01X01\\r~1~0~1"
"_tagVersion"="*01U03\\r~-5~-5"
"_tagPlain"="*01U04"

[HKEY_LOCAL_MACHINE\Software\Talvern Electronics\KyrelOPC\CommDevices\COM3\KTCP01\Deeper]
"_tagHidden"="*01X01\\r~10~0"

[HKEY_LOCAL_MACHINE\Software\Talvern Electronics\KyrelOPC\CommDevices\COM3\MuxB02]
"_tagReading"="*02X01\\r~10~0"

[HKEY_LOCAL_MACHINE\Software\Talvern Electronics\KyrelOPC\CommDevices\NoSerial]
"CommDevice"=dword:00000004
)";

TEST(TreeReader, reads_hand_written_tree_into_nodes_and_records) {
  Import(kFixture);
  Loaded loaded;
  Load(loaded);

  // 10_0_0_5: kind 300 reads as 0 (image 0), its device is shown under a multiplexer (image 4);
  // an item named by "_tag" alone and one whose value name has 31 characters make no node, and the
  // item whose data is 62 bytes is skipped. The 30-character key is skipped, its siblings are read.
  EXPECT_EQ(Outline(loaded.tree),
            "10_0_0_5/0\n"
            "  KPMD01/4\n"
            "    Reading/2\n"
            "COM3/0\n"
            "  KTCP01/1\n"
            "    Reading/2\n"
            "    Version/2\n"
            "    Plain/2\n"
            "  MuxB02/4\n"
            "    Reading/2\n");
  // A readable tree raises no message.
  EXPECT_TRUE(loaded.boxes.shown.empty());

  // Only 10_0_0_5 and COM3 become records. NoSerial, which has no Serial value, yields neither a
  // record nor a node.
  ASSERT_EQ(loaded.records.size(), 2u);
  const CCommDevice& tcp = loaded.records.front();
  EXPECT_EQ(tcp.keyName, "10_0_0_5");
  EXPECT_EQ(tcp.kind, 0);
  EXPECT_EQ(tcp.serial, "9600,o,7,1 RS485 fixed and mor");  // first 30 characters
  EXPECT_EQ(tcp.locator, "10.0.0.5");                        // stored without its terminator
  EXPECT_EQ(tcp.kindText, "Kyrel Multiplexer");
  // The stored dword 0x64 (100) reads as 250, and "45000" reads as 30000. hostResolveTimeout is
  // not stored at all and reads as 10000.
  EXPECT_EQ(tcp.readInterval, 250);
  EXPECT_EQ(tcp.responseWaitTime, 30000);
  EXPECT_EQ(tcp.hostResolveTimeout, 10000);
  ASSERT_EQ(tcp.items.size(), 1u);
  EXPECT_EQ(tcp.items.front().itemName, "10_0_0_5.KPMD01.Reading");

  const CCommDevice& com = loaded.records.back();
  EXPECT_EQ(com.kind, 3);
  ASSERT_EQ(com.items.size(), 4u);  // the key below the device files nothing
  auto item = com.items.begin();
  EXPECT_EQ(item->itemName, "COM3.KTCP01.Reading");
  // The two stored characters \r become a carriage return.
  EXPECT_EQ(item->request, "*01X01\r");
  EXPECT_EQ(item->responseCode, 1);
  EXPECT_EQ(item->deviceType, 0);
  EXPECT_EQ(item->onCall, 1);
  ++item;
  EXPECT_EQ(item->itemName, "COM3.KTCP01.Version");
  EXPECT_EQ(item->responseCode, 1);  // -5 is out of range
  EXPECT_EQ(item->deviceType, 0);
  EXPECT_EQ(item->onCall, 1);        // no field of its own: what the previous item left
  ++item;
  EXPECT_EQ(item->request, "*01U04");
  EXPECT_EQ(item->responseCode, 0);
  // A value with no ~ fields gets responseCode 0 and deviceType 16.
  EXPECT_EQ(item->deviceType, 16);
  ++item;
  EXPECT_EQ(item->itemName, "COM3.MuxB02.Reading");
}

// With nothing imported there are no records and no roots, and the first-use notice is shown
// exactly once.
TEST(TreeReader, missing_tree_shows_first_use_notification_once) {
  Loaded loaded;
  Load(loaded);
  EXPECT_TRUE(loaded.records.empty());
  EXPECT_TRUE(loaded.tree.Children(nullptr).empty());
  ASSERT_EQ(loaded.boxes.shown.size(), 1u);
  EXPECT_EQ(loaded.boxes.shown[0].text, text::kFirstUse);
  EXPECT_EQ(loaded.boxes.shown[0].caption, text::kCaptionNotification);
}

TEST(TreeReader, parses_item_fields_and_clamps) {
  struct Case {
    const char* data;
    const char* request;
    int responseCode, deviceType, onCall;
  };
  // Traced through the rows: in "~0~5~0" the responseCode 0 is raised to 1. The values -5 and
  // 10000 give 1, 0 and 0. A value with only two fields keeps the earlier onCall of 7. Among the
  // escapes, only \r becomes a control character.
  const Case cases[] = {
      {"*01X01\\r~1~0~1", "*01X01\r", 1, 0, 1},
      {"*01X01\\r~0~5~0", "*01X01\r", 1, 5, 0},
      {"*01X01~-5~-5~-5", "*01X01", 1, 0, 0},
      {"*01X01~10000~10000~10000", "*01X01", 1, 0, 0},
      {"*0A\\x41\\n~22~10", "*0A\\x41\\n", 22, 10, 7},  // other escapes stay as they are
      {"*01X01~~~", "*01X01", 9, 8, 7},                  // empty numbers keep the old fields
  };
  for (const auto& c : cases) {
    CTagRecord tag;
    tag.responseCode = 9;
    tag.deviceType = 8;
    tag.onCall = 7;
    CCommDevice device;
    // The "_TAG" prefix also matches in upper case and returns 3, leaving the rest of the name,
    // "x", as itemName.
    EXPECT_EQ(ParseConfigValue(tag, device, "_TAGx", c.data), 3) << c.data;
    EXPECT_EQ(tag.itemName, "x");
    EXPECT_EQ(tag.request, c.request) << c.data;
    EXPECT_EQ(tag.responseCode, c.responseCode) << c.data;
    EXPECT_EQ(tag.deviceType, c.deviceType) << c.data;
    EXPECT_EQ(tag.onCall, c.onCall) << c.data;
  }
}

TEST(TreeReader, parses_device_settings_with_reader_clamps) {
  CTagRecord tag;
  CCommDevice device;
  // The serial string returns 2, while the numeric device settings below return 0.
  EXPECT_EQ(ParseConfigValue(tag, device, "serial", "9600,o,7,1 RS232 fixed"), 2);
  // Out-of-range values are clamped: kind 300 becomes 0, ReadInterval 40000 becomes 30000, " -3"
  // becomes 0, and text that is not a number reads as 0.
  EXPECT_EQ(ParseConfigValue(tag, device, "CommDevice", "300"), 0);
  EXPECT_EQ(device.kind, 0);
  ParseConfigValue(tag, device, "CommDevice", "7");
  EXPECT_EQ(device.kind, 7);
  ParseConfigValue(tag, device, "ReadInterval", "40000");
  EXPECT_EQ(device.readInterval, 30000);
  ParseConfigValue(tag, device, "HostResolveTimeout", "  -3");
  EXPECT_EQ(device.hostResolveTimeout, 0);
  ParseConfigValue(tag, device, "InitializeWaitTime", "abc");
  EXPECT_EQ(device.initializeWaitTime, 0);
  // PortNumber is accepted with 0, like the other device settings.
  EXPECT_EQ(ParseConfigValue(tag, device, "PortNumber", "2000"), 0);
}

// A tree nested far below a device key is read without exhausting the stack; what lies deeper than
// the reader walks is left alone.
TEST(TreeReader, deeply_nested_tree_is_read_without_running_out_of_stack) {
  // COM3 gets a Serial of its own, and below it a Dev01 key with 30000 levels of "k" underneath.
  const std::string device = std::string(tree::kCommDevicesBasePath) + "COM3\\Dev01";
  {
    ScopedKey com;
    ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, std::string(tree::kCommDevicesBasePath) + "COM3", "OPCCommDev",
                             KEY_ALL_ACCESS, com.out(), nullptr),
              ERROR_SUCCESS);
    RegSetString(com.get(), "Serial", "9600,o,7,1 RS485 variable", false);
  }
  std::string path = device;
  for (int level = 0; level < 30000; ++level) path += "\\k";
  ScopedKey deepest;
  ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, path, "OPCEntry", KEY_ALL_ACCESS, deepest.out(), nullptr), ERROR_SUCCESS);
  // A communication device that deep would be a node of its own if it were walked.
  RegSetString(deepest.get(), "Serial", "9600,o,7,1 RS485 variable", false);

  Loaded loaded;
  Load(loaded);
  // Only COM3 and Dev01 appear, so the Serial at the bottom is never reached and the walk ends
  // without exhausting the stack.
  EXPECT_EQ(Outline(loaded.tree), "COM3/0\n  Dev01/1\n");
  EXPECT_EQ(loaded.records.size(), 1u);
}

TEST(TreeReader, delete_mode_removes_only_a_key_without_subkeys) {
  Import(kFixture);
  ScopedKey com;
  ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, std::string(tree::kCommDevicesBasePath) + "COM3", KEY_ALL_ACCESS,
                         com.out()),
            ERROR_SUCCESS);
  CConfigReader context;
  // The context is given only deleteMode, and LoadCommDevices runs relative to COM3's open key.
  context.deleteMode = true;
  LoadCommDevices(context, com.get(), "KTCP01", 4);
  LoadCommDevices(context, com.get(), "MuxB02", 4);
  ScopedKey probe;
  EXPECT_EQ(RegOpenKeyEx(com.get(), "KTCP01", KEY_READ, probe.out()), ERROR_SUCCESS);
  // KTCP01 has the subkey Deeper and survives, while MuxB02 has no subkeys and is deleted.
  EXPECT_EQ(RegOpenKeyEx(com.get(), "MuxB02", KEY_READ, probe.out()), ERROR_FILE_NOT_FOUND);
}

}  // namespace
}  // namespace talvern::setbench

namespace talvern::setbench {
namespace {

TEST(AboutVersion, shows_version_that_fits_twenty_bytes) {
  // Before the CommDevices key exists, the line is "Setbench " with nothing after the space.
  EXPECT_EQ(AboutVersionLine(), "Setbench ");
  platform::ScopedKey key;
  ASSERT_EQ(platform::RegCreateKeyEx(platform::HKEY_LOCAL_MACHINE, tree::kCommDevicesKey, "", platform::KEY_ALL_ACCESS,
                                     key.out(), nullptr),
            0);
  // A 19-character version plus its terminator fills 20 bytes and is shown. A 25-character version
  // does not fit and leaves only "Setbench ".
  const std::pair<std::string, std::string> cases[] = {
      {"1234567890123456789", "Setbench 1234567890123456789"},
      {"1234567890123456789012345", "Setbench "},
      {"2.1.0", "Setbench 2.1.0"},
  };
  for (const auto& [stored, line] : cases) {
    platform::RegSetString(key.get(), tree::kVersion, stored, true);
    EXPECT_EQ(AboutVersionLine(), line) << stored;
  }
}

}  // namespace
}  // namespace talvern::setbench
