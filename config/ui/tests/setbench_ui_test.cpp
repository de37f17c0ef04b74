// The tool driven as an engineer drives it, without a display: menus, panels, the Apply buttons,
// and the message boxes answered by a recorder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QProcess>
#include <QTest>
#include <cstdlib>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "config/store/comm_device_writer.h"
#include "config/store/edit_pending.h"
#include "config/store/meas_device_writer.h"
#include "config/store/setbench_texts.h"
#include "config/store/tests/recording_boxes.h"
#include "config/ui/help_router.h"
#include "config/ui/main_frame.h"
#include "config/ui/meas_device_panel.h"
#include "config/ui/qt_device_tree.h"
#include "config/ui/setbench_app.h"
#include "config/ui/tests/form_input.h"
#include "kits/devices/devices.h"
#include "platform/registry/registry.h"
#include "server/config/config_tree.h"
#include "testing/qt_app.h"
#include "testing/qt_events.h"
#include "testing/registry_dump.h"
#include "testing/test_environment.h"

namespace talvern::setbench {
namespace {

using form_input::Choose;
using form_input::Type;

using talvern::testing::DumpPath;

// A fresh main window for each test, driven only through its menu actions, tree and panel widgets,
// with every message box recorded by boxes rather than shown. SetUp builds the frame on the
// recorder and runs the view's initial update before showing it. It then keeps the view's two
// panels in comm and meas. The helpers below repeat the steps an engineer takes in those panels.
class Engineer : public ::testing::Test {
 protected:
  void SetUp() override {
    talvern::testing::QtApp();
    // Called with 0 before the frame is built, so the new frame is constructed after the call.
    EditPendingFlag(0);
    frame = std::make_unique<CMainFrame>(&boxes);
    // Runs before show, so any box the initial update raises is recorded in boxes; the first test
    // finds the first-use notice there.
    frame->View()->OnInitialUpdate();
    frame->show();
    // These pointers belong to the view of this frame; a test that rebuilds the frame must read
    // them again, as the item-set test does for meas.
    comm = frame->View()->commDevice;
    meas = frame->View()->measDevice;
  }
  void TearDown() override {
    // Answers queued by a test but not used are dropped before hiding and destroying the frame, so
    // no box shown then receives an answer meant for the test.
    boxes.answers.clear();
    frame->hide();
    frame.reset();
  }

  // Fires the same QAction a menu or toolbar click would, so the frame's command handling runs
  // unchanged.
  void Trigger(int command) { frame->Action(command)->trigger(); }

  // Selects the kind and types the address only when one is given; "PC CommPort" passes an empty
  // address and a port number instead.
  void AddCommDevice(const QString& kind, const QString& address, int comPort = 0) {
    Trigger(kCmdAddCommDevice);
    Choose(comm->kindList, kind);
    if (!address.isEmpty()) Type(comm->addressBox->lineEdit(), address);
    // Steps the spin box up from its current value to comPort; if it shows 1 and comPort is 3, it
    // steps twice. With the default 0, or any value at or below the current one, the box is left
    // alone.
    for (int i = comm->upDown->value(); i < comPort; ++i) comm->upDown->stepUp();
    QTest::mouseClick(comm->apply, Qt::LeftButton);
  }
  // QTreeWidget::findItems without Qt::MatchRecursive searches only top-level items, so this finds
  // a communications device by name and fails when the name is missing or appears twice.
  void SelectRoot(const QString& name) {
    const auto found = frame->TreeWidget()->findItems(name, Qt::MatchExactly);
    ASSERT_EQ(found.size(), 1);
    frame->TreeWidget()->setCurrentItem(found.front());
  }
  // Sets the model, standard, address and item set directly on the widgets; the test of devices
  // stored elsewhere uses the list popups and arrow keys instead.
  void AddMeasDevice(const QString& model, const QString& commStd, int address,
                     const QString& set = "Readings Only") {
    Trigger(kCmdAddMeasDevice);
    // An ASSERT here ends only this helper, not the calling test.
    ASSERT_TRUE(meas->isVisible());
    Choose(meas->modelList, model);
    Choose(meas->commStd, commStd);
    meas->upDown->setValue(address);
    Choose(meas->tagSetList, set);
    QTest::mouseClick(meas->apply, Qt::LeftButton);
  }
  // Lists the tree depth-first, one line per item, indented two spaces per level, e.g. "COM3\n
  // KTCP01\n    Reading\n"; std::function lets the lambda call itself.
  std::string Outline() const {
    std::string out;
    QTreeWidget* tree = frame->TreeWidget();
    std::function<void(QTreeWidgetItem*, int)> walk = [&](QTreeWidgetItem* item, int level) {
      out += std::string(level * 2, ' ') + item->text(0).toStdString() + "\n";
      for (int i = 0; i < item->childCount(); ++i) walk(item->child(i), level + 1);
    };
    for (int i = 0; i < tree->topLevelItemCount(); ++i) walk(tree->topLevelItem(i), 0);
    return out;
  }

  // Declared before frame, which is built with its address, so it outlives the frame even without
  // TearDown's explicit reset.
  setbench::testing::RecordingBoxes boxes;
  std::unique_ptr<CMainFrame> frame;
  CCommDeviceDlg* comm = nullptr;
  CMeasDeviceDlg* meas = nullptr;
};

// Held as std::string so key paths below can be built with +.
const std::string kCommDevices = tree::kCommDevicesKey;

TEST_F(Engineer, builds_device_server_with_meter_and_serial_port_with_two_controllers) {
  // The only box so far is the first-use notice raised in SetUp; it is cleared so later checks see
  // only boxes from the additions.
  EXPECT_EQ(boxes.Texts(), std::vector<std::string>{text::kFirstUse});
  boxes.shown.clear();

  // The address becomes the key name with dots turned to underscores, as the caption and outline
  // below show.
  AddCommDevice("Serlink (XNS-2)", "10.0.0.5");
  EXPECT_EQ(boxes.Texts(), std::vector<std::string>{text::kXnsNotice});
  EXPECT_EQ(comm->Caption().toStdString(), "Communications Device: 10_0_0_5");
  EXPECT_FALSE(comm->modified);
  AddMeasDevice("KPMD Digital Panel Meter", "RS232", 0);

  // No address: the key comes from the port, COM3.
  AddCommDevice("PC CommPort", "", 3);
  AddMeasDevice("KTCP Temperature Controller", "RS485", 1);
  AddMeasDevice("KTCP Temperature Controller", "RS485", 2, "Set Points");
  // Still only the XNS notice: the serial port and its three devices raised no box.
  EXPECT_EQ(boxes.Texts(), std::vector<std::string>{text::kXnsNotice});

  // The RS-232 meter's key is its bare short name, while the RS-485 controllers take their
  // two-digit unit address, KTCP01 and KTCP02; the item set decides the children, Set Points
  // giving SetPoint1 and SetPoint2.
  EXPECT_EQ(Outline(),
            "10_0_0_5\n  KPMD\n    Reading\n    Peak\n    Valley\n"
            "COM3\n  KTCP01\n    Reading\n    Peak\n    Valley\n  KTCP02\n    SetPoint1\n    SetPoint2\n");
  // Each value line reads name, type number and [data]; key classes are in parentheses. The unit
  // address appears in the RS-485 tag strings (*01X01) and not in the RS-232 meter's (*X01).
  EXPECT_EQ(DumpPath("Software\\Talvern Electronics"),
            "KyrelOPC (OPCEntry)\n"
            "  CommDevices (OPCEntry)\n"
            "    10_0_0_5 (OPCCommDev)\n"
            "      CommDevice 4 [4]\n"
            "      Serial 1 [9600,o,7,1 RS485 fixed]\n"
            "      Device 1 [Serlink (XNS-2)]\n"
            "      Locator 1 [10.0.0.5]\n"
            "      ResponseWaitTime 4 [2500]\n"
            "      ReadInterval 4 [1000]\n"
            "      PortNumber 4 [2000]\n"
            "      ContinuousCount 4 [3]\n"
            "      KPMD (OPCDevices)\n"
            "        Comm 1 [9600,o,7,1]\n"
            "        TagSet 1 [Readings Only]\n"
            "        DeviceFamily 1 [KPMD]\n"
            "        Device 1 [KPMD Digital Panel Meter]\n"
            "        _tagReading 1 [*X01\\r~10~0]\n"
            "        _tagPeak 1 [*X01\\r~11~0~0~RW]\n"
            "        _tagValley 1 [*X01\\r~12~0~0~RW]\n"
            "        ContinuousCount 4 [3]\n"
            "        CommStd 1 [RS232]\n"
            "    COM3 (OPCCommDev)\n"
            "      CommDevice 4 [3]\n"
            "      Serial 1 [9600,o,7,1 RS485 variable]\n"
            "      Device 1 [PC CommPort]\n"
            "      Locator 1 [COM3]\n"
            "      ResponseWaitTime 4 [2500]\n"
            "      ReadInterval 4 [1000]\n"
            "      PortNumber 4 [3]\n"
            "      ContinuousCount 4 [5]\n"
            "      KTCP01 (OPCDevices)\n"
            "        Comm 1 [9600,o,7,1]\n"
            "        TagSet 1 [Readings Only]\n"
            "        DeviceFamily 1 [KTCP01]\n"
            "        Device 1 [KTCP Temperature Controller]\n"
            "        _tagReading 1 [*01X01\\r~10~1]\n"
            "        _tagPeak 1 [*01X01\\r~11~1~0~RW]\n"
            "        _tagValley 1 [*01X01\\r~12~1~0~RW]\n"
            "        ContinuousCount 4 [3]\n"
            "        CommStd 1 [RS485]\n"
            "      KTCP02 (OPCDevices)\n"
            "        Comm 1 [9600,o,7,1]\n"
            "        TagSet 1 [Set Points]\n"
            "        DeviceFamily 1 [KTCP02]\n"
            "        Device 1 [KTCP Temperature Controller]\n"
            "        _tagSetPoint1 1 [*02R01\\r~1~1~0~RW]\n"
            "        _tagSetPoint2 1 [*02R02\\r~1~1~0~RW]\n"
            "        ContinuousCount 4 [2]\n"
            "        CommStd 1 [RS485]\n");

  // What was written is what the tool reads back on its next start.
  const std::string before = Outline();
  // The new-document command reads the tree again from the store, so an unchanged outline shows
  // that what was written reads back the same.
  Trigger(kCmdNew);
  EXPECT_EQ(Outline(), before);
  // One record for each communications device in the outline.
  EXPECT_EQ(frame->Records().size(), 2u);
  EXPECT_EQ(frame->Records().back().items.size(), 5u);

  // Closing after devices were written shows the restart notice as the last box.
  frame->close();
  EXPECT_EQ(boxes.Texts().back(), text::kRestartNotice);
}

// Each refusal shows exactly one box, writes nothing and leaves the panel open with its new,
// modified values.
TEST_F(Engineer, refuses_duplicates_and_bad_addresses_and_keeps_the_edit) {
  AddCommDevice("PC CommPort", "", 3);
  boxes.shown.clear();
  // The same kind on the same port is refused with one box and adds no second root.
  AddCommDevice("PC CommPort", "", 3);
  EXPECT_EQ(boxes.Texts(), std::vector<std::string>{text::kDuplicate});
  EXPECT_EQ(frame->TreeWidget()->topLevelItemCount(), 1);

  // A refused device stays in the panel for correction; each Apply reports once.
  Trigger(kCmdAddCommDevice);
  // One panel is reused for every row below, which is why the refused values are typed over each
  // other.
  Choose(comm->kindList, "Serlink (XNS-W)");
  // Rows: no address; an octet above 255; two names refused as key names, one too long and one
  // holding a backslash; and a valid address with port 60000.
  const std::tuple<const char*, const char*, const char*> refused[] = {
      {"", "2000", text::kNoAddress},
      {"10.0.300.1", "2000", text::kBadOctet},
      {"a-very-long-device-server-name", "2000", text::kBadKeyName},
      {"lab\\server", "2000", text::kBadKeyName},
      {"10.0.0.9", "60000", text::kBadPort},
  };
  for (const auto& [address, port, message] : refused) {
    boxes.shown.clear();
    Type(comm->portEdit, port);
    Type(comm->addressBox->lineEdit(), address);
    QTest::mouseClick(comm->apply, Qt::LeftButton);
    EXPECT_EQ(boxes.Texts(), std::vector<std::string>{message}) << address;
    EXPECT_TRUE(comm->modified && comm->newDevice && comm->apply->isEnabled()) << address;
    EXPECT_TRUE(comm->addressBox->isEnabled()) << address;
  }
  // The last row's valid address was not written, since its port was refused.
  EXPECT_EQ(DumpPath(kCommDevices + "\\10_0_0_9"), "<missing>");
  EXPECT_EQ(frame->TreeWidget()->topLevelItemCount(), 1);

  // Corrected, it is stored.
  boxes.shown.clear();
  Type(comm->portEdit, "2000");
  QTest::mouseClick(comm->apply, Qt::LeftButton);
  // Once accepted, the XNS-W device raises the same notice as XNS-2.
  EXPECT_EQ(boxes.Texts(), std::vector<std::string>{text::kXnsNotice});
  EXPECT_NE(DumpPath(kCommDevices + "\\10_0_0_9").find("Locator 1 [10.0.0.9]"), std::string::npos);
  EXPECT_EQ(frame->TreeWidget()->topLevelItemCount(), 2);
}

TEST_F(Engineer, refuses_mixed_devices_and_used_addresses_once_without_writing) {
  AddCommDevice("PC CommPort", "", 3);
  AddMeasDevice("KTCP Temperature Controller", "RS485", 1);
  // The stored subtree before the refusals; every refused Apply must leave it byte for byte the
  // same.
  const std::string stored = DumpPath(kCommDevices);

  struct Case {
    const char* model;
    const char* commStd;
    int address;
    const char* set;
    const char* message;
  };
  // Rows: an RS-232 meter on a port that already holds an RS-485 controller; a different model at
  // the used address 1; and the stored model again at address 1 with a different item set.
  const Case refused[] = {
      {"KPMD Digital Panel Meter", "RS232", 0, "Readings Only", text::kMixedDevices},
      {"KPCR Process Controller", "RS485", 1, "Readings Only", text::kAddressInUse},
      // Adding the stored device again must not overwrite it.
      {"KTCP Temperature Controller", "RS485", 1, "Set Points", text::kAddressInUse},
  };
  for (const auto& c : refused) {
    boxes.shown.clear();
    // Each addition starts from the COM3 root, where the add-measurement command is enabled (see
    // the menu test).
    SelectRoot("COM3");
    AddMeasDevice(c.model, c.commStd, c.address, c.set);
    EXPECT_EQ(boxes.Texts(), std::vector<std::string>{c.message}) << c.model;
    EXPECT_EQ(DumpPath(kCommDevices), stored) << c.model;
  }

  // The device shown in the panel is rewritten over its own key without a refusal.
  boxes.shown.clear();
  // Selecting the stored KTCP01 loads it into the panel; Apply then rewrites its own key, which is
  // not counted as a used address.
  frame->TreeWidget()->setCurrentItem(frame->TreeWidget()->topLevelItem(0)->child(0));
  ASSERT_TRUE(meas->isVisible());
  Choose(meas->commStd, "RS485");
  ASSERT_TRUE(meas->modified);
  QTest::mouseClick(meas->apply, Qt::LeftButton);
  EXPECT_TRUE(boxes.shown.empty());
  // The rewritten tag keeps the unit address 01 it was stored with.
  EXPECT_NE(DumpPath(kCommDevices + "\\COM3\\KTCP01").find("_tagReading 1 [*01X01\\r~10~1]"), std::string::npos);

  // A second port holding one RS-232 meter, onto which a second RS-232 device is then added.
  AddCommDevice("Serlink (Port 1000)", "10.0.0.6");
  AddMeasDevice("KPMD Digital Panel Meter", "RS232", 0);
  const std::string withMeter = DumpPath(kCommDevices);
  boxes.shown.clear();
  SelectRoot("10_0_0_6");
  AddMeasDevice("KBP Barometric Pressure Indicator", "RS232", 0);
  // Refused with kNotAdded; the store and both subtrees in the outline stay as they were.
  EXPECT_EQ(boxes.Texts(), std::vector<std::string>{text::kNotAdded});
  EXPECT_EQ(DumpPath(kCommDevices), withMeter);
  EXPECT_EQ(Outline(), "COM3\n  KTCP01\n    Reading\n    Peak\n    Valley\n10_0_0_6\n  KPMD\n    Reading\n    Peak\n    Valley\n");
}

// Opens the box's list with a click on its arrow, walks to the entry with exactly this text with
// the arrow keys and takes it with Return.
void PickFromList(QComboBox* box, const QString& text) {
  // Fails if the exact text is not an entry of the box.
  const int row = box->findText(text, Qt::MatchExactly);
  ASSERT_GE(row, 0) << text.toStdString();
  // Clicks 6 pixels inside the right edge at half height, on the drop-down arrow, to open the
  // popup.
  QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(box->width() - 6, box->height() / 2));
  QAbstractItemView* list = box->view();
  // The popup opens through the event loop, so events are run until it is visible.
  ASSERT_TRUE(talvern::testing::RunEventsUntil([list] { return list->isVisible(); }));
  // One arrow key per row from the popup's current row toward the target; from row 0 to row 2 that
  // is two Down presses, and none when it is already there.
  for (int at = list->currentIndex().row(); at != row; at += at < row ? 1 : -1)
    QTest::keyClick(list, at < row ? Qt::Key_Down : Qt::Key_Up);
  QTest::keyClick(list, Qt::Key_Return);
  // Waits for the popup to close before checking that Return took the entry.
  ASSERT_TRUE(talvern::testing::RunEventsUntil([list] { return !list->isVisible(); }));
  ASSERT_EQ(box->currentText().toStdString(), text.toStdString());
}

TEST_F(Engineer, add_refuses_a_device_stored_already_that_the_tree_does_not_show) {
  AddCommDevice("Term Serv (TCP)", "10.0.0.5");
  // What another window, or the server's automation object, stored after this window read the
  // store: a controller with its set points, and a user-defined device with its own item.
  const std::string device = kCommDevices + "\\10_0_0_5\\";
  // Writes a device key and its string values straight into the store under the device server,
  // bypassing the window, so the loaded tree does not show it; an ASSERT here leaves only the
  // lambda.
  auto store = [&](const std::string& key, std::initializer_list<std::pair<const char*, const char*>> values) {
    platform::ScopedKey k;
    ASSERT_EQ(platform::RegCreateKeyEx(platform::HKEY_LOCAL_MACHINE, device + key, tree::kClassDevice,
                                       platform::KEY_ALL_ACCESS, k.out(), nullptr),
              0);
    for (const auto& [name, data] : values) ASSERT_EQ(platform::RegSetString(k.get(), name, data, false), 0);
  };
  store("KPCR07", {{"TagSet", "Set Points"}, {"DeviceFamily", "KPCR07"}, {"Device", "KPCR Process Controller"},
                   {"_tagSetPoint1", "*07R01\\r~1~12~0~RW"}, {"_tagSetPoint2", "*07R02\\r~1~12~0~RW"},
                   {"CommStd", "RS485"}});
  store("User", {{"DeviceFamily", "User"}, {"Device", "User Defined"}, {"_tagStored", "*X01\\r~10~0~0~R~"},
                 {"CommStd", "RS485"}});
  const std::string stored = DumpPath(kCommDevices);
  // The window still shows the server alone, without the two keys just stored.
  ASSERT_EQ(Outline(), "10_0_0_5\n");

  struct Case {
    const char* model;
    int address;
    const char* set;
    const char* key;
  };
  // The key each addition would make: KPCR at address 7 gives KPCR07, the stored key, though with
  // a different item set; User Defined at address 0 gives User.
  const Case cases[] = {
      {"KPCR Process Controller", 7, "Readings Only", "KPCR07"},
      {"User Defined", 0, "Custom Item", "User"},
  };
  for (const Case& c : cases) {
    SelectRoot("10_0_0_5");
    Trigger(kCmdAddMeasDevice);
    ASSERT_TRUE(meas->isVisible());
    boxes.shown.clear();
    // Chosen through the popups and the keyboard, as an engineer would, rather than by setting the
    // widgets.
    PickFromList(meas->modelList, c.model);
    PickFromList(meas->commStd, "RS485");
    meas->upDown->setFocus();
    // Only one of the two loops presses any key; from 1 to 7, Up is pressed six times.
    for (int i = meas->upDown->value(); i > c.address; --i) QTest::keyClick(meas->upDown, Qt::Key_Down);
    for (int i = meas->upDown->value(); i < c.address; ++i) QTest::keyClick(meas->upDown, Qt::Key_Up);
    // The unit-address field shows the spin box's value as text, checked before Apply.
    ASSERT_EQ(meas->unitAddress->text().toInt(), c.address);
    PickFromList(meas->tagSetList, c.set);
    QTest::mouseClick(meas->apply, Qt::LeftButton);
    // The refusal names the key and its server and says nothing was written.
    EXPECT_EQ(boxes.Texts(), std::vector<std::string>{"The measurement device " + std::string(c.key) +
                                                      " is stored already under 10_0_0_5, though this window "
                                                      "does not show it; nothing was written. Press Ctrl+N to "
                                                      "read the configuration again."})
        << c.key;
    EXPECT_EQ(DumpPath(kCommDevices), stored) << c.key;
    EXPECT_EQ(Outline(), "10_0_0_5\n") << c.key;
  }
}

// A stored device shows the item set it was stored with, for every model and item set, in the window
// that added it and after a restart: choosing the stored model used to refill the item sets and
// select the last one.
TEST_F(Engineer, a_stored_device_shows_its_own_item_set) {
  AddCommDevice("PC CommPort", "", 3);
  // As the engineer adds it: the model, then "Set Points Only", Apply; then shown from the tree.
  AddMeasDevice("KPMD Digital Panel Meter", "RS232", 0, "Set Points Only");
  SelectRoot("COM3");
  // The first child of COM3 is the meter just added.
  frame->TreeWidget()->setCurrentItem(frame->TreeWidget()->topLevelItem(0)->child(0));
  ASSERT_TRUE(meas->isVisible());
  EXPECT_EQ(meas->tagSetList->currentText().toStdString(), "Set Points Only");
  EXPECT_EQ(meas->modelList->currentText().toStdString(), "KPMD Digital Panel Meter");

  // Every model with each of its item sets, stored by the writer the panel uses, then shown in a
  // window started afresh.
  struct Stored {
    std::string model;
    std::string set;
    std::string key;
    QStringList sets;  // the model's, in the list's order
  };
  std::vector<Stored> stored;
  // Writes in the loop below go through the same writer functions the panel uses, with this tree
  // and frame state passed to them.
  MemoryDeviceTree scratch;
  WriterFrameState state;
  int port = 10;
  // DeviceFamilyLong yields an empty model once the index passes the last family, which ends the
  // loop.
  for (int family = 0;; ++family) {
    std::string model;
    devices::DeviceFamilyLong(model, family);
    if (model.empty()) break;
    devices::CDevices record;
    ASSERT_GE(devices::DeviceFind(record, model), 0) << model;
    QStringList sets;
    // Collects the model's item sets until an empty one is returned.
    for (int index = 0;; ++index) {
      std::string set;
      devices::DeviceTagSet(record, set, index);
      if (set.empty()) break;
      sets << QString::fromStdString(set);
    }
    // Sorted case-insensitively, the order the panel's list is expected to show.
    sets.sort(Qt::CaseInsensitive);
    for (int index = 0;; ++index) {
      std::string set;
      devices::DeviceTagSet(record, set, index);
      if (set.empty()) break;
      // A serial port each, so that no two devices meet on one line.
      CommDeviceWrite write;
      // ++port starts the ports at COM11, one per model and item set.
      write.fields = {"PC CommPort", "", std::to_string(++port), "", 1000, 2500};
      ASSERT_TRUE(WriteCommDeviceKey(write, state, scratch, boxes).written);
      const std::string comName = "COM" + std::to_string(port);
      // On RS-232 the key is the bare short name, whose last letters are no unit address.
      const MeasDeviceInput input{comName, ModelShortName(model), "00", "RS232", model, set, {}};
      const MeasDeviceResult result = AddMeasurementDevice(input, state, scratch, boxes);
      ASSERT_TRUE(result.written) << model << " / " << set;
      // Kept as a path of tree names, e.g. COM11\\<key>, for the lookup after the restart.
      stored.push_back({model, set, comName + "\\" + result.keyName, sets});
    }
  }
  // More than twenty combinations, so an early empty model or item set cannot pass the test with
  // little checked.
  ASSERT_GT(stored.size(), 20u);
  // The old frame is destroyed before the new one is built, which then reads everything from the
  // store; meas must be taken from the new view.
  frame.reset();
  frame = std::make_unique<CMainFrame>(&boxes);
  frame->View()->OnInitialUpdate();
  frame->show();
  meas = frame->View()->measDevice;
  for (const Stored& s : stored) {
    SCOPED_TRACE(s.key);
    // Finds the node by walking the tree through the path's parts split on backslashes.
    QTreeWidgetItem* node = QtDeviceTree(frame->TreeWidget()).ItemAt(QString::fromStdString(s.key).split('\\'));
    ASSERT_NE(node, nullptr);
    frame->TreeWidget()->setCurrentItem(node);
    ASSERT_TRUE(meas->isVisible());
    EXPECT_EQ(meas->tagSetList->currentText().toStdString(), s.set);
    EXPECT_EQ(meas->modelList->currentText().toStdString(), s.model);
    QStringList shown;
    for (int i = 0; i < meas->tagSetList->count(); ++i) shown << meas->tagSetList->itemText(i);
    EXPECT_EQ(shown, s.sets);
  }
}

TEST_F(Engineer, edited_panel_asks_before_another_node_is_shown) {
  AddCommDevice("PC CommPort", "", 3);
  AddMeasDevice("KTCP Temperature Controller", "RS485", 1);
  SelectRoot("COM3");
  ASSERT_TRUE(comm->isVisible());
  // A disabled button ignores click(), so it is enabled first; the click then marks the panel
  // modified.
  comm->rs232->setEnabled(true);
  comm->rs232->click();
  ASSERT_TRUE(comm->modified);

  QTreeWidgetItem* item = frame->TreeWidget()->topLevelItem(0)->child(0)->child(0);
  boxes.shown.clear();
  // Cancel keeps the panel and its edit, and the selection change asks exactly once.
  boxes.answers = {MsgAnswer::Cancel};
  frame->TreeWidget()->setCurrentItem(item);
  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_EQ(boxes.shown[0].text, text::kValuesEdited);
  EXPECT_EQ(boxes.shown[0].caption, text::kCaptionCommDevice);
  EXPECT_EQ(boxes.shown[0].buttons, MsgButtons::YesNoCancel);
  EXPECT_TRUE(comm->isVisible());
  EXPECT_TRUE(comm->modified);

  boxes.answers = {MsgAnswer::No};
  // The one queued No discards the edit at the first change; moving back to the item asks no more.
  frame->TreeWidget()->setCurrentItem(item->parent());
  frame->TreeWidget()->setCurrentItem(item);
  EXPECT_FALSE(comm->modified);
  EXPECT_TRUE(frame->View()->tagList->isVisible());
  EXPECT_FALSE(comm->isVisible());
  // The discarded edit was never written: the store still says RS485.
  EXPECT_NE(DumpPath(kCommDevices + "\\COM3").find("RS485 variable"), std::string::npos);

  // Closing with unsaved values and answering No keeps the tool open without the restart notice.
  meas->MarkModified();
  boxes.shown.clear();
  boxes.answers = {MsgAnswer::No};
  // With unsaved values, No to the close warning keeps the window open and shows no restart
  // notice.
  EXPECT_FALSE(frame->close());
  EXPECT_EQ(boxes.Texts(), std::vector<std::string>{text::kCloseUnsaved});
  EXPECT_EQ(boxes.shown[0].caption, text::kCaptionCloseWarning);
}

TEST_F(Engineer, clicking_the_selected_node_shows_it_again_asking_once) {
  AddCommDevice("Serlink (Port 1000)", "10.0.0.6");
  AddCommDevice("PC CommPort", "", 3);
  QTreeWidget* tree = frame->TreeWidget();
  // Clicks at the centre of the item's rectangle in the viewport, the way a mouse would select it.
  auto click = [tree](const QString& name) {
    QTreeWidgetItem* item = tree->findItems(name, Qt::MatchExactly).value(0);
    ASSERT_NE(item, nullptr);
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualItemRect(item).center());
  };
  // The port added last is the current node.
  ASSERT_EQ(tree->currentItem()->text(0), "COM3");

  // Changing one's mind about a new device: a click on the shown node brings it back.
  Trigger(kCmdAddCommDevice);
  boxes.shown.clear();
  // No abandons the new device and shows the stored COM3 again, clearing the new and modified
  // flags.
  boxes.answers = {MsgAnswer::No};
  click("COM3");
  EXPECT_EQ(boxes.Texts(), std::vector<std::string>{text::kValuesEdited});
  EXPECT_FALSE(comm->modified || comm->newDevice);
  EXPECT_EQ(comm->Caption().toStdString(), "Communications Device: COM3");

  // A click that changes the selection asks once, also when it is cancelled.
  comm->rs232->setEnabled(true);
  comm->rs232->click();
  boxes.shown.clear();
  // Two Cancels are queued, yet only one box may appear; a second prompt would consume the second
  // answer.
  boxes.answers = {MsgAnswer::Cancel, MsgAnswer::Cancel};
  click("10_0_0_6");
  EXPECT_EQ(boxes.Texts(), std::vector<std::string>{text::kValuesEdited});
  EXPECT_TRUE(comm->modified);
}

TEST_F(Engineer, failed_save_of_a_stored_device_keeps_the_edit) {
  AddCommDevice("PC CommPort", "", 3);
  SelectRoot("COM3");
  comm->rs232->setEnabled(true);
  comm->rs232->click();
  ASSERT_TRUE(comm->modified);

  const char* hive = std::getenv("TALVERN_MACHINE_HIVE");
  ASSERT_NE(hive, nullptr);
  // A read-only hive makes the store write on Apply fail.
  ASSERT_EQ(::chmod(hive, 0444), 0);
  boxes.shown.clear();
  QTest::mouseClick(comm->apply, Qt::LeftButton);
  ::chmod(hive, 0644);
  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_EQ(boxes.shown[0].caption, text::kRegError);
  EXPECT_TRUE(comm->modified);
  // The failed save left the store unchanged and kept the panel modified.
  EXPECT_NE(DumpPath(kCommDevices + "\\COM3").find("RS485 variable"), std::string::npos);

  // Saved again once the store can be written.
  boxes.shown.clear();
  // Retrying the save now writes RS232 and clears the modified flag without any box.
  frame->OnSaveDevice();
  EXPECT_TRUE(boxes.shown.empty());
  EXPECT_FALSE(comm->modified);
  EXPECT_NE(DumpPath(kCommDevices + "\\COM3").find("RS232 variable"), std::string::npos);
}

TEST_F(Engineer, menu_rules_follow_the_selected_node) {
  // With no communications device, a measurement device cannot be added.
  EXPECT_FALSE(frame->UpdateAddMeasurementDevice());
  AddCommDevice("PC CommPort", "", 3);
  SelectRoot("COM3");
  EXPECT_TRUE(frame->UpdateAddMeasurementDevice());
  EXPECT_TRUE(frame->UpdateFeatures());
  // On a port node, Features is enabled and Add Custom Item is not; on a device node both flip.
  EXPECT_FALSE(frame->UpdateAddCustomItem());
  AddMeasDevice("KTCP Temperature Controller", "RS485", 10);
  SelectRoot("COM3");
  EXPECT_TRUE(frame->UpdateAddMeasurementDevice());  // the first device ends in 10
  frame->TreeWidget()->setCurrentItem(frame->TreeWidget()->topLevelItem(0)->child(0));
  EXPECT_FALSE(frame->UpdateAddMeasurementDevice());
  EXPECT_FALSE(frame->UpdateFeatures());
  EXPECT_TRUE(frame->UpdateAddCustomItem());

  EXPECT_TRUE(frame->TreeBar()->isVisible());
  // The command toggles the tree bar, and its action's checked state follows the bar's visibility.
  Trigger(kCmdViewTagList);
  EXPECT_FALSE(frame->TreeBar()->isVisible());
  EXPECT_FALSE(frame->Action(kCmdViewTagList)->isChecked());
  Trigger(kCmdViewTagList);
  EXPECT_TRUE(frame->TreeBar()->isVisible());
  EXPECT_TRUE(frame->Action(kCmdViewTagList)->isChecked());
}

TEST_F(Engineer, help_goes_to_the_shipped_pages) {
  std::vector<QUrl> opened;
  // Records each URL instead of opening it and reports success at once.
  AppHelp().opener = [&](const QUrl& url, const std::function<void(bool)>& ended) {
    opened.push_back(url);
    ended(true);
  };
  Trigger(kCmdHelpTopics);
  AppHelp().WinHelp(kCmdSave, 1);
  AppHelp().WinHelp(kCmdAddCommDevice, 1);
  AppHelp().WinHelp(kCmdSave, 3);  // only the context command does anything
  AppHelp().ShowContext(HelpContextForControl(1));
  // Cleared so no later test reaches this test's vector through the shared help router.
  AppHelp().opener = nullptr;
  ASSERT_EQ(opened.size(), 4u);
  // Topics and Save help open their pages; the add-device command opens the index; control 1 opens
  // the terminal-server page.
  const char* pages[] = {"index.html", "save.html", "index.html", "terminal_server.html"};
  for (std::size_t i = 0; i < opened.size(); ++i) {
    EXPECT_EQ(opened[i].fileName().toStdString(), pages[i]);
    // Each page must be present in the shipped help folder.
    EXPECT_TRUE(QFileInfo::exists(opened[i].toLocalFile())) << opened[i].toString().toStdString();
  }
  // Control -1 maps to context 30000; control 1005 has none, 0.
  EXPECT_EQ(HelpContextForControl(-1), 30000);
  EXPECT_EQ(HelpContextForControl(1005), 0);
}

// Runs the built program as its own process on the offscreen platform with an absolute path to a
// missing document; it must end normally with exit code 1.
TEST(SetbenchCommandLine, a_named_document_must_exist_also_with_an_absolute_path) {
  const std::string missing = ::talvern::testing::TestDir() + "/missing.tpc";
  QProcess run;
  run.setProcessChannelMode(QProcess::ForwardedChannels);
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert("QT_QPA_PLATFORM", "offscreen");
  run.setProcessEnvironment(environment);
  run.start(QString::fromStdString(::talvern::testing::ProgramPath("Setbench")), {QString::fromStdString(missing)});
  // At most 60 seconds; on a timeout the process is killed and reaped before the test fails, so
  // none is left running.
  const bool finished = run.waitForFinished(60000);
  if (!finished) {
    run.kill();
    run.waitForFinished();
  }
  ASSERT_TRUE(finished);
  EXPECT_EQ(run.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(run.exitCode(), 1);

  // A plain path or one after /p is the document; /Automation and the embedding and unregister
  // switches give none; after /pt only the document is returned, not the printer, driver and port
  // that follow it.
  const std::pair<QStringList, QString> cases[] = {
      {{"Setbench"}, ""},
      {{"Setbench", "/home/u/a.tpc"}, "/home/u/a.tpc"},
      {{"Setbench", "/Automation"}, ""},
      {{"Setbench", "/dde", "-Embedding", "/UNREGSERVER", "/Unregister"}, ""},
      {{"Setbench", "/p", "/home/u/a.tpc"}, "/home/u/a.tpc"},
      // Printing to a printer names it, its driver and its port after the document.
      {{"Setbench", "/pt", "a.tpc", "Printer", "Driver", "Port"}, "a.tpc"},
  };
  for (const auto& [arguments, document] : cases)
    EXPECT_EQ(DocumentArgument(arguments), document) << arguments.join(' ').toStdString();
}

}  // namespace
}  // namespace talvern::setbench
