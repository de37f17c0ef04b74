// The tool driven on a shown, active window with real input: mouse presses on the nodes' rectangles
// and expand arrows, keys, menus opened and hovered by the mouse, the focus moving as it really does.
// The store: COM3 (PC CommPort) with the "User Defined" device User holding the item Stored; COM3 is
// expanded and User clicked before each test.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QDialogButtonBox>
#include <QMenuBar>
#include <QListWidget>
#include <QTest>
#include <QTimer>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "config/store/comm_device_writer.h"
#include "config/store/custom_item_writer.h"
#include "config/store/device_gone.h"
#include "config/store/edit_pending.h"
#include "config/store/meas_device_writer.h"
#include "config/store/setbench_texts.h"
#include "config/store/tests/recording_boxes.h"
#include "config/ui/advanced_props_dialog.h"
#include "config/ui/comm_settings_dialog.h"
#include "config/ui/main_frame.h"
#include "config/ui/qt_device_tree.h"
#include "config/ui/tests/form_input.h"
#include "server/config/config_tree.h"
#include "testing/qt_app.h"
#include "testing/qt_events.h"
#include "testing/registry_dump.h"

namespace talvern::setbench {
namespace {

using talvern::testing::DumpPath;
using talvern::testing::RunEventsUntil;

const std::string kCommDevices = tree::kCommDevicesKey;
const std::string kCom3Key = kCommDevices + "\\COM3";
const std::string kUserKey = kCom3Key + "\\User";

// Answers for the engineer and notes each message shown while a menu was open: a modal box run while
// a menu pops up ends the program.
class MenuAwareBoxes : public setbench::testing::RecordingBoxes {
 public:
  MsgAnswer Show(const std::string& text, const std::string& caption, MsgButtons buttons, MsgIcon icon) override {
    if (QApplication::activePopupWidget()) shownInMenu.push_back(text);
    return RecordingBoxes::Show(text, caption, buttons, icon);
  }
  std::vector<std::string> shownInMenu;
};

// What the tool itself stores for the device: the serial port, "User Defined" on RS-232, one item.
void StoreUserDevice() {
  platform::RegDeleteTree(platform::HKEY_LOCAL_MACHINE, tree::kCommDevicesKey);
  MemoryDeviceTree scratch;
  WriterFrameState state;
  setbench::testing::RecordingBoxes quiet;
  CommDeviceWrite port;
  port.fields = {"PC CommPort", "", "3", "", 1000, 2500};
  ASSERT_TRUE(WriteCommDeviceKey(port, state, scratch, quiet).written);
  const MeasDeviceInput user{"COM3", "User", "00", "RS232", "User Defined", "Custom Item", {}};
  ASSERT_TRUE(AddMeasurementDevice(user, state, scratch, quiet).written);
  ASSERT_EQ(WriteCustomItem(scratch, quiet, "COM3", "User", "Stored", "*X01&1A2,5~61~22~0~R"), 0);
  ASSERT_NE(DumpPath(kUserKey).find("_tagStored"), std::string::npos) << DumpPath(kUserKey);
}

// One Setbench window on the store.
struct Window {
  explicit Window(MessageBoxes* boxes) : frame(std::make_unique<CMainFrame>(boxes)) {
    frame->View()->OnInitialUpdate();
    frame->show();
    tree = frame->TreeWidget();
    custom = frame->View()->customItem;
  }
  ~Window() {
    for (bool* flag : {&frame->View()->commDevice->modified, &frame->View()->measDevice->modified, &custom->modified})
      *flag = false;
    frame->hide();
  }
  void Activate() {
    frame->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(frame.get(), 60000));  // generous: a loaded machine is slow
  }

  QTreeWidgetItem* Node(const QString& path) const { return QtDeviceTree(tree).ItemAt(path.split('\\')); }
  // Lets the tree finish what the input started (it settles a click once the button is up).
  static void Settle() {
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
  }
  void Click(const QString& path, Qt::KeyboardModifiers modifiers = {}) {
    QTreeWidgetItem* node = Node(path);
    ASSERT_NE(node, nullptr) << path.toStdString();
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, modifiers, tree->visualItemRect(node).center());
    Settle();
  }
  void ClickArrow(const QString& path) {
    const QRect row = tree->visualItemRect(Node(path));
    const QPoint arrow(row.left() - tree->indentation() / 2, row.center().y());
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, arrow);
    Settle();
  }
  void Key(int key, Qt::KeyboardModifiers modifiers = {}) {
    QTest::keyClick(tree, static_cast<Qt::Key>(key), modifiers);
    Settle();
  }

  QMenu* Menu(QMenu* in, const QString& text) const {
    for (QAction* action : in ? in->actions() : frame->menuBar()->actions())
      if (action->text() == text) return action->menu();
    return nullptr;
  }
  QMenu* DeviceMenu() const { return Menu(nullptr, "&Device"); }
  QMenu* AddMenu() const { return Menu(DeviceMenu(), "&Add"); }
  // Device opened by a click on the menu bar, Add by the mouse resting on it.
  void OpenAddMenu() {
    QMenuBar* bar = frame->menuBar();
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(DeviceMenu()->menuAction()).center());
    ASSERT_TRUE(RunEventsUntil([&] { return DeviceMenu()->isVisible(); }));
    // The mouse comes to rest on Add along its row, as a hand moves it.
    const QRect add = DeviceMenu()->actionGeometry(AddMenu()->menuAction());
    for (int x = add.left() + 2; x <= add.center().x(); x += 4)
      QTest::mouseMove(DeviceMenu(), QPoint(x, add.center().y()));
  }
  void ChooseFromMenu(QMenu* menu, int command) {
    ASSERT_TRUE(RunEventsUntil([&] { return menu->isVisible(); }));
    QAction* action = frame->Action(command);
    ASSERT_TRUE(action->isEnabled()) << command;
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(action).center());
    Settle();
  }
  void ChooseAdd(int command) {
    OpenAddMenu();
    ChooseFromMenu(AddMenu(), command);
  }
  void ChooseDelete() {
    QMenuBar* bar = frame->menuBar();
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(DeviceMenu()->menuAction()).center());
    ChooseFromMenu(DeviceMenu(), kCmdDelete);
  }
  // View > Features with the mouse.
  void ChooseFeatures() {
    QMenuBar* bar = frame->menuBar();
    QMenu* view = Menu(nullptr, "&View");
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(view->menuAction()).center());
    ChooseFromMenu(view, kCmdFeatures);
  }
  void CloseMenus() {
    for (QMenu* menu : {AddMenu(), DeviceMenu()}) menu->close();
    Settle();
  }
  // Add > Custom Item on the node clicked, the name typed over its field.
  void StartCustomItem(const QString& name) {
    ChooseAdd(kCmdAddCustomItem);
    ASSERT_TRUE(custom->isVisible());
    QTest::mouseClick(custom->itemName, Qt::LeftButton);
    QTest::keyClick(custom->itemName, Qt::Key_A, Qt::ControlModifier);  // the last item's name goes
    QTest::keyClicks(custom->itemName, name);
    ASSERT_TRUE(custom->modified);
  }

  std::unique_ptr<CMainFrame> frame;
  QTreeWidget* tree = nullptr;
  CCustomItemDlg* custom = nullptr;
};

// A fresh store and an active window on it for each case; Begin() starts them again.
class WindowOnStore : public ::testing::Test {
 protected:
  void SetUp() override {
    talvern::testing::QtApp();
    Begin();
  }
  void Begin() {
    window.reset();
    boxes.answers.clear();
    EditPendingFlag(0);
    Store();
    window = std::make_unique<Window>(&boxes);
    window->Activate();
    Prepare();
    boxes.shown.clear();
  }
  void TearDown() override {
    boxes.answers.clear();
    window.reset();
  }
  virtual void Store() = 0;
  virtual void Prepare() = 0;  // what the window shows before each case

  CCommDeviceDlg* comm() const { return window->frame->View()->commDevice; }
  CMeasDeviceDlg* meas() const { return window->frame->View()->measDevice; }
  CCustomItemDlg* custom() const { return window->custom; }
  QTreeWidget* tree() const { return window->tree; }

  MenuAwareBoxes boxes;
  std::unique_ptr<Window> window;
};

class RealInput : public WindowOnStore {
 protected:
  void Store() override { StoreUserDevice(); }
  // COM3 expanded and User clicked.
  void Prepare() override {
    window->ClickArrow("COM3");
    window->Click("COM3\\User");
    ASSERT_TRUE(meas()->isVisible());
  }
  // The current node, highlighted alone and not hidden by a collapsed node above it.
  void ExpectHighlightedCurrent(const QString& path) const {
    QTreeWidgetItem* node = window->Node(path);
    ASSERT_NE(node, nullptr) << path.toStdString();
    EXPECT_EQ(tree()->currentItem(), node);
    EXPECT_EQ(tree()->selectedItems(), QList<QTreeWidgetItem*>{node});
    for (QTreeWidgetItem* up = node->parent(); up; up = up->parent()) EXPECT_TRUE(up->isExpanded());
  }
};

// Opening Device > Add with an unsaved custom item asks before the submenu shows, with the menus
// closed, and the submenu then shows with the states the answer left.
TEST_F(RealInput, add_menu_asks_about_unsaved_values_with_the_menus_closed) {
  const struct {
    MsgAnswer answer;
    const char* item;
    bool stored;
    bool stillModified;
  } answers[] = {
      {MsgAnswer::Yes, "Kept", true, false},
      {MsgAnswer::No, "Dropped", false, false},
      {MsgAnswer::Cancel, "Waiting", false, true},
  };
  for (const auto& a : answers) {
    SCOPED_TRACE(a.item);
    window->Click("COM3\\User");
    window->StartCustomItem(a.item);
    boxes.shown.clear();
    boxes.answers = {a.answer};
    window->OpenAddMenu();
    ASSERT_TRUE(RunEventsUntil([&] { return !boxes.shown.empty() && window->AddMenu()->isVisible(); }));
    EXPECT_EQ(boxes.Texts(), std::vector<std::string>{text::kValuesEdited});
    EXPECT_EQ(boxes.shown[0].caption, text::kCaptionMeasDevice);
    EXPECT_TRUE(boxes.shownInMenu.empty());
    EXPECT_EQ(DumpPath(kUserKey).find(std::string("_tag") + a.item) != std::string::npos, a.stored);
    EXPECT_EQ(custom()->modified, a.stillModified);
    EXPECT_TRUE(window->frame->Action(kCmdAddCustomItem)->isEnabled());
    window->CloseMenus();
    EXPECT_EQ(boxes.shown.size(), 1u);  // asked once
    boxes.shownInMenu.clear();
    custom()->modified = false;
  }
}

// Every route that used to take the highlight off the current node keeps the two together, and
// Delete acts on the node seen highlighted: a collapse makes COM3 current with its panel (a device
// that still has devices is not deleted), the other routes keep User.
TEST_F(RealInput, highlight_and_current_node_stay_together_and_delete_takes_the_highlighted_one) {
  const struct {
    const char* route;
    std::function<void()> act;
    const char* highlighted;
  } routes[] = {
      {"collapse COM3 with its arrow", [&] { window->ClickArrow("COM3"); }, "COM3"},
      {"click on empty space",
       [&] {
         QTest::mouseClick(tree()->viewport(), Qt::LeftButton, {},
                           QPoint(tree()->viewport()->width() / 2, tree()->viewport()->height() - 5));
         Window::Settle();
       },
       "COM3\\User"},
      {"Ctrl+click on User", [&] { window->Click("COM3\\User", Qt::ControlModifier); }, "COM3\\User"},
      {"Ctrl+Space", [&] { window->Key(Qt::Key_Space, Qt::ControlModifier); }, "COM3\\User"},
  };
  for (const auto& r : routes) {
    SCOPED_TRACE(r.route);
    Begin();
    r.act();
    ExpectHighlightedCurrent(r.highlighted);
    const bool onDevice = QString(r.highlighted).contains('\\');
    EXPECT_EQ(meas()->isVisible(), onDevice);
    EXPECT_EQ(comm()->isVisible(), !onDevice);

    window->Key(Qt::Key_Delete);
    if (onDevice) {
      EXPECT_TRUE(boxes.shown.empty());
      EXPECT_EQ(DumpPath(kUserKey), "<missing>");
      EXPECT_EQ(window->Node("COM3\\User"), nullptr);
    } else {
      EXPECT_EQ(boxes.Texts(), std::vector<std::string>{text::kDevicesFirst});
      EXPECT_NE(DumpPath(kUserKey).find("_tagStored"), std::string::npos);
    }
    EXPECT_NE(DumpPath(kCom3Key), "<missing>");
  }
}

// A collapse whose question is answered Yes for an item that Apply refuses keeps that item's device
// current, highlighted and shown again, and asks once.
TEST_F(RealInput, collapse_refused_by_the_unsaved_item_keeps_its_device_shown_and_highlighted) {
  window->StartCustomItem("Short");
  form_input::Choose(custom()->equationList, "Eq A -- Number. Ascii Response. Read Only");
  boxes.answers = {MsgAnswer::Yes};
  window->ClickArrow("COM3");
  const std::string missing = std::string(text::kCompleteList) + " Write Arg 1  Write Arg 2 ";
  EXPECT_EQ(boxes.Texts(), (std::vector<std::string>{text::kValuesEdited, missing}));
  ExpectHighlightedCurrent("COM3\\User");
  EXPECT_TRUE(custom()->isVisible());
  EXPECT_TRUE(custom()->modified);
  EXPECT_EQ(DumpPath(kUserKey).find("_tagShort"), std::string::npos);
}

// Unsaved edits that belong to a deleted node go with it unasked: saving them wrote the device back
// as a key holding only the new item.
TEST_F(RealInput, delete_drops_the_unsaved_edits_of_the_deleted_device_unasked) {
  // A custom item typed for User, deleted with it.
  window->StartCustomItem("Short");
  window->ChooseDelete();
  EXPECT_TRUE(boxes.shown.empty());
  EXPECT_EQ(DumpPath(kUserKey), "<missing>");
  EXPECT_EQ(window->Node("COM3\\User"), nullptr);
  EXPECT_FALSE(custom()->modified);
  ExpectHighlightedCurrent("COM3");
  EXPECT_TRUE(comm()->isVisible());

  // A measurement device being added to COM3, deleted with it.
  window->ChooseAdd(kCmdAddMeasDevice);
  ASSERT_TRUE(meas()->isVisible());
  ASSERT_TRUE(meas()->modified);
  ExpectHighlightedCurrent("COM3");
  window->Key(Qt::Key_Delete);
  EXPECT_TRUE(boxes.shown.empty());
  EXPECT_EQ(DumpPath(kCom3Key), "<missing>");
  EXPECT_FALSE(meas()->modified);
  EXPECT_EQ(tree()->topLevelItemCount(), 0);
}

// A second window that still shows User cannot write it back once the first deleted it.
TEST_F(RealInput, item_applied_to_a_device_another_window_deleted_is_refused_naming_it) {
  Window second(&boxes);
  second.Activate();
  second.ClickArrow("COM3");
  second.Click("COM3\\User");
  second.StartCustomItem("Late");
  boxes.shown.clear();

  window->Activate();
  window->Key(Qt::Key_Delete);
  ASSERT_EQ(DumpPath(kUserKey), "<missing>");
  ASSERT_TRUE(boxes.shown.empty());

  second.Activate();
  QTest::mouseClick(second.custom->apply, Qt::LeftButton);
  EXPECT_EQ(boxes.Texts(), std::vector<std::string>{NoLongerStoredText(StoredThing::MeasDevice, "COM3\\User")});
  EXPECT_EQ(DumpPath(kUserKey), "<missing>");
  EXPECT_EQ(second.Node("COM3\\User\\Late"), nullptr);
  EXPECT_TRUE(second.custom->modified);  // the item stays in the panel
}

// A serial port without devices, written as the tool writes it.
void StorePort(int port) {
  MemoryDeviceTree scratch;
  WriterFrameState state;
  setbench::testing::RecordingBoxes quiet;
  CommDeviceWrite write;
  write.fields = {"PC CommPort", "", std::to_string(port), "", 1000, 2500};
  ASSERT_TRUE(WriteCommDeviceKey(write, state, scratch, quiet).written);
}

// A window that shows COM2 without devices does not delete it once another window stored a device
// under it: the store is asked, not the tree.
TEST_F(RealInput, delete_refuses_a_port_that_another_window_gave_a_device) {
  StorePort(2);
  Window second(&boxes);  // shows COM2 empty
  window->Activate();
  QTest::keyClick(window->frame.get(), Qt::Key_N, Qt::ControlModifier);  // this one reads COM2 too
  window->Click("COM2");
  window->ChooseAdd(kCmdAddMeasDevice);
  ASSERT_TRUE(meas()->isVisible());
  form_input::Choose(meas()->modelList, "KTCP Temperature Controller");
  form_input::Choose(meas()->tagSetList, "Set Points");
  QTest::mouseClick(meas()->apply, Qt::LeftButton);
  const std::string com2 = kCommDevices + "\\COM2";
  ASSERT_NE(DumpPath(com2).find("KTCP (OPCDevices)"), std::string::npos) << DumpPath(com2);
  const std::string stored = DumpPath(kCommDevices);
  boxes.shown.clear();

  second.Activate();
  second.Click("COM2");
  ASSERT_EQ(second.Node("COM2")->childCount(), 0);
  second.ChooseDelete();
  EXPECT_EQ(boxes.Texts(),
            std::vector<std::string>{std::string(text::kDevicesFirst) +
                                     "\n\nCOM2 holds devices that this window does not show: KTCP. Press Ctrl+N "
                                     "to read the configuration again."});
  EXPECT_EQ(DumpPath(kCommDevices), stored);
  EXPECT_NE(second.Node("COM2"), nullptr);
}

// Advanced Properties of a port that another program deleted while they were open write nothing and
// say why: they used to store a key holding only the edited value, which no window showed and which
// blocked the name. (A port deleted before they are opened says so when it is shown and opens none.)
TEST_F(RealInput, advanced_properties_of_a_port_another_program_deleted_write_nothing) {
  StorePort(6);
  window->Activate();
  QTest::keyClick(window->frame.get(), Qt::Key_N, Qt::ControlModifier);
  window->Click("COM6");
  const std::string com6 = kCommDevices + "\\COM6";
  ASSERT_NE(DumpPath(com6), "<missing>");
  ASSERT_TRUE(boxes.shown.empty());

  bool edited = false;
  QTimer::singleShot(0, [&] {
    auto* dialog = dynamic_cast<CAdvancedPropsDlg*>(QApplication::activeModalWidget());
    if (!dialog) return;
    ASSERT_EQ(platform::RegDeleteTree(platform::HKEY_LOCAL_MACHINE, com6), 0);  // talreg delete /f meanwhile
    QListWidget* rows = dialog->propertyList;
    const QList<QListWidgetItem*> found = rows->findItems("ReadInterval", Qt::MatchExactly);
    if (found.size() != 1) return dialog->reject();
    QTest::mouseClick(rows->viewport(), Qt::LeftButton, {}, rows->visualItemRect(found.front()).center());
    QTest::mouseDClick(dialog->valueEdit, Qt::LeftButton);
    QTest::keyClick(dialog->valueEdit, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(dialog->valueEdit, "500");
    edited = dialog->valueEdit->text() == "500";
    QTest::keyClick(dialog->valueEdit, Qt::Key_Return);  // OK is the default button
  });
  window->ChooseFeatures();
  EXPECT_TRUE(edited);
  EXPECT_EQ(boxes.Texts(), std::vector<std::string>{NoLongerStoredText(StoredThing::CommDevice, "COM6")});
  EXPECT_EQ(DumpPath(com6), "<missing>");
}

// What a custom item stores is exactly what the tabs of its equation show: the argument edits kept
// the last item's texts, moved them between places when the equation changed, and an argument
// whose edit was never left went unchecked.
TEST_F(RealInput, a_custom_item_stores_exactly_the_arguments_its_equation_shows) {
  CCustomItemDlg* panel = custom();
  const auto tab = [&](int page) {
    QTest::mouseClick(panel->tabs, Qt::LeftButton, {}, panel->tabs->tabRect(page).center());
    Window::Settle();
  };
  const auto type = [&](QLineEdit* edit, const QString& text) {
    ASSERT_TRUE(edit->isVisible());
    QTest::mouseClick(edit, Qt::LeftButton);
    QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(edit, text);
  };
  const auto arguments = [&](std::initializer_list<const char*> texts) {
    int i = 0;
    for (const char* text : texts) type(panel->argumentEdits[i++], text);
  };
  const auto apply = [&] {
    boxes.shown.clear();
    QTest::mouseClick(panel->apply, Qt::LeftButton);  // the edit left behind is left now
    Window::Settle();
  };

  window->StartCustomItem("One");
  form_input::Choose(panel->equationList, "Eq B -- Number Hex Response.");
  tab(CCustomItemDlg::kReadParse);
  type(panel->request, "*A");
  arguments({"1", "2"});
  tab(CCustomItemDlg::kWriteParse);
  arguments({"P", "3", "Q"});
  apply();
  ASSERT_TRUE(boxes.shown.empty()) << boxes.shown[0].text;
  EXPECT_NE(DumpPath(kUserKey).find("_tagOne 1 [*A&1B1,2&2BP,3,Q~61~22~1~RW]"), std::string::npos)
      << DumpPath(kUserKey);

  // The next item starts empty; Eq A's two arguments, then Eq C, whose Base was never shown.
  window->Click("COM3\\User");
  window->StartCustomItem("Two");
  form_input::Choose(panel->equationList, "Eq A -- Number. Ascii Response. Read Only");
  tab(CCustomItemDlg::kReadParse);
  for (int i = 0; i < 2; ++i) EXPECT_EQ(panel->argumentEdits[i]->text(), "") << i;
  type(panel->request, "*B");
  arguments({"4", "5"});
  tab(CCustomItemDlg::kMain);
  form_input::Choose(panel->equationList, "Eq C -- Number Decimal/Hex Response.");
  QTest::mouseClick(panel->writable, Qt::LeftButton);
  ASSERT_FALSE(panel->writable->isChecked());
  apply();
  EXPECT_EQ(boxes.Texts(), std::vector<std::string>{std::string(text::kCompleteList) + " Write Arg 3 "});
  EXPECT_EQ(DumpPath(kUserKey).find("_tagTwo"), std::string::npos);

  // The tab shows what would be stored: Pos and Leng kept, Base empty until typed.
  tab(CCustomItemDlg::kReadParse);
  EXPECT_EQ(panel->argumentEdits[0]->text(), "4");
  EXPECT_EQ(panel->argumentEdits[1]->text(), "5");
  EXPECT_EQ(panel->argumentEdits[2]->text(), "");
  type(panel->argumentEdits[2], "16");
  apply();
  EXPECT_TRUE(boxes.shown.empty());
  EXPECT_NE(DumpPath(kUserKey).find("_tagTwo 1 [*B&1C4,5,16~61~22~1~R]"), std::string::npos) << DumpPath(kUserKey);
}

// A successful Apply leaves its panel unmodified before the focus leaves the button it disabled:
// the tree that takes the focus asks nothing.
TEST_F(RealInput, successful_apply_asks_nothing_when_the_focus_moves_on) {
  const struct {
    const char* panel;
    std::function<void()> fill;
    std::function<QPushButton*()> apply;
    const char* written;
  } applies[] = {
      {"custom item", [&] { window->StartCustomItem("Good"); }, [&] { return custom()->apply; }, "COM3\\User\\Good"},
      {"communication device",
       [&] {
         window->ChooseAdd(kCmdAddCommDevice);
         form_input::Choose(comm()->kindList, "Serlink (Port 1000)");
         QTest::mouseClick(comm()->addressBox->lineEdit(), Qt::LeftButton);
         form_input::Type(comm()->addressBox->lineEdit(), "10.0.0.6");
       },
       [&] { return comm()->apply; }, "10_0_0_6"},
      {"measurement device",
       [&] {
         window->ChooseAdd(kCmdAddMeasDevice);
         form_input::Choose(meas()->modelList, "KPMD Digital Panel Meter");
         form_input::Choose(meas()->commStd, "RS485");
         meas()->upDown->setValue(10);
       },
       [&] { return meas()->apply; }, "10_0_0_6\\KPMD10"},
  };
  for (const auto& a : applies) {
    SCOPED_TRACE(a.panel);
    a.fill();
    boxes.shown.clear();
    QTest::mouseClick(a.apply(), Qt::LeftButton);
    Window::Settle();
    EXPECT_TRUE(boxes.shown.empty()) << (boxes.shown.empty() ? "" : boxes.shown[0].text);
    EXPECT_FALSE(comm()->modified || meas()->modified || custom()->modified);
    EXPECT_NE(window->Node(a.written), nullptr);
    if (a.apply() == custom()->apply) {
      EXPECT_TRUE(custom()->isVisible() && !custom()->isEnabled());  // the stored item
    }
  }
  EXPECT_NE(DumpPath(kUserKey).find("_tagGood"), std::string::npos);
}

// A node whose key another window or program deleted. The store: the TCP device 10_0_0_7 (a
// single-point Ethernet link meter on port 3001), the serial port COM6 without devices and the serial
// port COM5 with the meter KPMD01 and the user-defined device User holding the item Stored; COM5 is
// expanded.
void StoreDevicesOthersDelete() {
  platform::RegDeleteTree(platform::HKEY_LOCAL_MACHINE, tree::kCommDevicesKey);
  MemoryDeviceTree scratch;
  WriterFrameState state;
  setbench::testing::RecordingBoxes quiet;
  CommDeviceWrite tcp;
  tcp.fields = {"KEL Ethernet Link Meter (single point)", "10.0.0.7", "3001", "9600,o,7,1", 1000, 2500};
  ASSERT_TRUE(WriteCommDeviceKey(tcp, state, scratch, quiet).written);
  for (int port : {6, 5}) {
    CommDeviceWrite serial;
    serial.fields = {"PC CommPort", "", std::to_string(port), "", 1000, 2500};
    ASSERT_TRUE(WriteCommDeviceKey(serial, state, scratch, quiet).written);
  }
  const MeasDeviceInput meter{"COM5", "KPMD", "01", "RS485", "KPMD Digital Panel Meter", "Readings Only", {}};
  ASSERT_TRUE(AddMeasurementDevice(meter, state, scratch, quiet).written);
  const MeasDeviceInput user{"COM5", "User", "00", "RS485", "User Defined", "Custom Item", {}};
  ASSERT_TRUE(AddMeasurementDevice(user, state, scratch, quiet).written);
  ASSERT_EQ(WriteCustomItem(scratch, quiet, "COM5", "User", "Stored", "*X01&1A2,5~61~22~0~R"), 0);
  ASSERT_NE(DumpPath(kCommDevices + "\\10_0_0_7").find("Serial 1 [9600,o,7,1 RS232 fixed]"), std::string::npos)
      << DumpPath(kCommDevices + "\\10_0_0_7");
}

class DeletedElsewhere : public WindowOnStore {
 protected:
  void Store() override { StoreDevicesOthersDelete(); }
  void Prepare() override { window->ClickArrow("COM5"); }

  // What `talreg delete /f` does to a key below the communication devices: it goes with all below it.
  void DeleteKey(const std::string& path) {
    ASSERT_EQ(platform::RegDeleteTree(platform::HKEY_LOCAL_MACHINE, kCommDevices + "\\" + path), 0);
    afterDeletion = DumpPath(kCommDevices);
  }
  // "Change", the next baud rate down the list, OK; `whileOpen` runs with the dialog open. A Change
  // that takes no click opens nothing.
  void ChangeBaud(const std::function<void()>& whileOpen = {}) {
    QTimer::singleShot(0, [whileOpen] {
      auto* dialog = dynamic_cast<CCommSettingsDlg*>(QApplication::activeModalWidget());
      if (!dialog) return;
      if (whileOpen) whileOpen();
      QTest::keyClick(dialog->baud, Qt::Key_Down);
      QTest::mouseClick(dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok), Qt::LeftButton);
    });
    QTest::mouseClick(comm()->change, Qt::LeftButton);
    Window::Settle();
  }
  // The list opened with a click and the entry taken with the arrow keys and Return; a list that
  // takes no click is left as it is.
  void Pick(QComboBox* box, const QString& text) {
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(box->width() - 6, box->height() / 2));
    if (!box->isEnabled()) return;
    QAbstractItemView* list = box->view();
    ASSERT_TRUE(RunEventsUntil([list] { return list->isVisible(); }));
    const int row = box->findText(text, Qt::MatchExactly);
    ASSERT_GE(row, 0) << text.toStdString();
    for (int at = list->currentIndex().row(); at != row; at += at < row ? 1 : -1)
      QTest::keyClick(list, at < row ? Qt::Key_Down : Qt::Key_Up);
    QTest::keyClick(list, Qt::Key_Return);
    ASSERT_TRUE(RunEventsUntil([list] { return !list->isVisible(); }));
  }
  static void Press(QPushButton* button) {
    QTest::mouseClick(button, Qt::LeftButton);
    Window::Settle();
  }

  std::string afterDeletion;  // the store as the deletion left it
};

std::string Gone(StoredThing thing, const char* name) { return NoLongerStoredText(thing, name); }

// The tester's steps: a port that another window deleted, selected after the TCP device, showed the
// TCP device's address, port and bus under the port's caption, and Change, OK and Apply wrote the new
// baud rate into the TCP device without a word (then opened an Add panel for the port).
TEST_F(DeletedElsewhere, a_port_another_window_deleted_says_so_and_keeps_nothing_of_the_device_shown_before) {
  Window second(&boxes);
  second.Activate();
  second.Click("COM6");
  second.Key(Qt::Key_Delete);
  ASSERT_EQ(DumpPath(kCommDevices + "\\COM6"), "<missing>");
  ASSERT_TRUE(boxes.shown.empty());
  const std::string stored = DumpPath(kCommDevices);

  window->Activate();
  window->Click("10_0_0_7");
  ASSERT_EQ(comm()->portEdit->text(), "3001");
  window->Click("COM6");
  EXPECT_EQ(boxes.Texts(), std::vector<std::string>{Gone(StoredThing::CommDevice, "COM6")});
  EXPECT_EQ(comm()->Caption(), "Communications Device: COM6");
  EXPECT_TRUE(comm()->isVisible());
  EXPECT_EQ(comm()->addressBox->currentText(), "");
  EXPECT_EQ(comm()->portEdit->text(), "");
  EXPECT_EQ(comm()->settings->text(), "");
  EXPECT_EQ(comm()->kindList->currentText(), "");
  EXPECT_FALSE(comm()->rs232->isChecked());
  EXPECT_FALSE(comm()->change->isEnabled());
  EXPECT_FALSE(comm()->apply->isEnabled());

  boxes.shown.clear();
  ChangeBaud();
  Press(comm()->apply);
  EXPECT_TRUE(boxes.shown.empty()) << boxes.shown[0].text;
  EXPECT_EQ(DumpPath(kCommDevices), stored);
  EXPECT_FALSE(meas()->isVisible());  // no measurement device is offered for the port

  // Another node and back, and the port's advanced properties: each says so, none shows the TCP device.
  window->Click("10_0_0_7");
  ASSERT_EQ(comm()->portEdit->text(), "3001");
  EXPECT_TRUE(comm()->isEnabled());
  window->Click("COM6");
  QTimer::singleShot(0, [] {
    if (QWidget* opened = QApplication::activeModalWidget()) opened->close();
  });
  window->ChooseFeatures();
  EXPECT_EQ(boxes.Texts(), std::vector<std::string>(2, Gone(StoredThing::CommDevice, "COM6")));
  EXPECT_EQ(comm()->portEdit->text(), "");
  EXPECT_EQ(DumpPath(kCommDevices), stored);
}

// Every panel's way of writing an edit, tried where another program deleted the key: before the node
// was shown (the panels used to keep the device shown before, or name the node's device from its
// name alone) and while it was shown or edited. Each names what is gone and the store stays as the
// deletion left it.
TEST_F(DeletedElsewhere, every_panel_refuses_an_edit_of_a_key_that_is_gone_and_writes_nothing) {
  const std::string com6 = Gone(StoredThing::CommDevice, "COM6");
  const std::string meter = Gone(StoredThing::MeasDevice, "COM5\\KPMD01");
  const std::string user = Gone(StoredThing::MeasDevice, "COM5\\User");
  const struct {
    const char* route;
    std::function<void()> steps;
    std::vector<std::string> texts;
  } routes[] = {
      {"port Apply, deleted before it was shown after the TCP device",
       [&] {
         window->Click("10_0_0_7");
         DeleteKey("COM6");
         window->Click("COM6");
         ChangeBaud();
         Press(comm()->apply);
       },
       {com6}},
      {"port Apply, deleted after its edit",
       [&] {
         window->Click("COM6");
         ChangeBaud();
         DeleteKey("COM6");
         Press(comm()->apply);
       },
       {com6}},
      {"Comm Settings OK, deleted before the port was shown after another port",
       [&] {
         window->Click("COM5");
         DeleteKey("COM6");
         window->Click("COM6");
         ChangeBaud();
         Press(comm()->apply);
       },
       {com6}},
      {"Comm Settings OK, deleted while the dialog was open",
       [&] {
         window->Click("COM6");
         ChangeBaud([&] { DeleteKey("COM6"); });
         Press(comm()->apply);
       },
       {com6}},
      {"edited port left with Save Changes? Yes",
       [&] {
         window->Click("COM6");
         ChangeBaud();
         DeleteKey("COM6");
         window->Click("10_0_0_7");
       },
       {text::kValuesEdited, com6}},
      {"meter Apply, deleted before it was shown",
       [&] {
         DeleteKey("COM5\\KPMD01");
         window->Click("COM5\\KPMD01");
         Pick(meas()->commStd, "RS232");
         Press(meas()->apply);
       },
       {meter}},
      {"meter Apply, its port deleted before it was shown",
       [&] {
         DeleteKey("COM5");
         window->Click("COM5\\KPMD01");
         Pick(meas()->commStd, "RS232");
         Press(meas()->apply);
       },
       {meter}},
      {"measurement device Apply, its port deleted while it was added",
       [&] {
         window->Click("COM6");
         window->ChooseAdd(kCmdAddMeasDevice);
         ASSERT_TRUE(meas()->modified);
         DeleteKey("COM6");
         Press(meas()->apply);
       },
       {com6}},
      {"measurement device being added left with Save Changes? Yes",
       [&] {
         window->Click("COM6");
         window->ChooseAdd(kCmdAddMeasDevice);
         DeleteKey("COM6");
         window->Click("10_0_0_7");
       },
       {text::kValuesEdited, com6}},
      {"custom item left with Save Changes? Yes, its device deleted after it was typed",
       [&] {
         window->Click("COM5\\User");
         window->StartCustomItem("Late");
         DeleteKey("COM5\\User");
         window->Click("COM6");
       },
       {text::kValuesEdited, user}},
      {"custom item Apply, its device deleted before it was shown",
       [&] {
         DeleteKey("COM5\\User");
         window->Click("COM5\\User");
         window->StartCustomItem("Late");
         Press(custom()->apply);
       },
       {user, user}},
  };
  for (const auto& r : routes) {
    SCOPED_TRACE(r.route);
    Begin();
    r.steps();
    EXPECT_EQ(boxes.Texts(), r.texts);
    EXPECT_EQ(DumpPath(kCommDevices), afterDeletion);
    EXPECT_FALSE(comm()->modified);
  }
}

// An edit of a stored device goes into the key its node names: the address box shows the stored
// Locator 10.0.5.20 of the key 010_000_005_020, which used to be looked up as 10_0_5_20 and refused
// with "Device name not found -- due to internal error".
TEST_F(DeletedElsewhere, an_edit_goes_into_the_key_of_the_node_it_was_shown_for) {
  MemoryDeviceTree scratch;
  WriterFrameState state;
  CommDeviceWrite padded;
  padded.fields = {"Term Serv (TCP)", "010.000.005.020", "3001", "", 1000, 2500};
  ASSERT_TRUE(WriteCommDeviceKey(padded, state, scratch, boxes).written);
  QTest::keyClick(window->frame.get(), Qt::Key_N, Qt::ControlModifier);
  window->Click("010_000_005_020");
  ASSERT_EQ(comm()->addressBox->currentText(), "10.0.5.20");
  ChangeBaud();
  Press(comm()->apply);
  EXPECT_TRUE(boxes.shown.empty()) << boxes.shown[0].text;
  const std::string padded020 = kCommDevices + "\\010_000_005_020";
  EXPECT_NE(DumpPath(padded020).find("Serial 1 [19200,o,7,1 RS485 fixed]"), std::string::npos) << DumpPath(padded020);
  EXPECT_EQ(DumpPath(kCommDevices + "\\10_0_5_20"), "<missing>");
}

// A node shown as no longer stored keeps the keyboard in the tree, so Delete, typed where the focus
// is, removes the node: the measurement device panel that took the focus and then no input sent it
// astray.
TEST_F(DeletedElsewhere, delete_typed_after_a_gone_node_was_shown_removes_it) {
  for (const char* node : {"COM5\\KPMD01", "COM6"}) {
    SCOPED_TRACE(node);
    Begin();
    DeleteKey(node);
    window->Click(node);
    ASSERT_EQ(boxes.shown.size(), 1u);
    QWidget* focus = QApplication::focusWidget();
    ASSERT_NE(focus, nullptr);
    QTest::keyClick(focus, Qt::Key_Delete);
    Window::Settle();
    EXPECT_EQ(window->Node(node), nullptr);
    EXPECT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(DumpPath(kCommDevices + "\\" + node), "<missing>");
  }
}

}  // namespace
}  // namespace talvern::setbench
