// The editors for custom items, item alarms and serial settings, deletion and the close warnings,
// driven as an engineer drives them without a display; message boxes answered by a recorder and
// modal dialogs by a queued hand.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QApplication>
#include <QClipboard>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QListWidget>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cstdlib>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "config/store/comm_device_writer.h"
#include "config/store/edit_pending.h"
#include "config/store/setbench_texts.h"
#include "config/store/tests/recording_boxes.h"
#include "config/ui/advanced_props_dialog.h"
#include "config/ui/alarm_editor_dialog.h"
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

using form_input::Choose;

using talvern::testing::DumpPath;

// The communication devices' registry path as a std::string, so tests can append "\\COM3\\..." and
// pass it to DumpPath.
const std::string kCommDevices = tree::kCommDevicesKey;

// Runs `hand` on the next modal dialog of type T once it is open.
template <typename T>
void OnNextDialog(std::function<void(T*)> hand) {
  // singleShot(0) runs the hand from the event loop that the modal dialog's exec starts, so this
  // must be called before the action that opens the dialog. Without a dialog of type T, the test
  // fails and any other modal QDialog is rejected, so exec returns instead of waiting.
  QTimer::singleShot(0, [hand] {
    auto* dialog = dynamic_cast<T*>(QApplication::activeModalWidget());
    if (!dialog) {
      ADD_FAILURE() << "no dialog open";
      if (auto* other = qobject_cast<QDialog*>(QApplication::activeModalWidget())) other->reject();
      return;
    }
    hand(dialog);
  });
}

// Runs the hands in turn, each on the next modal dialog of type T that opens (also one that opens
// again within one command); `left` counts the hands not yet used.
template <typename T>
std::shared_ptr<std::deque<std::function<void(T*)>>> OnDialogs(std::deque<std::function<void(T*)>> hands) {
  // A zero-interval timer polls for the active modal dialog of type T. The "handled" property
  // stops later timeouts from handing the same open dialog on. A new dialog object, even one
  // reopened within the same command, gets the next hand. The timer deletes itself once the last
  // hand is taken.
  auto left = std::make_shared<std::deque<std::function<void(T*)>>>(std::move(hands));
  auto* timer = new QTimer;
  QObject::connect(timer, &QTimer::timeout, [timer, left] {
    auto* dialog = dynamic_cast<T*>(QApplication::activeModalWidget());
    if (!dialog || dialog->property("handled").toBool()) return;
    dialog->setProperty("handled", true);
    const auto hand = left->front();
    left->pop_front();
    if (left->empty()) timer->deleteLater();
    hand(dialog);
  });
  timer->start(0);
  return left;
}

// Each test gets a fresh main frame built around the recording boxes, with its tree loaded and
// shown, and pointers to its four panels. Boxes shown during setup are dropped.
class Editors : public ::testing::Test {
 protected:
  void SetUp() override {
    // The application object has to exist before any widget is made.
    talvern::testing::QtApp();
    EditPendingFlag(0);
    frame = std::make_unique<CMainFrame>(&boxes);
    frame->View()->OnInitialUpdate();
    frame->show();
    comm = frame->View()->commDevice;
    meas = frame->View()->measDevice;
    custom = frame->View()->customItem;
    tagList = frame->View()->tagList;
    boxes.shown.clear();
  }
  void TearDown() override {
    // Unused answers and the modified flags are dropped before the frame goes, since hiding an
    // edited panel asks and may write (see the last test).
    boxes.answers.clear();
    frame->View()->commDevice->modified = false;
    frame->View()->measDevice->modified = false;
    frame->View()->customItem->modified = false;
    frame->hide();
    frame.reset();
  }

  void Trigger(int command) { frame->Action(command)->trigger(); }
  // These forms act on the focused box.
  static void Type(QLineEdit* edit, const QString& text) { form_input::Type(edit, text, true); }
  void AddSerialPort(int port) {
    Trigger(kCmdAddCommDevice);
    Choose(comm->kindList, "PC CommPort");
    // Steps the spin box one click at a time from its current value up to `port`; for example, 1
    // to 3 takes two steps. A port below the current value takes none.
    for (int i = comm->upDown->value(); i < port; ++i) comm->upDown->stepUp();
    QTest::mouseClick(comm->apply, Qt::LeftButton);
  }
  void AddMeasDevice(const QString& model, const QString& commStd, int address, const QString& set) {
    Trigger(kCmdAddMeasDevice);
    // The add command must have brought up the measurement panel. The address goes straight into
    // the spin box, while the lists are chosen as a user would.
    ASSERT_TRUE(meas->isVisible());
    Choose(meas->modelList, model);
    Choose(meas->commStd, commStd);
    meas->upDown->setValue(address);
    Choose(meas->tagSetList, set);
    QTest::mouseClick(meas->apply, Qt::LeftButton);
  }
  QTreeWidgetItem* Node(const QString& path) const {
    // The node at a backslash path such as "COM3\\User01\\Level", or null when the tree has none.
    return QtDeviceTree(frame->TreeWidget()).ItemAt(path.split('\\'));
  }
  // Eq A with its request; the arguments only when given.
  void FillEquationA(const QString& name, const QString& pos = {}, const QString& leng = {}) {
    Choose(custom->equationList, "Eq A -- Number. Ascii Response. Read Only");
    Type(custom->itemName, name);
    custom->tabs->setCurrentIndex(CCustomItemDlg::kReadParse);
    Type(custom->request, "*X01");
    if (!pos.isEmpty()) Type(custom->argumentEdits[0], pos);
    if (!leng.isEmpty()) Type(custom->argumentEdits[1], leng);
    // The read-parse tab is left open, and the panel must count as edited afterwards.
    ASSERT_TRUE(custom->modified);
  }
  void Select(const QString& path) {
    QTreeWidgetItem* node = Node(path);
    ASSERT_NE(node, nullptr) << path.toStdString();
    // Making a node current is what brings up its panel; a missing node fails the test.
    frame->TreeWidget()->setCurrentItem(node);
  }
  std::vector<std::string> Rows() const {
    std::vector<std::string> rows;
    for (int i = 0; i < tagList->names->count(); ++i)
      rows.push_back((tagList->names->item(i)->text() + "|" + tagList->values->item(i)->text()).toStdString());
    return rows;
  }
  // A user-defined device on COM3: the custom item panel comes up for it.
  void AddUserDevice() {
    AddSerialPort(3);
    // The program names this device User01 (see the first test).
    AddMeasDevice("User Defined", "RS485", 1, "Custom Item");
    boxes.shown.clear();
  }

  // Records every message box shown and answers each from its `answers` queue.
  setbench::testing::RecordingBoxes boxes;
  std::unique_ptr<CMainFrame> frame;
  CCommDeviceDlg* comm = nullptr;
  CMeasDeviceDlg* meas = nullptr;
  CCustomItemDlg* custom = nullptr;
  CTagListDlg* tagList = nullptr;
};

// The equation sets the access boxes, arguments above their limits are clamped (10 to 9, 25 to
// 15), and Apply stores a "_tag" value holding the request and the arguments 2 and 5.
TEST_F(Editors, custom_item_is_built_on_the_tabs_and_stored_under_its_device) {
  AddUserDevice();
  ASSERT_TRUE(custom->isVisible());
  ASSERT_TRUE(custom->isEnabled());
  EXPECT_EQ(custom->deviceName, "User01");

  // The access letters of the chosen equation take effect at once.
  Choose(custom->equationList, "Eq A -- Number. Ascii Response. Read Only");
  EXPECT_TRUE(custom->readable->isChecked());
  EXPECT_FALSE(custom->readable->isEnabled());
  EXPECT_FALSE(custom->writable->isChecked());
  EXPECT_FALSE(custom->readOnce->isChecked());
  EXPECT_TRUE(custom->readOnce->isEnabled());
  Type(custom->itemName, "Level");

  custom->tabs->setCurrentIndex(CCustomItemDlg::kReadParse);
  EXPECT_EQ(custom->readExpression->text(), "Val(Mid(DEVICE,Pos,Leng))");
  EXPECT_TRUE(custom->argumentEdits[1]->isVisibleTo(custom));
  EXPECT_FALSE(custom->argumentEdits[2]->isVisibleTo(custom));
  Type(custom->request, "*X01");
  Type(custom->argumentEdits[0], "10");
  Type(custom->argumentEdits[1], "25");
  EXPECT_EQ(custom->argumentEdits[0]->text(), "9");  // clamped to Pos:0-9
  EXPECT_EQ(custom->argumentEdits[1]->text(), "15");
  Type(custom->argumentEdits[0], "2");
  Type(custom->argumentEdits[1], "5");
  ASSERT_TRUE(custom->apply->isEnabled());
  EXPECT_TRUE(custom->modified);
  QTest::mouseClick(custom->apply, Qt::LeftButton);

  // A successful Apply shows no box, adds the node, and leaves the panel unmodified and disabled.
  EXPECT_TRUE(boxes.shown.empty());
  EXPECT_EQ(DumpPath(kCommDevices + "\\COM3\\User01").find("_tagLevel 1 [*X01&1A2,5~61~22~0~R]\n") !=
                std::string::npos,
            true)
      << DumpPath(kCommDevices + "\\COM3\\User01");
  EXPECT_NE(Node("COM3\\User01\\Level"), nullptr);
  EXPECT_FALSE(custom->modified);
  EXPECT_FALSE(custom->isEnabled());
}

TEST_F(Editors, unsaved_custom_item_is_applied_when_the_engineer_answers_yes) {
  AddUserDevice();
  const std::string key = kCommDevices + "\\COM3\\User01";
  Select("COM3\\User01");
  Trigger(kCmdAddCustomItem);
  FillEquationA("Kept", "2", "5");
  // Leaving an edited custom item asks text::kValuesEdited, and Yes applies it before the new node
  // is shown.
  boxes.answers = {MsgAnswer::Yes};
  Select("COM3");
  EXPECT_EQ(boxes.Texts(), std::vector<std::string>{text::kValuesEdited});
  EXPECT_NE(DumpPath(key).find("_tagKept 1 [*X01&1A2,5~61~22~0~R]\n"), std::string::npos) << DumpPath(key);
  EXPECT_NE(Node("COM3\\User01\\Kept"), nullptr);
  EXPECT_FALSE(custom->modified);
  EXPECT_TRUE(comm->isVisible());
  EXPECT_EQ(frame->TreeWidget()->currentItem(), Node("COM3"));

  // A refused Apply shows what is missing and keeps the item, its panel and its node.
  Select("COM3\\User01");
  Trigger(kCmdAddCustomItem);
  FillEquationA("Short");
  boxes.shown.clear();
  boxes.answers = {MsgAnswer::Yes};
  Select("COM3");
  // For an Eq A item filled without arguments, the refusal names both write arguments after
  // text::kCompleteList.
  const std::string missing = std::string(text::kCompleteList) + " Write Arg 1  Write Arg 2 ";
  EXPECT_EQ(boxes.Texts(), (std::vector<std::string>{text::kValuesEdited, missing}));
  EXPECT_TRUE(custom->modified);
  EXPECT_TRUE(custom->isVisible());
  EXPECT_FALSE(comm->isVisible());
  EXPECT_EQ(frame->TreeWidget()->currentItem(), Node("COM3\\User01"));
  EXPECT_EQ(DumpPath(key).find("_tagShort"), std::string::npos);

  // Opening the Add menu asks the same way; a refusal leaves no new item to be started over it.
  boxes.shown.clear();
  boxes.answers = {MsgAnswer::Yes};
  // UpdateAddCustomItem returns false while Apply is refused. Once the arguments 1 and 4 are
  // typed, Yes stores the item and it returns true.
  EXPECT_FALSE(frame->UpdateAddCustomItem());
  EXPECT_TRUE(custom->modified);
  Type(custom->argumentEdits[0], "1");
  Type(custom->argumentEdits[1], "4");
  boxes.answers = {MsgAnswer::Yes};
  EXPECT_TRUE(frame->UpdateAddCustomItem());
  EXPECT_NE(DumpPath(key).find("_tagShort 1 [*X01&1A1,4~61~22~0~R]\n"), std::string::npos) << DumpPath(key);
  EXPECT_FALSE(custom->modified);
}

// A refused Apply, reached through a real click on a node's rectangle or through the arrow key,
// puts the current node and the highlight back together, after the tree has handled the input;
// Delete then acts on the node the engineer sees highlighted. Each input asks once.
TEST_F(Editors, refused_apply_puts_back_the_highlight_with_the_current_node_and_asks_once) {
  AddUserDevice();
  const std::string key = kCommDevices + "\\COM3\\User01";
  FillEquationA("Stored", "2", "5");
  QTest::mouseClick(custom->apply, Qt::LeftButton);
  ASSERT_NE(Node("COM3\\User01\\Stored"), nullptr);
  QTreeWidget* tree = frame->TreeWidget();
  frame->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(frame.get(), 60000));  // generous: a loaded machine is slow

  const std::string missing = std::string(text::kCompleteList) + " Write Arg 1  Write Arg 2 ";
  // Three ways off User01: a click on COM3's rectangle, the Up key, and a click on User01 itself.
  const struct {
    const char* way;
    std::function<void()> act;
  } ways[] = {
      {"click",
       [&] { QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualItemRect(Node("COM3")).center()); }},
      {"Up key", [&] { QTest::keyClick(tree, Qt::Key_Up); }},
      {"click on the chosen node",
       [&] {
         QTest::mouseClick(tree->viewport(), Qt::LeftButton, {},
                           tree->visualItemRect(Node("COM3\\User01")).center());
       }},
  };
  for (const auto& way : ways) {
    SCOPED_TRACE(way.way);
    Select("COM3\\User01");
    Trigger(kCmdAddCustomItem);
    FillEquationA("Short");
    if (std::string(way.way) == "Up key") tree->setFocus();  // the keys go where the focus is
    boxes.shown.clear();
    boxes.answers = {MsgAnswer::Yes};
    way.act();
    QTreeWidgetItem* user = Node("COM3\\User01");
    // The highlight is put back only after the tree has handled the input, so the checks wait for
    // User01 to be the sole selection.
    talvern::testing::RunEventsUntil([&] { return tree->selectedItems() == QList<QTreeWidgetItem*>{user}; });
    EXPECT_EQ(boxes.Texts(), (std::vector<std::string>{text::kValuesEdited, missing}));
    EXPECT_EQ(tree->currentItem(), user);
    EXPECT_EQ(tree->selectedItems(), QList<QTreeWidgetItem*>{user});
    EXPECT_TRUE(custom->modified);
    EXPECT_TRUE(custom->isVisible());
    EXPECT_EQ(DumpPath(key).find("_tagShort"), std::string::npos);
  }

  // Cancel is asked once too; the panels stay as they are and the clicked node is chosen whole.
  boxes.shown.clear();
  boxes.answers = {MsgAnswer::Cancel};
  custom->itemName->setFocus();
  QTreeWidgetItem* com3 = Node("COM3");
  QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualItemRect(com3).center());
  // Lets the tree finish handling the click before the checks.
  QApplication::processEvents();
  EXPECT_EQ(boxes.Texts(), std::vector<std::string>{text::kValuesEdited});
  EXPECT_TRUE(custom->isVisible());
  EXPECT_EQ(tree->currentItem(), com3);
  EXPECT_EQ(tree->selectedItems(), QList<QTreeWidgetItem*>{com3});

  // Delete acts on the highlighted node: a communication device with devices is refused.
  boxes.shown.clear();
  QTest::keyClick(tree, Qt::Key_Delete);
  EXPECT_EQ(boxes.Texts(), std::vector<std::string>{text::kDevicesFirst});
  EXPECT_NE(Node("COM3\\User01"), nullptr);
  EXPECT_NE(DumpPath(key).find("_tagStored"), std::string::npos);
}

TEST_F(Editors, custom_item_name_that_differs_only_in_case_is_a_duplicate) {
  AddSerialPort(3);
  AddMeasDevice("KPMD Digital Panel Meter", "RS485", 10, "Readings Only");
  Select("COM3\\KPMD10");
  Trigger(kCmdAddCustomItem);
  boxes.shown.clear();
  FillEquationA("reading", "2", "5");
  QTest::mouseClick(custom->apply, Qt::LeftButton);
  // "reading" matches the stored "Reading" except in case, so Apply is refused and the stored item
  // stays unchanged.
  EXPECT_EQ(boxes.Texts(), std::vector<std::string>{std::string(text::kCompleteList) + " Duplicate OPC Item Name "});
  EXPECT_NE(DumpPath(kCommDevices + "\\COM3\\KPMD10").find("_tagReading 1 [*0AX01\\r~10~0]\n"),
            std::string::npos);
  EXPECT_EQ(Node("COM3\\KPMD10\\reading"), nullptr);
}

TEST_F(Editors, restoring_the_window_keeps_an_unsaved_custom_item) {
  AddUserDevice();
  FillEquationA("Kept", "2", "5");
  // Minimizing and restoring keeps the unsaved choices, and Apply still stores them.
  frame->showMinimized();
  frame->showNormal();
  EXPECT_EQ(custom->equationList->currentText(), "Eq A -- Number. Ascii Response. Read Only");
  EXPECT_EQ(custom->request->text(), "*X01");
  EXPECT_TRUE(custom->apply->isEnabled());
  EXPECT_TRUE(custom->modified);
  QTest::mouseClick(custom->apply, Qt::LeftButton);
  EXPECT_NE(DumpPath(kCommDevices + "\\COM3\\User01").find("_tagKept 1 [*X01&1A2,5~61~22~0~R]\n"),
            std::string::npos);
}

// The refusals come in order: no name, the name "Text" already in User01, then Eq C with its write
// arguments missing.
TEST_F(Editors, custom_item_refusals_name_what_is_missing_or_wrong) {
  AddUserDevice();
  Type(custom->itemName, "Text");
  QTest::mouseClick(custom->apply, Qt::LeftButton);
  ASSERT_NE(Node("COM3\\User01\\Text"), nullptr);

  // A new item for the same device: the name is checked in that device.
  Select("COM3\\User01");
  Trigger(kCmdAddCustomItem);
  ASSERT_TRUE(custom->isVisible());
  ASSERT_TRUE(custom->isEnabled());
  custom->itemName->clear();
  custom->Apply();
  custom->itemName->setText("Text");
  custom->Apply();
  Choose(custom->equationList, "Eq C -- Number Decimal/Hex Response.");
  custom->writable->setChecked(false);
  custom->itemName->setText("Value");
  custom->request->setText("*X~1");
  custom->Apply();
  EXPECT_EQ(boxes.Texts(), (std::vector<std::string>{
                               std::string(text::kCompleteList) + " OPC Item Name ",
                               std::string(text::kCompleteList) + " Duplicate OPC Item Name ",
                               std::string(text::kCompleteList) + " Write Arg 1  Write Arg 2  Write Arg 3 ",
                           }));
  boxes.shown.clear();
  custom->tabs->setCurrentIndex(CCustomItemDlg::kReadParse);
  for (int i = 0; i < 3; ++i) custom->argumentEdits[i]->setText(i < 2 ? "1" : "10");  // Base is 10 to 16
  custom->Apply();
  // With the arguments filled, the '~' in the request "*X~1" is what is refused.
  EXPECT_EQ(boxes.Texts(), std::vector<std::string>{text::kRequestSeparators});

  // Typing past an argument's limit says so; a PreStr takes 13 characters.
  boxes.shown.clear();
  custom->writable->setChecked(true);
  custom->tabs->setCurrentIndex(CCustomItemDlg::kWriteParse);
  QLineEdit* preStr = custom->argumentEdits[0];
  preStr->clear();
  preStr->setFocus();
  QTest::keyClicks(preStr, QString(14, 'p'));
  EXPECT_EQ(preStr->text(), QString(13, 'p'));
  EXPECT_EQ(boxes.Texts(), std::vector<std::string>{text::kFieldLimit});
  // None of the refusals stored an item named Value.
  EXPECT_EQ(DumpPath(kCommDevices + "\\COM3\\User01").find("Value"), std::string::npos);
}

// Text that 8-bit text cannot carry is refused naming the field and the characters (it used to be
// stored with '?' for each), and blanks alone are no name and no request; nothing is written. Latin-1
// text is stored as typed.
TEST_F(Editors, texts_the_store_cannot_keep_as_typed_are_refused_and_nothing_is_written) {
  AddUserDevice();
  const auto unstorable = [](const std::string& field, const std::string& characters) {
    std::string message = text::kUnstorableText;
    // 7 and 12 are the lengths of "{field}" and "{characters}", the placeholders being filled.
    message.replace(message.find("{field}"), 7, field);
    message.replace(message.find("{characters}"), 12, characters);
    return message;
  };
  const auto controlCharacter = [](const std::string& field, const std::string& character) {
    std::string message = text::kControlCharacter;
    message.replace(message.find("{field}"), 7, field);
    // 11 is the length of "{character}".
    message.replace(message.find("{character}"), 11, character);
    return message;
  };
  // A text with a tab or a line break cannot be typed into a line edit: it is pasted, as it comes.
  const auto enter = [&](QLineEdit* edit, const QString& text) {
    if (std::none_of(text.begin(), text.end(), [](QChar c) { return c.category() == QChar::Other_Control; }))
      return Type(edit, text);
    QGuiApplication::clipboard()->setText(text);
    edit->setFocus();
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
    emit edit->editingFinished();
    ASSERT_EQ(edit->text(), text);
  };
  // A custom item of Eq B on User01: name, request, and one write argument.
  const auto customItem = [&](const QString& name, const QString& request, const QString& preStr) {
    // Captures the texts by value, as the closure runs later in the loop. It fills an Eq B item
    // with read arguments 1 and 4 and write arguments preStr, 3 and x.
    return [&, name, request, preStr] {
      Select("COM3\\User01");
      Trigger(kCmdAddCustomItem);
      Choose(custom->equationList, "Eq B -- Number Hex Response.");
      enter(custom->itemName, name);
      custom->tabs->setCurrentIndex(CCustomItemDlg::kReadParse);
      enter(custom->request, request);
      Type(custom->argumentEdits[0], "1");
      Type(custom->argumentEdits[1], "4");
      custom->tabs->setCurrentIndex(CCustomItemDlg::kWriteParse);
      Type(custom->argumentEdits[0], preStr);
      Type(custom->argumentEdits[1], "3");
      Type(custom->argumentEdits[2], "x");
      QTest::mouseClick(custom->apply, Qt::LeftButton);
    };
  };
  const auto address = [&](const QString& text) {
    return [&, text] {
      Trigger(kCmdAddCommDevice);
      // A TCP terminal server whose address is `text`.
      Choose(comm->kindList, "Term Serv (TCP)");
      enter(comm->addressBox->lineEdit(), text);
      QTest::mouseClick(comm->apply, Qt::LeftButton);
    };
  };
  const auto locator = [&](const QString& text) {
    return [&, text] {
      Select("COM3");
      OnNextDialog<CAdvancedPropsDlg>([&, text](CAdvancedPropsDlg* dialog) {
        dialog->propertyList->setCurrentRow(0);  // Locator
        enter(dialog->valueEdit, text);
        dialog->accept();
      });
      // The hand is queued before Features opens the dialog modally; the action is enabled first
      // because a disabled QAction ignores trigger().
      frame->Action(kCmdFeatures)->setEnabled(true);
      frame->Action(kCmdFeatures)->trigger();
    };
  };
  const std::string missing = text::kCompleteList;
  const struct {
    const char* field;
    std::function<void()> act;
    std::string message;
  } cases[] = {
      {"item name", customItem("Ωmega", "*X01", "p"), unstorable("OPC Item Name", "U+03A9")},
      {"request", customItem("Omega", "*Ω€Ω", "p"), unstorable("Read Request String", "U+03A9, U+20AC")},
      {"write argument", customItem("Omega", "*X01", "€"), unstorable("Write Parse: PreStr(0-12)", "U+20AC")},
      {"item name of blanks", customItem("   ", "*X01", "p"), missing + " OPC Item Name "},
      {"request of blanks", customItem("Blank", "   ", "p"), missing + " Read Request String "},
      {"address", address("Ωhost"), unstorable("URL or TCPIP Address", "U+03A9")},
      {"advanced Locator", locator("host€"), unstorable("Locator", "U+20AC")},
      // White space of any kind alone shows nothing: it is missing as blanks are. A control character
      // in a name or an address is named.
      {"item name of no-break spaces", customItem("\u00A0\u00A0", "*X01", "p"), missing + " OPC Item Name "},
      {"item name of wide spaces", customItem("\u3000", "*X01", "p"), missing + " OPC Item Name "},
      {"request of no-break spaces", customItem("Blank", "\u00A0", "p"), missing + " Read Request String "},
      {"item name with a tab", customItem("T\tb", "*X01", "p"), controlCharacter("OPC Item Name", "U+0009 (tab)")},
      {"item name with a line feed", customItem("a\nb", "*X01", "p"),
       controlCharacter("OPC Item Name", "U+000A (line feed)")},
      {"address of no-break spaces", address("\u00A0"), text::kNoAddress},
      {"address of wide spaces", address("\u2003\u202F"), text::kNoAddress},
      {"address with a tab", address("lab\tserver"), controlCharacter("URL or TCPIP Address", "U+0009 (tab)")},
      {"advanced Locator of no-break spaces", locator("\u00A0"), text::kEnteredIncorrectly},
      {"advanced Locator with a line feed", locator("host\n"), controlCharacter("Locator", "U+000A (line feed)")},
  };
  // Each case must show exactly its one message and leave the whole device dump unchanged. The
  // flags are reset so the next case is not asked about unsaved edits.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.field);
    const std::string before = DumpPath(kCommDevices);
    boxes.shown.clear();
    c.act();
    EXPECT_EQ(boxes.Texts(), std::vector<std::string>{c.message});
    EXPECT_EQ(DumpPath(kCommDevices), before);
    comm->modified = custom->modified = false;
  }

  // Latin-1 text goes in byte for byte and shows as typed.
  boxes.shown.clear();
  customItem("Mesure°", "*Xé", "p")();
  EXPECT_TRUE(boxes.shown.empty());
  // '°' and 'é' are Latin-1 and are stored as the single bytes 0xB0 and 0xE9.
  EXPECT_NE(DumpPath(kCommDevices + "\\COM3\\User01").find("_tagMesure\xB0 1 [*X\xE9&1B1,4&2Bp,3,x~61~22~1~RW]"),
            std::string::npos);
  EXPECT_NE(Node("COM3\\User01\\Mesure°"), nullptr);
}

// A value of the alarm editor that is no number is refused and shown again as typed; nothing is
// written until it is one.
TEST_F(Editors, alarm_values_that_are_no_numbers_are_refused_and_shown_again) {
  AddSerialPort(3);
  AddMeasDevice("KTCP Temperature Controller", "RS485", 1, "Readings Only");
  Select("COM3\\KTCP01\\Reading");
  const std::string key = kCommDevices + "\\COM3\\KTCP01";
  const std::string stored = DumpPath(key);
  const auto refusal = [](const char* field, const char* form) {
    std::string message = text::kAlarmValueForm;
    message.replace(message.find("{field}"), 7, field);
    message.replace(message.find("{form}"), 6, form);
    // The message is text::kEnteredIncorrectly, a blank line, then kAlarmValueForm with the field
    // and form filled in.
    return std::string(text::kEnteredIncorrectly) + "\n\n" + message;
  };
  const std::string lowLimit = refusal("\"Alarm Low Enable\" limit", text::kAlarmDecimalForm);
  const struct {
    const char* what;
    std::function<void(CAlarmEditorDlg*)> enter;
    std::function<QLineEdit*(CAlarmEditorDlg*)> edit;
    QString typed;
    std::string message;
  } cases[] = {
      {"low limit with a decimal comma", [](CAlarmEditorDlg* e) { e->lowEnable->setChecked(true); },
       [](CAlarmEditorDlg* e) { return e->lowLimit; }, "1,5", lowLimit},
      // Shown again as typed: through 8 bits it came back as "5?".
      {"low limit with a currency sign", [](CAlarmEditorDlg* e) { e->lowEnable->setChecked(true); },
       [](CAlarmEditorDlg* e) { return e->lowLimit; }, "5€", lowLimit},
      {"bad-quality value of letters", [](CAlarmEditorDlg* e) { e->badEnable->setChecked(true); },
       [](CAlarmEditorDlg* e) { return e->badValue; }, "abc",
       refusal("\"Bad Quality Level\" value", text::kAlarmDecimalForm)},
      {"empty high limit", [](CAlarmEditorDlg* e) { e->highEnable->setChecked(true); },
       [](CAlarmEditorDlg* e) { return e->highLimit; }, "",
       refusal("\"Alarm High Enable\" limit", text::kAlarmDecimalForm)},
      {"empty severity", [](CAlarmEditorDlg* e) { e->lowEnable->setChecked(true); },
       [](CAlarmEditorDlg* e) { return e->lowSeverity; }, "",
       refusal("\"Alarm Low Enable\" severity", text::kAlarmWholeForm)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    boxes.shown.clear();
    QString shownAgain = "not shown again";
    // The first hand enters the value and clicks OK, and the second records what the reopened
    // editor shows, then cancels. An empty `left` shows that the editor opened twice.
    const auto left = OnDialogs<CAlarmEditorDlg>({
        [&](CAlarmEditorDlg* editor) {
          c.enter(editor);
          Type(c.edit(editor), c.typed);
          QTest::mouseClick(editor->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok), Qt::LeftButton);
        },
        [&](CAlarmEditorDlg* editor) {
          shownAgain = c.edit(editor)->text();
          editor->reject();
        },
    });
    QTest::mouseClick(tagList->alarms, Qt::LeftButton);
    EXPECT_TRUE(left->empty());
    EXPECT_EQ(boxes.Texts(), std::vector<std::string>{c.message});
    EXPECT_EQ(shownAgain.toStdString(), c.typed.toStdString());
    // No refusal writes anything: the key dumps as before.
    EXPECT_EQ(DumpPath(key), stored);
  }

  // Put right, it is written.
  boxes.shown.clear();
  const auto left = OnDialogs<CAlarmEditorDlg>({
      [](CAlarmEditorDlg* editor) {
        editor->lowEnable->setChecked(true);
        editor->lowLimit->setText("1,5");
        editor->accept();
      },
      [](CAlarmEditorDlg* editor) {
        editor->lowLimit->setText("1.5");
        editor->accept();
      },
  });
  QTest::mouseClick(tagList->alarms, Qt::LeftButton);
  EXPECT_TRUE(left->empty());
  EXPECT_EQ(boxes.Texts(), std::vector<std::string>{lowLimit});
  // Only the second accept, with "1.5", is written, as L1500, just as 50.0 becomes L50000 in the
  // next test.
  EXPECT_NE(DumpPath(key).find("_tagReading 1 [*01X01\\r~10~1~0~0~L1500S500H2000000000T500B2000000000]\n"),
            std::string::npos)
      << DumpPath(key);
}

TEST_F(Editors, alarms_are_set_corrected_and_cleared_through_the_item_list) {
  AddSerialPort(3);
  AddMeasDevice("KTCP Temperature Controller", "RS485", 1, "Readings Only");
  Select("COM3\\KTCP01\\Reading");
  ASSERT_TRUE(tagList->isVisible());
  EXPECT_EQ(Rows(), (std::vector<std::string>{"Request String|*01X01\\r", "Response Code|10", "Device Type|1"}));
  ASSERT_TRUE(tagList->alarms->isEnabled());
  tagList->names->setCurrentRow(2);
  // Choosing a name row moves the value row with it.
  EXPECT_EQ(tagList->values->currentRow(), 2);

  const std::string key = kCommDevices + "\\COM3\\KTCP01";
  OnNextDialog<CAlarmEditorDlg>([](CAlarmEditorDlg* editor) {
    EXPECT_FALSE(editor->lowEnable->isChecked());
    EXPECT_EQ(editor->lowLimit->text(), "50.0");
    editor->lowEnable->setChecked(true);
    editor->accept();
  });
  QTest::mouseClick(tagList->alarms, Qt::LeftButton);
  EXPECT_NE(DumpPath(key).find("_tagReading 1 [*01X01\\r~10~1~0~0~L50000S500H2000000000T500B2000000000]\n"),
            std::string::npos)
      << DumpPath(key);
  EXPECT_EQ(Rows().back(), "Alarms|Configured");
  // The row chosen before the editor is chosen again after it.
  EXPECT_EQ(tagList->names->currentRow(), 2);

  // A severity out of range is corrected after the question; No writes the corrected value.
  boxes.answers.push_back(MsgAnswer::No);
  OnNextDialog<CAlarmEditorDlg>([](CAlarmEditorDlg* editor) {
    EXPECT_TRUE(editor->lowEnable->isChecked());
    EXPECT_EQ(editor->lowLimit->text(), " 50");
    editor->lowSeverity->setText("1500");
    editor->accept();
  });
  QTest::mouseClick(tagList->alarms, Qt::LeftButton);
  EXPECT_EQ(boxes.Texts(), std::vector<std::string>{text::kAlarmCorrected});
  // No writes the corrected severity, 1000 for the 1500 typed, and does not reopen the editor.
  EXPECT_NE(DumpPath(key).find("[*01X01\\r~10~1~0~0~L50000S1000H2000000000T500B2000000000]\n"), std::string::npos);

  // Cancel writes nothing; all alarms off removes the field.
  OnNextDialog<CAlarmEditorDlg>([](CAlarmEditorDlg* editor) { editor->reject(); });
  QTest::mouseClick(tagList->alarms, Qt::LeftButton);
  OnNextDialog<CAlarmEditorDlg>([](CAlarmEditorDlg* editor) {
    editor->lowEnable->setChecked(false);
    editor->accept();
  });
  QTest::mouseClick(tagList->alarms, Qt::LeftButton);
  EXPECT_NE(DumpPath(key).find("_tagReading 1 [*01X01\\r~10~1~0~0]\n"), std::string::npos) << DumpPath(key);
  // With every alarm off, the field is gone and the Alarms row reads None.
  EXPECT_EQ(Rows().back(), "Alarms|None");
}

TEST_F(Editors, alarm_correction_cancelled_then_confirmed_keeps_six_fields) {
  AddSerialPort(3);
  AddMeasDevice("KPMD Digital Panel Meter", "RS485", 10, "Readings Only");
  Select("COM3\\KPMD10\\Reading");
  ASSERT_EQ(Rows().size(), 3u);
  boxes.shown.clear();
  // Cancel to the correction question writes the corrected field and opens the editor again. That
  // second editor must show 1000, and its accept keeps the same stored fields.
  boxes.answers = {MsgAnswer::Cancel};
  const auto left = OnDialogs<CAlarmEditorDlg>({
      [](CAlarmEditorDlg* editor) {
        editor->lowEnable->setChecked(true);
        editor->lowSeverity->setText("1500");
        editor->accept();
      },
      [](CAlarmEditorDlg* editor) {
        EXPECT_EQ(editor->lowSeverity->text(), "1000");  // the corrected value as written
        editor->accept();
      },
  });
  QTest::mouseClick(tagList->alarms, Qt::LeftButton);
  EXPECT_TRUE(left->empty());
  EXPECT_EQ(boxes.Texts(), std::vector<std::string>{text::kAlarmCorrected});
  const std::string key = kCommDevices + "\\COM3\\KPMD10";
  EXPECT_NE(DumpPath(key).find("_tagReading 1 [*0AX01\\r~10~0~0~0~L50000S1000H2000000000T500B2000000000]\n"),
            std::string::npos)
      << DumpPath(key);
  EXPECT_EQ(Rows().back(), "Alarms|Configured");
}

TEST_F(Editors, after_delete_the_panels_show_the_node_the_tree_selects) {
  AddSerialPort(3);
  AddMeasDevice("KPMD Digital Panel Meter", "RS485", 10, "Readings Only");
  AddMeasDevice("KPMD Digital Panel Meter", "RS485", 11, "Readings Only");
  boxes.shown.clear();

  Select("COM3\\KPMD10\\Peak");
  Trigger(kCmdDelete);
  // Deleting Peak makes the next item, Valley, current, and the item list shows its rows.
  ASSERT_EQ(frame->TreeWidget()->currentItem(), Node("COM3\\KPMD10\\Valley"));
  EXPECT_EQ(Rows(), (std::vector<std::string>{"Request String|*0AX01\\r", "Response Code|12", "Device Type|0",
                                              "Suspended|0", "Read/Write|RW"}));

  Select("COM3\\KPMD11");
  ASSERT_TRUE(meas->isVisible());
  Trigger(kCmdDelete);
  QTreeWidgetItem* shown = frame->TreeWidget()->currentItem();
  ASSERT_NE(shown, nullptr);
  ASSERT_NE(shown->text(0), "KPMD11");
  // After a device is deleted, the current node is either another device, whose panel shows it, or
  // COM3, with the communication panel shown.
  if (shown->parent()) {
    EXPECT_TRUE(meas->isVisible());
    EXPECT_EQ(meas->shownDevice, shown->text(0));
  } else {
    EXPECT_FALSE(meas->isVisible());
    EXPECT_TRUE(comm->isVisible());
  }
  EXPECT_TRUE(boxes.shown.empty());
}

TEST_F(Editors, deleting_the_last_node_hides_the_panels) {
  AddSerialPort(3);
  Select("COM3");
  ASSERT_TRUE(comm->isVisible());
  frame->TreeWidget()->setFocus();
  QTest::keyClick(frame->TreeWidget(), Qt::Key_Delete);
  // Delete with the tree focused removes COM3, the only node, and every panel ends hidden.
  ASSERT_EQ(frame->TreeWidget()->topLevelItemCount(), 0);
  for (QWidget* panel : std::initializer_list<QWidget*>{comm, meas, custom, tagList})
    EXPECT_FALSE(panel->isVisible()) << panel->objectName().toStdString();
}

TEST_F(Editors, address_box_remembers_its_text_when_it_takes_the_focus) {
  frame->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(frame.get(), 60000));  // generous: a loaded machine is slow
  Trigger(kCmdAddCommDevice);
  Choose(comm->kindList, "Serlink (Port 1000)");
  comm->addressBox->setEditText("10.0.0.5");  // as the program fills it
  comm->modified = false;
  comm->EnableApply(false);
  const int entries = comm->addressBox->count();

  // Passing through the box without a change is no edit.
  comm->addressBox->setFocus();
  comm->kindList->setFocus();
  EXPECT_FALSE(comm->modified);
  EXPECT_FALSE(comm->apply->isEnabled());
  EXPECT_EQ(comm->addressBox->count(), entries);

  // A changed text is an edit and joins the list once.
  comm->addressBox->setFocus();
  comm->addressBox->setEditText("10.0.0.7");
  comm->kindList->setFocus();
  EXPECT_TRUE(comm->modified);
  EXPECT_GE(comm->addressBox->findText("10.0.0.7"), 0);
  const int withNew = comm->addressBox->count();
  comm->addressBox->setFocus();
  comm->kindList->setFocus();
  EXPECT_EQ(comm->addressBox->count(), withNew);
}

TEST_F(Editors, delete_takes_items_and_devices_and_refuses_a_device_with_devices) {
  AddSerialPort(3);
  AddMeasDevice("KTCP Temperature Controller", "RS485", 1, "Readings Only");
  AddMeasDevice("KTCP Temperature Controller", "RS485", 2, "Readings Only");
  boxes.shown.clear();

  Select("COM3");
  Trigger(kCmdDelete);
  // COM3 is refused while devices remain under it. Items and devices go one by one, then the empty
  // COM3 goes too, leaving nothing stored, and the refusal is shown just once.
  EXPECT_EQ(boxes.Texts(), std::vector<std::string>{text::kDevicesFirst});
  Select("COM3\\KTCP01\\Peak");
  QTest::keyClick(frame->TreeWidget(), Qt::Key_Delete);
  EXPECT_EQ(Node("COM3\\KTCP01\\Peak"), nullptr);
  EXPECT_EQ(DumpPath(kCommDevices + "\\COM3\\KTCP01").find("_tagPeak"), std::string::npos);
  Select("COM3\\KTCP01");
  Trigger(kCmdDelete);
  Select("COM3\\KTCP02");
  Trigger(kCmdDelete);
  Select("COM3");
  Trigger(kCmdDelete);
  EXPECT_EQ(frame->TreeWidget()->topLevelItemCount(), 0);
  EXPECT_EQ(DumpPath(kCommDevices), "");
  EXPECT_EQ(boxes.Texts(), std::vector<std::string>{text::kDevicesFirst});
}

TEST_F(Editors, serial_settings_dialog_changes_the_text_only_on_ok) {
  AddSerialPort(3);
  Select("COM3");
  ASSERT_EQ(comm->settings->text(), "9600,o,7,1");
  comm->modified = false;
  OnNextDialog<CCommSettingsDlg>([](CCommSettingsDlg* dialog) {
    dialog->baud->setCurrentIndex(dialog->baud->findText("19200"));
    dialog->reject();
  });
  comm->change->click();
  // Cancel leaves both the text and the modified flag unchanged.
  EXPECT_EQ(comm->settings->text(), "9600,o,7,1");
  EXPECT_FALSE(comm->modified);

  OnNextDialog<CCommSettingsDlg>([](CCommSettingsDlg* dialog) {
    EXPECT_EQ(dialog->parity->currentText(), "Odd");
    dialog->baud->setCurrentIndex(dialog->baud->findText("19200"));
    dialog->parity->setCurrentIndex(dialog->parity->findText("Even"));
    dialog->stopBits->setCurrentIndex(dialog->stopBits->findText("2"));
    dialog->accept();
  });
  comm->change->click();
  // OK rewrites the text as baud, parity letter, data bits and stop bits, and enables Apply.
  EXPECT_EQ(comm->settings->text(), "19200,e,7,2");
  EXPECT_TRUE(comm->modified);
  EXPECT_TRUE(comm->apply->isEnabled());

  // A short text opens at the defaults.
  CCommSettingsDlg shortText("300", nullptr);
  EXPECT_EQ(shortText.SettingsText(), "9600,o,7,1");
  CCommSettingsDlg upper("2400,N,8,2", nullptr);
  // An uppercase parity letter comes back lowercase.
  EXPECT_EQ(upper.SettingsText(), "2400,n,8,2");
}

TEST_F(Editors, user_defined_is_offered_in_every_model_mode_and_single_point_names_block_more_devices) {
  for (int mode : {0, 1, 2}) {
    meas->RefillModels(mode);
    EXPECT_GE(meas->modelList->findText("User Defined"), 0) << mode;
  }
  AddSerialPort(3);
  // Typing into the model field only picks from the list.
  Trigger(kCmdAddMeasDevice);
  const QString entry = meas->modelList->currentText();
  QTest::keyClicks(meas->modelList->lineEdit(), "zz");
  // Typing "zz" leaves the current model unchanged.
  EXPECT_EQ(meas->modelList->currentText(), entry);
  boxes.answers.push_back(MsgAnswer::No);  // the unsaved addition is dropped
  AddMeasDevice("KPMD Digital Panel Meter", "RS232", 0, "Readings Only");
  Select("COM3");
  EXPECT_FALSE(frame->UpdateAddMeasurementDevice());  // its one device has no unit address
}

TEST_F(Editors, close_warnings_follow_what_was_edited_and_written) {
  // Stored before this run: no communication device is written during it.
  {
    MemoryDeviceTree scratch;
    WriterFrameState before;
    CommDeviceWrite write;
    write.fields = {"PC CommPort", "", "3", "", 1000, 2500};
    ASSERT_TRUE(WriteCommDeviceKey(write, before, scratch, boxes).written);
  }
  Trigger(kCmdNew);
  Select("COM3");
  frame->OnAddCustomItem();
  custom->modified = true;
  // With a custom item edited and no device written during this run, saving the device is not
  // offered.
  EXPECT_FALSE(frame->UpdateSaveDevice());

  boxes.shown.clear();
  boxes.answers.push_back(MsgAnswer::No);
  // No to the close warning keeps the window open. The next close, with no answer queued, closes
  // it.
  frame->close();
  EXPECT_TRUE(frame->isVisible());
  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_EQ(boxes.shown[0].text, text::kCloseUnsaved);
  EXPECT_EQ(boxes.shown[0].caption, text::kCaptionCloseWarning);
  EXPECT_EQ(boxes.shown[0].buttons, MsgButtons::YesNoDefaultNo);

  boxes.shown.clear();
  frame->close();
  EXPECT_FALSE(frame->isVisible());
  EXPECT_EQ(boxes.Texts(), std::vector<std::string>{text::kCloseUnsaved});  // no restart notice
}

TEST_F(Editors, hidden_edited_measurement_panel_says_saved_only_after_a_write) {
  AddSerialPort(3);
  auto prepare = [this] {
    Trigger(kCmdAddMeasDevice);
    Choose(meas->modelList, "KTCP Temperature Controller");
    Choose(meas->commStd, "RS485");
    meas->upDown->setValue(1);
    ASSERT_TRUE(meas->modified);
    boxes.shown.clear();
  };
  prepare();
  const char* hive = std::getenv("TALVERN_MACHINE_HIVE");
  ASSERT_NE(hive, nullptr);
  // With the hive file read-only, the write that hiding the panel triggers fails, the system text
  // for status 5 is shown, and nothing is stored. The file is made writable again before the
  // second attempt, which stores the device and shows text::kSaved.
  ASSERT_EQ(::chmod(hive, 0444), 0);
  meas->hide();
  ::chmod(hive, 0644);
  EXPECT_EQ(boxes.Texts(), (std::vector<std::string>{text::kValuesEdited, SystemErrorText(5)}));
  EXPECT_EQ(DumpPath(kCommDevices + "\\COM3\\KTCP01"), "<missing>");

  prepare();
  meas->hide();
  EXPECT_EQ(boxes.Texts(), (std::vector<std::string>{text::kValuesEdited, text::kSaved}));
  EXPECT_NE(DumpPath(kCommDevices + "\\COM3\\KTCP01"), "<missing>");
}

}  // namespace
}  // namespace talvern::setbench
