// The tool driven on a shown, active window with real input: mouse presses on the nodes' rectangles
// and expand arrows, keys, menus opened and hovered by the mouse, the focus moving as it really does.
// The store: COM3 (PC CommPort) with the "User Defined" device User holding the item Stored; COM3 is
// expanded and User clicked before each test.
#include <gtest/gtest.h>

#include <QApplication>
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

class RealInput : public ::testing::Test {
 protected:
  void SetUp() override {
    talvern::testing::QtApp();
    Begin();
  }
  // A fresh store and window, COM3 expanded and User clicked.
  void Begin() {
    window.reset();
    boxes.answers.clear();
    EditPendingFlag(0);
    StoreUserDevice();
    window = std::make_unique<Window>(&boxes);
    window->Activate();
    window->ClickArrow("COM3");
    window->Click("COM3\\User");
    ASSERT_TRUE(meas()->isVisible());
    boxes.shown.clear();
  }
  void TearDown() override {
    boxes.answers.clear();
    window.reset();
  }

  CCommDeviceDlg* comm() const { return window->frame->View()->commDevice; }
  CMeasDeviceDlg* meas() const { return window->frame->View()->measDevice; }
  CCustomItemDlg* custom() const { return window->custom; }
  QTreeWidget* tree() const { return window->tree; }
  // The current node, highlighted alone and not hidden by a collapsed node above it.
  void ExpectHighlightedCurrent(const QString& path) const {
    QTreeWidgetItem* node = window->Node(path);
    ASSERT_NE(node, nullptr) << path.toStdString();
    EXPECT_EQ(tree()->currentItem(), node);
    EXPECT_EQ(tree()->selectedItems(), QList<QTreeWidgetItem*>{node});
    for (QTreeWidgetItem* up = node->parent(); up; up = up->parent()) EXPECT_TRUE(up->isExpanded());
  }

  MenuAwareBoxes boxes;
  std::unique_ptr<Window> window;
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

// Advanced Properties of a port that another window deleted writes nothing and says why: it used to
// store a key holding only the edited value, which no window showed and which blocked the name.
TEST_F(RealInput, advanced_properties_of_a_port_another_window_deleted_write_nothing) {
  StorePort(6);
  Window second(&boxes);
  window->Activate();
  QTest::keyClick(window->frame.get(), Qt::Key_N, Qt::ControlModifier);
  window->Click("COM6");

  second.Activate();
  second.Click("COM6");
  second.Key(Qt::Key_Delete);
  const std::string com6 = kCommDevices + "\\COM6";
  ASSERT_EQ(DumpPath(com6), "<missing>");
  ASSERT_TRUE(boxes.shown.empty());

  window->Activate();
  bool edited = false;
  QTimer::singleShot(0, [&] {
    auto* dialog = dynamic_cast<CAdvancedPropsDlg*>(QApplication::activeModalWidget());
    if (!dialog) return;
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

}  // namespace
}  // namespace talvern::setbench
