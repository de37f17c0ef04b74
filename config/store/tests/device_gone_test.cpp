// Every writer that writes into the key of a device the tree shows, tried after another window
// deleted that device: none makes the key anew, and each names what is no longer stored.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "config/store/advanced_properties.h"
#include "config/store/comm_device_writer.h"
#include "config/store/custom_item_writer.h"
#include "config/store/device_gone.h"
#include "config/store/meas_device_writer.h"
#include "config/store/setbench_texts.h"
#include "config/store/tests/recording_boxes.h"
#include "server/config/config_tree.h"
#include "testing/registry_dump.h"

namespace talvern::setbench {
namespace {

using namespace platform;
using talvern::testing::DumpPath;

// Every deleted path and advanced-properties write joins this prefix, so a row's "COM6" or
// "COM6\\KPMD01" becomes a full path below HKEY_LOCAL_MACHINE.
const std::string kBase = tree::kCommDevicesBasePath;
constexpr char kMeter[] = "KPMD Digital Panel Meter";

// Each row deletes part of the configuration, and the loop then removes the whole communication
// devices key. Store must therefore run again before every row.
class StoredDevices : public ::testing::Test {
 protected:
  // COM6 with the meter KPMD01 and the user-defined device User holding the item Stored, as the
  // tool writes them; the tree shows all of it.
  void Store() {
    // A fresh tree drops the nodes the previous row left, so the tree shows exactly what Store
    // writes while the registry may no longer hold it.
    tree = MemoryDeviceTree();
    // Kind index 0 is the one the round-trip test also uses to add a communication device; the
    // edit rows below pass 1.
    ASSERT_TRUE(WriteCommDeviceKey(Com6(0), state, tree, boxes).written);
    ASSERT_TRUE(AddMeasurementDevice({"COM6", "KPMD", "01", "RS485", kMeter, "Readings Only", {}}, state, tree, boxes)
                    .written);
    ASSERT_TRUE(
        AddMeasurementDevice({"COM6", "User", "00", "RS485", "User Defined", "Custom Item", {}}, state, tree, boxes)
            .written);
    ASSERT_EQ(WriteCustomItem(tree, boxes, "COM6", "User", "Stored", "*X01&1A2,5~61~22~0~R"), 0);
    // Clearing the boxes means the check after each row counts only what that row's writer shows.
    boxes.shown.clear();
  }
  // Port "6" with no address. The 1000 and 2500 are read back by the round-trip test as read
  // interval and response wait time.
  static CommDeviceWrite Com6(int kindIndex) {
    CommDeviceWrite write;
    write.kindIndex = kindIndex;
    write.fields = {"PC CommPort", "", "6", "", 1000, 2500};
    return write;
  }
  // Selects the node at "COM6\KPMD01\Reading" and the like.
  void SelectNode(const std::string& comm, const std::string& device, const std::string& item) {
    // If COM6 or the device is missing from the tree, FindChild yields no node and the assertion
    // stops the helper.
    DeviceTree::Node node = tree.FindChild(tree.FindChild(tree.FindRoot(comm), device), item);
    ASSERT_NE(node, nullptr);
    tree.Select(node);
  }

  MemoryDeviceTree tree;
  WriterFrameState state;
  setbench::testing::RecordingBoxes boxes;
};

// After each deletion, the row's writer must show exactly one box naming what is gone and leave
// the dump of the whole key unchanged. This proves it recreated nothing.
TEST_F(StoredDevices, writers_make_no_device_key_that_another_window_deleted) {
  struct Row {
    const char* writer;
    const char* deleted;  // below the communication devices' key; "Key\_tagName" for an item
    StoredThing thing;
    const char* named;
    std::function<void()> write;
  };
  // A row deletes either a whole key (a port or a device) or one _tag value. For an item, the text
  // names the item path ("…\\Reading"), not the value name.
  const Row rows[] = {
      {"advanced properties", "COM6", StoredThing::CommDevice, "COM6",
       [&] {
         // WriteAdvancedRow returns its message instead of showing it, so the row shows it through
         // the boxes and the same one-box check applies.
         const std::string message = WriteAdvancedRow(kBase + "COM6", kAdvancedRows[1], "500");  // ReadInterval
         if (!message.empty()) boxes.Show(message, text::kAppTitle, MsgButtons::Ok, MsgIcon::None);
       }},
      {"communications device edit", "COM6", StoredThing::CommDevice, "COM6",
       [&] { EXPECT_TRUE(WriteCommDeviceKey(Com6(1), state, tree, boxes).gone); }},
      {"communications device edit holding another device's values", "COM6", StoredThing::CommDevice, "COM6",
       [&] {
         CommDeviceWrite edit;
         edit.kindIndex = 1;
         edit.fields = {"Term Serv (TCP)", "10.0.0.7", "3001", "19200,o,7,1", 1000, 2500};
         // The key shown is COM6 even though the fields describe a TCP device, so this edit
         // targets the deleted key.
         edit.storedKey = "COM6";
         EXPECT_TRUE(WriteCommDeviceKey(edit, state, tree, boxes).gone);
       }},
      {"measurement device rewritten", "COM6\\KPMD01", StoredThing::MeasDevice, "COM6\\KPMD01",
       [&] {
         // Shown as KPMD01, this is a rewrite of a key that no longer exists; it is refused and
         // names the device.
         const MeasDeviceInput input{"COM6", "KPMD", "01", "RS485", kMeter, "Set Points Only", "KPMD01"};
         EXPECT_FALSE(AddMeasurementDevice(input, state, tree, boxes).written);
       }},
      {"measurement device added to a deleted port", "COM6", StoredThing::CommDevice, "COM6",
       [&] {
         // A new device on a deleted port is refused and names the port, not the device.
         const MeasDeviceInput input{"COM6", "KPMD", "02", "RS485", kMeter, "Readings Only", {}};
         EXPECT_FALSE(AddMeasurementDevice(input, state, tree, boxes).written);
       }},
      {"custom item", "COM6\\User", StoredThing::MeasDevice, "COM6\\User",
       [&] { EXPECT_NE(WriteCustomItem(tree, boxes, "COM6", "User", "Late", "*X02~50~22~0~R"), 0); }},
      {"alarms of an item whose device was deleted", "COM6\\KPMD01", StoredThing::MeasDevice, "COM6\\KPMD01",
       [&] {
         // Both alarm rows select the Reading node, which the tree still shows. One row deleted
         // the device key and the other only the _tagReading value; each expects NotFound.
         SelectNode("COM6", "KPMD01", "Reading");
         EXPECT_EQ(UpdateTagValue(tree, boxes, "~L500S500H2000000000T500B2000000000"), TagUpdate::NotFound);
       }},
      {"alarms of a deleted item", "COM6\\KPMD01\\_tagReading", StoredThing::Item, "COM6\\KPMD01\\Reading",
       [&] {
         SelectNode("COM6", "KPMD01", "Reading");
         EXPECT_EQ(UpdateTagValue(tree, boxes, "~L500S500H2000000000T500B2000000000"), TagUpdate::NotFound);
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.writer);
    Store();
    // What another window's Delete leaves.
    const std::string deleted = row.deleted;
    // "COM6\\KPMD01\\_tagReading" splits at its last backslash into the parent key "COM6\\KPMD01"
    // and the value "_tagReading".
    const auto slash = deleted.rfind('\\');
    ScopedKey parent;
    // "_tag" marks a single value to delete; every other row removes a whole key tree.
    if (deleted.find("_tag") != std::string::npos) {
      ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, kBase + deleted.substr(0, slash), KEY_ALL_ACCESS, parent.out()), 0);
      ASSERT_EQ(RegDeleteValue(parent.get(), deleted.substr(slash + 1)), 0);
    } else {
      ASSERT_EQ(RegDeleteTree(HKEY_LOCAL_MACHINE, kBase + deleted), 0);
    }
    // Taken after the deletion, so any key or value the writer creates shows up as a difference.
    const std::string before = DumpPath(tree::kCommDevicesKey);

    row.write();
    // Exactly one box, with the text for the kind of thing deleted and its name; a second or
    // missing box fails the row.
    EXPECT_EQ(boxes.Texts(), std::vector<std::string>{NoLongerStoredText(row.thing, row.named)});
    EXPECT_EQ(DumpPath(tree::kCommDevicesKey), before);
    // Removing the whole key gives the next row's Store an empty start. A failed delete stops the
    // loop rather than let rows mix.
    ASSERT_EQ(RegDeleteTree(HKEY_LOCAL_MACHINE, tree::kCommDevicesKey), 0);
  }
}

// The writers still rewrite what is stored.
TEST_F(StoredDevices, writers_rewrite_the_devices_that_are_stored) {
  Store();
  // An empty message means the value was written.
  EXPECT_EQ(WriteAdvancedRow(kBase + "COM6", kAdvancedRows[1], "500"), "");
  // The dump shows a value as "name type [data]"; type 4 is REG_DWORD, so 500 is stored as a
  // number.
  EXPECT_NE(DumpPath(kBase + "COM6").find("ReadInterval 4 [500]"), std::string::npos);
  // Kind index 1 writes over the stored COM6 key instead of refusing it.
  EXPECT_TRUE(WriteCommDeviceKey(Com6(1), state, tree, boxes).written);
  // An edit goes into the key it was shown from: the address shown (the stored Locator) names another.
  CommDeviceWrite added;
  added.fields = {"Term Serv (TCP)", "010.000.005.020", "3001", "", 1000, 2500};
  ASSERT_TRUE(WriteCommDeviceKey(added, state, tree, boxes).written);
  CommDeviceWrite edit;
  edit.kindIndex = 1;
  edit.fields = {"Term Serv (TCP)", "10.0.5.20", "3001", "19200,o,7,1", 1000, 2500};
  edit.storedKey = "010_000_005_020";
  EXPECT_TRUE(WriteCommDeviceKey(edit, state, tree, boxes).written);
  EXPECT_NE(DumpPath(kBase + "010_000_005_020").find("Serial 1 [19200,o,7,1 RS485 fixed]"), std::string::npos)
      << DumpPath(kBase + "010_000_005_020");
  // No key is made from the edited address.
  EXPECT_EQ(DumpPath(kBase + "10_0_5_20"), "<missing>");
  const MeasDeviceInput input{"COM6", "KPMD", "01", "RS485", kMeter, "Set Points Only", "KPMD01"};
  // The shown name equals the stored key, so the device is rewritten rather than refused.
  EXPECT_TRUE(AddMeasurementDevice(input, state, tree, boxes).written);
  EXPECT_NE(DumpPath(kBase + "COM6\\KPMD01").find("TagSet 1 [Set Points Only]"), std::string::npos);
  EXPECT_TRUE(boxes.shown.empty());
}

}  // namespace
}  // namespace talvern::setbench
