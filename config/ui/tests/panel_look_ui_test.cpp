// The panels as an engineer sees them, measured without a display: values that read on what they
// stand on (the Advanced Properties' device too), read-only fields that look read-only, up-down
// controls attached to their edits, the custom item's rows inside its tab page, controls that keep
// together in a larger window, and a first window that shows the tree and the panels whole.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QFormLayout>
#include <QFrame>
#include <QImage>
#include <QLineEdit>
#include <QRadioButton>
#include <QScreen>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <QTest>
#include <QTimer>
#include <fstream>
#include <map>
#include <memory>
#include <optional>

#include "config/store/edit_pending.h"
#include "config/store/tests/recording_boxes.h"
#include "config/ui/advanced_props_dialog.h"
#include "config/ui/main_frame.h"
#include "config/ui/qt_device_tree.h"
#include "config/ui/readable_look.h"
#include "config/ui/tests/form_input.h"
#include "platform/registry/registry.h"
#include "server/config/config_tree.h"
#include "testing/child_process.h"
#include "testing/qt_app.h"
#include "testing/test_environment.h"

namespace talvern::setbench {
namespace {

using namespace platform;
using form_input::Choose;

// Seeds the registry with a small plant of two comm devices, each with one measurement device,
// opens the main frame on it and measures the panels as drawn, with no display. TextArea finds
// where a control draws its text, Background takes the commonest colour there, and
// DrawnTextContrast takes the highest contrast any pixel in that area reaches against that colour;
// each value is held to kMinTextContrast. The PanelLook fixture builds a fresh frame for each
// test, and before each tree switch it answers No to a pending custom item so the item is
// discarded. The FirstWindow tests rerun one test in a child process for each offscreen screen
// size they configure.
void WriteKey(const std::string& path, const std::map<std::string, std::string>& texts,
              const std::map<std::string, DWORD>& numbers = {}) {
  ScopedKey key;
  // The key is created under the comm-devices base path, so `path` is relative to it, and a
  // backslash nests a device under its comm device, as in "127_0_0_1\\KPMD01". A failed ASSERT
  // here returns only from WriteKey, and the calling test goes on.
  ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, std::string(tree::kCommDevicesBasePath) + path, "", KEY_ALL_ACCESS,
                           key.out(), nullptr),
            ERROR_SUCCESS);
  // Each map entry becomes one value of the key; texts are written before numbers, and by default
  // there are no numbers.
  for (const auto& [name, text] : texts) RegSetString(key.get(), name, text, true);
  for (const auto& [name, number] : numbers) RegSetDword(key.get(), name, number);
}

// A device server with a meter on it, and a PC comm port with a controller.
void WritePlant() {
  // The key names double as the tree paths the tests select, such as "127_0_0_1" and
  // "127_0_0_1\\KPMD01".
  WriteKey("127_0_0_1", {{"Serial", "9600,o,7,1 RS485 fixed"}, {"Device", "Meters with LX option"},
                         {"Locator", "127.0.0.1"}},
           {{"CommDevice", 4}, {"PortNumber", 32985}});
  WriteKey("127_0_0_1\\KPMD01", {{"Device", "KPMD Digital Panel Meter"}, {"TagSet", "Readings Only"},
                                 {"CommStd", "RS485"}, {"_tagReading", "*01X01\\r~10~0~0~R~"},
                                 {"_tagPeak", "*01X01\\r~11~0~0~RW~"}});
  // A second comm device under a different key, so the tree holds more than one root.
  WriteKey("COM2", {{"Serial", "9600,o,7,1 RS232 fixed"}, {"Device", "PC CommPort"}},
           {{"CommDevice", 3}, {"PortNumber", 2}});
  WriteKey("COM2\\KTCP", {{"Device", "KTCP Temperature Controller"}, {"_tagReading", "*X01\\r~10~0~0~R~"}});
}

// Where a control draws its text: inside its frame, beside a combo's arrow or a radio's circle.
QRect TextArea(QWidget* control) {
  QStyle* style = control->style();
  // An editable combo draws its text in its own line edit, so that edit's geometry is the area.
  // For a plain combo, the style is asked for the edit field beside the arrow, with an option
  // built from the box because no paint is under way.
  if (auto* box = qobject_cast<QComboBox*>(control)) {
    if (box->isEditable()) return box->lineEdit()->geometry();
    QStyleOptionComboBox option;
    option.initFrom(box);
    option.editable = false;
    option.currentText = box->currentText();
    return style->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, box);
  }
  // For a radio button the contents rect leaves out the indicator, so the dark ring of the circle
  // is not counted as text.
  if (auto* radio = qobject_cast<QRadioButton*>(control)) {
    QStyleOptionButton option;
    option.initFrom(radio);
    option.text = radio->text();
    return style->subElementRect(QStyle::SE_RadioButtonContents, &option, radio);
  }
  // For any other control the rect is inset by the style's frame width plus one pixel, which keeps
  // the frame's border lines out of the measured area; a frame width of 2 gives an inset of 3 on
  // each side.
  const int frame = style->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, control) + 1;
  return control->rect().adjusted(frame, frame, -frame, -frame);
}

// The colour most of the area shows.
QColor Background(const QImage& image, const QRect& area) {
  // Exact RGB values are counted, so antialiased text pixels scatter over many keys, while the
  // plain background collects one large count.
  std::map<QRgb, int> counts;
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x) ++counts[image.pixel(x, y)];
  // max_element keeps the first of equal counts, and std::map orders keys by QRgb, so a tie goes
  // to the smallest colour value.
  return QColor::fromRgb(std::max_element(counts.begin(), counts.end(), [](const auto& a, const auto& b) {
                           return a.second < b.second;
                         })->first);
}

// The contrast of the text a control draws against what it stands on, as drawn.
double DrawnTextContrast(QWidget* control) {
  const QImage image = control->grab().toImage();
  // The text area is clipped to the grabbed image, whose size is taken in logical pixels, so reads
  // never leave the image.
  const QRect area = TextArea(control) & QRect(QPoint(0, 0), image.size() / control->devicePixelRatioF());
  const QColor background = Background(image, area);
  // Starts at 1, the ratio of a colour with itself, so an area with no text yields 1 and fails any
  // threshold above it.
  double best = 1;
  // The maximum over the area is kept, so the glyphs' strongest pixels decide and their faded
  // antialiased edges cannot lower the result.
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x)
      best = std::max(best, ContrastRatio(QColor::fromRgb(image.pixel(x, y)), background));
  return best;
}

class PanelLook : public ::testing::Test {
 protected:
  void SetUp() override {
    talvern::testing::QtApp();
    // Every test starts from pending-edit flag 0 and a freshly written plant.
    EditPendingFlag(0);
    WritePlant();
    frame = std::make_unique<CMainFrame>(&boxes);
    frame->View()->OnInitialUpdate();
    frame->show();
    // Events are processed so the shown frame lays out its panels before a test measures or reads
    // them.
    QApplication::processEvents();
    view = frame->View();
  }
  void TearDown() override {
    // Queued answers are dropped before the frame is destroyed, so an answer left over from the
    // test cannot be consumed while the frame is torn down.
    boxes.answers.clear();
    frame->hide();
    frame.reset();
  }
  // These tests look at panels: an item left pending by the last look is discarded, not saved.
  void DiscardPendingItem() {
    // push_front puts No ahead of any answer the test has queued, so the prompt raised by
    // switching away from a modified custom item is answered first and the item is discarded.
    if (view && view->customItem->modified) boxes.answers.push_front(MsgAnswer::No);
  }
  void AddCustomItem() {
    DiscardPendingItem();
    frame->Action(kCmdAddCustomItem)->trigger();
  }
  void Select(const QString& path) {
    DiscardPendingItem();
    // The path is split on backslashes, one tree level per part: "127_0_0_1\\KPMD01\\Reading"
    // walks three levels. A failed ASSERT returns only from Select.
    QTreeWidgetItem* node = QtDeviceTree(frame->TreeWidget()).ItemAt(path.split('\\'));
    ASSERT_NE(node, nullptr) << path.toStdString();
    frame->TreeWidget()->setCurrentItem(node);
    // Lets the change of current item show its panel before the caller reads it.
    QApplication::processEvents();
  }
  // The geometry of a control in its panel's coordinates.
  static QRect In(QWidget* panel, QWidget* control) {
    // mapTo walks the parent chain, so control must be a descendant of panel.
    return QRect(control->mapTo(panel, QPoint(0, 0)), control->size());
  }

  setbench::testing::RecordingBoxes boxes;
  std::unique_ptr<CMainFrame> frame;
  CSetbenchViewer* view = nullptr;
};

TEST(ReadableLook, contrast_follows_luminance_and_text_is_moved_only_as_far_as_needed) {
  EXPECT_NEAR(ContrastRatio(Qt::black, Qt::white), 21.0, 0.01);
  EXPECT_NEAR(ContrastRatio(QColor("#777777"), Qt::white), 4.48, 0.01);
  // A colour that already reaches the minimum on the background is returned unchanged.
  EXPECT_EQ(ReadableOn(Qt::black, QColor("#efefef")), QColor(Qt::black));  // readable already: kept
  const QColor grey("#bebebe");
  // #bebebe on #efefef is too faint, so it must be moved far enough to reach the minimum, yet stay
  // lighter than black.
  const QColor moved = ReadableOn(grey, QColor("#efefef"));
  EXPECT_GE(ContrastRatio(moved, QColor("#efefef")), kMinTextContrast);
  EXPECT_GT(moved.lightness(), 0);  // still lighter than black: it stays a disabled look
  // Darkening cannot help here: even black on #202020 gives only about 1.3, so ReadableOn has to
  // move the text lighter to pass.
  EXPECT_GE(ContrastRatio(ReadableOn(QColor("#404040"), QColor("#202020")), QColor("#202020")), kMinTextContrast);
}

TEST_F(PanelLook, a_shown_device_reads_on_the_window_background) {
  Select("127_0_0_1");
  CCommDeviceDlg* comm = view->commDevice;
  ASSERT_TRUE(comm->isVisible());
  const QImage drawn = comm->grab().toImage();
  // The pixel two in from the bottom-right corner is bare panel, and it must be the application's
  // window colour.
  EXPECT_EQ(QColor(drawn.pixel(drawn.width() - 2, drawn.height() - 2)), QApplication::palette().color(QPalette::Window));

  // Every value of the device, disabled or read-only, against what it stands on.
  const std::pair<const char*, QWidget*> commValues[] = {
      {"kind", comm->kindList}, {"address", comm->addressBox}, {"port", comm->portEdit},
      {"RS-232", comm->rs232},  {"RS-485", comm->rs485},       {"settings", comm->settings}};
  // Each value is checked against whatever it is drawn on, whether it is disabled, read-only or a
  // radio.
  for (const auto& [name, control] : commValues)
    EXPECT_GE(DrawnTextContrast(control), kMinTextContrast) << name;
  // The disabled kind list and RS-485 radio passed the contrast check above, so being disabled
  // does not fade them below the minimum.
  EXPECT_FALSE(comm->kindList->isEnabled());
  EXPECT_FALSE(comm->rs485->isEnabled());

  Select("127_0_0_1\\KPMD01");
  CMeasDeviceDlg* meas = view->measDevice;
  ASSERT_TRUE(meas->isVisible());
  const std::pair<const char*, QWidget*> measValues[] = {{"communication device", meas->commList},
                                                         {"model", meas->modelList},
                                                         {"comm standard", meas->commStd},
                                                         {"unit address", meas->unitAddress},
                                                         {"property list", meas->tagSetList}};
  for (const auto& [name, control] : measValues)
    EXPECT_GE(DrawnTextContrast(control), kMinTextContrast) << name;
  EXPECT_FALSE(meas->modelList->isEnabled());
}

TEST_F(PanelLook, advanced_properties_shows_its_disabled_device_name_as_readable_as_the_panels) {
  Select("127_0_0_1");
  frame->UpdateMenus();
  QString shown;
  bool enabled = true;
  double contrast = 0;
  // A zero-delay timer fires once an event loop runs, and that is the modal dialog's own loop
  // started by trigger(). The lambda therefore finds the dialog active, reads it and rejects it so
  // trigger() returns.
  QTimer::singleShot(0, [&] {
    auto* dialog = dynamic_cast<CAdvancedPropsDlg*>(QApplication::activeModalWidget());
    // If nothing is modal, the captured values keep their defaults and the checks below fail.
    if (!dialog) return;
    shown = dialog->deviceName->text();
    enabled = dialog->deviceName->isEnabled();
    contrast = DrawnTextContrast(dialog->deviceName);
    dialog->reject();
  });
  frame->Action(kCmdFeatures)->trigger();
  EXPECT_EQ(shown, "127_0_0_1");
  EXPECT_FALSE(enabled);
  EXPECT_GE(contrast, kMinTextContrast);
}

TEST_F(PanelLook, up_down_is_attached_to_its_edit_shows_no_number_and_keeps_its_steps_and_limits) {
  CCommDeviceDlg* comm = view->commDevice;
  CMeasDeviceDlg* meas = view->measDevice;
  // A new comm device whose kind is PC CommPort gets an enabled up-down for its port.
  frame->Action(kCmdAddCommDevice)->trigger();
  Choose(comm->kindList, "PC CommPort");
  ASSERT_TRUE(comm->upDown->isEnabled());
  auto click = [](CUpDownCtrl* upDown, bool up) {
    // Clicks at a quarter of the height for up and at three quarters for down, which hits the
    // upper or the lower button half.
    QTest::mouseClick(upDown, Qt::LeftButton, {}, QPoint(upDown->width() / 2, upDown->height() * (up ? 1 : 3) / 4));
  };
  click(comm->upDown, true);
  EXPECT_EQ(comm->portEdit->text(), "3");
  // At 199 a step up leaves 199, and at 1 a step down leaves 1, so the port stays within 1..199.
  comm->upDown->setValue(199);
  click(comm->upDown, true);
  EXPECT_EQ(comm->portEdit->text(), "199");
  comm->upDown->setValue(1);
  click(comm->upDown, false);
  EXPECT_EQ(comm->portEdit->text(), "1");
  QTest::mouseClick(comm->apply, Qt::LeftButton);

  Select("127_0_0_1");
  frame->Action(kCmdAddMeasDevice)->trigger();
  ASSERT_TRUE(meas->isVisible());
  ASSERT_TRUE(meas->upDown->isEnabled());
  // Two steps up from 254 stop at 255, and a step down from 0 stays at 0, so the unit address
  // stays within 0..255.
  meas->upDown->setValue(254);
  click(meas->upDown, true);
  click(meas->upDown, true);
  EXPECT_EQ(meas->unitAddress->text(), "255");
  meas->upDown->setValue(0);
  click(meas->upDown, false);
  EXPECT_EQ(meas->unitAddress->text(), "0");

  const struct {
    const char* name;
    QWidget* panel;
    QLineEdit* edit;
    CUpDownCtrl* upDown;
  } pairs[] = {{"port", comm, comm->portEdit, comm->upDown}, {"unit address", meas, meas->unitAddress, meas->upDown}};
  for (const auto& pair : pairs) {
    // Any line edit the up-down owns must be hidden from it, so the only number on screen is the
    // one in the attached edit.
    for (QLineEdit* own : pair.upDown->findChildren<QLineEdit*>())
      EXPECT_FALSE(own->isVisibleTo(pair.upDown)) << pair.name << ": a number of its own";
    const QRect edit = In(pair.panel, pair.edit), upDown = In(pair.panel, pair.upDown);
    // QRect::right is left + width - 1, so left == edit.right() + 1 means the two touch with no
    // gap and no overlap.
    EXPECT_EQ(upDown.left(), edit.right() + 1) << pair.name;
    EXPECT_EQ(upDown.top(), edit.top()) << pair.name;
    EXPECT_EQ(upDown.height(), edit.height()) << pair.name;
    // Narrower than the edit is tall: only the arrow buttons, no number field.
    EXPECT_LT(upDown.width(), edit.height()) << pair.name << ": buttons only";
  }
}

TEST_F(PanelLook, custom_item_argument_rows_stand_inside_the_tab_page_on_the_fields_left_edge) {
  Select("127_0_0_1\\KPMD01");
  AddCustomItem();
  CCustomItemDlg* custom = view->customItem;
  ASSERT_TRUE(custom->isVisible());
  Choose(custom->equationList, "Eq C -- Number Decimal/Hex Response.");
  auto* page = custom->findChild<QFrame*>("page");
  ASSERT_NE(page, nullptr);
  auto* form = qobject_cast<QFormLayout*>(page->layout());
  ASSERT_NE(form, nullptr);

  const std::pair<int, QLineEdit*> tabs[] = {{CCustomItemDlg::kReadParse, custom->request},
                                             {CCustomItemDlg::kWriteParse, custom->writeExpression}};
  for (const auto& [tab, field] : tabs) {
    custom->tabs->setCurrentIndex(tab);
    QApplication::processEvents();
    // The page's inside is its rect in the dialog, inset by its frame width on every side.
    const QRect inside = In(custom, page).adjusted(page->frameWidth(), page->frameWidth(), -page->frameWidth(),
                                                   -page->frameWidth());
    const QRect fieldRect = In(custom, field);
    const QRect labelRect = In(custom, form->labelForField(field));
    int rows = 0;
    for (int i = 0; i < kArgumentsPerSide; ++i) {
      // Only the argument rows the chosen equation shows are checked and counted.
      if (!custom->argumentEdits[i]->isVisibleTo(custom)) continue;
      ++rows;
      const QRect edit = In(custom, custom->argumentEdits[i]), label = In(custom, custom->argumentLabels[i]);
      EXPECT_TRUE(inside.contains(edit)) << "tab " << tab << " row " << i;
      EXPECT_TRUE(inside.contains(label)) << "tab " << tab << " row " << i;
      // Rows share the left edge of the tab's own field and of its label, and they never reach
      // past the field's right edge.
      EXPECT_EQ(edit.left(), fieldRect.left()) << "tab " << tab << " row " << i;
      EXPECT_EQ(label.left(), labelRect.left()) << "tab " << tab << " row " << i;
      EXPECT_LE(edit.right(), fieldRect.right()) << "tab " << tab << " row " << i;
    }
    // Eq C shows three argument rows on the read-parse tab and four on the write-parse tab.
    EXPECT_EQ(rows, tab == CCustomItemDlg::kReadParse ? 3 : 4);
  }
}

TEST_F(PanelLook, read_only_fields_stand_on_the_window_background_and_take_no_focus) {
  Select("127_0_0_1\\KPMD01");
  frame->activateWindow();
  // The frame must be active before the clicks, or a missing focus would prove nothing.
  ASSERT_TRUE(QTest::qWaitForWindowActive(frame.get(), 60000));  // generous: a loaded machine is slow
  AddCustomItem();
  CCustomItemDlg* custom = view->customItem;
  Choose(custom->equationList, "Eq C -- Number Decimal/Hex Response.");
  const struct {
    const char* name;
    QWidget* panel;
    int tab;
    QLineEdit* field;
  } fields[] = {{"Comm. Settings", view->commDevice, -1, view->commDevice->settings},
                {"Read Parse Format", custom, CCustomItemDlg::kReadParse, custom->readExpression},
                {"Write Equation", custom, CCustomItemDlg::kWriteParse, custom->writeExpression}};
  for (const auto& [name, panel, tab, field] : fields) {
    // A negative tab marks the comm panel's field, shown by selecting the comm device; the others
    // need a new custom item on their tab.
    if (tab < 0) {
      Select("127_0_0_1");
    } else {
      Select("127_0_0_1\\KPMD01");
      // The custom item is added again because selecting another node discards the pending one.
      AddCustomItem();
      custom->tabs->setCurrentIndex(tab);
    }
    QApplication::processEvents();
    ASSERT_TRUE(field->isVisible()) << name;
    // A click in the middle of a read-only field must leave the focus elsewhere.
    QTest::mouseClick(field, Qt::LeftButton, {}, QPoint(field->width() / 2, field->height() / 2));
    EXPECT_FALSE(field->hasFocus()) << name;
    const QImage drawn = field->grab().toImage();
    // The commonest colour in the text area is the panel's window colour, not an edit's base
    // colour.
    EXPECT_EQ(Background(drawn, TextArea(field)), panel->palette().color(QPalette::Window)) << name;
    EXPECT_GE(DrawnTextContrast(field), kMinTextContrast) << name;
  }
  // An editable field beside them still takes the focus.
  custom->tabs->setCurrentIndex(CCustomItemDlg::kMain);
  // itemName is on the main tab of the custom item left open by the last loop pass.
  QTest::mouseClick(custom->itemName, Qt::LeftButton);
  EXPECT_TRUE(custom->itemName->hasFocus());
}

TEST_F(PanelLook, a_larger_window_keeps_controls_together_and_grows_only_long_fields) {
  // Large enough that each panel is wider than 1200, the bound asserted below.
  frame->resize(1700, 1000);
  QApplication::processEvents();
  CCommDeviceDlg* comm = view->commDevice;
  CMeasDeviceDlg* meas = view->measDevice;
  CCustomItemDlg* custom = view->customItem;
  const struct {
    const char* name;
    QWidget* control;
    bool grows;
  } controls[] = {
      {"kind", comm->kindList, false},
      {"address", comm->addressBox, true},
      {"port", comm->portEdit, false},
      {"serial bus", comm->rs232->parentWidget(), false},
      {"settings", comm->settings, false},
      {"change", comm->change, false},
      {"comm apply", comm->apply, false},
      {"communication device", meas->commList, false},
      {"model", meas->modelList, true},
      {"comm standard", meas->commStd, false},
      {"unit address", meas->unitAddress, false},
      {"property list", meas->tagSetList, false},
      {"meas apply", meas->apply, false},
      {"equation", custom->equationList, false},
      {"item name", custom->itemName, false},
      {"response type", custom->responseType, false},
      {"request", custom->request, true},
      {"read parse format", custom->readExpression, true},
      {"argument", custom->argumentEdits[0], false},
      {"custom apply", custom->apply, false},
      {"item names", view->tagList->names, false},
      {"item values", view->tagList->values, true},
      {"alarms", view->tagList->alarms, false},
  };
  const struct {
    QWidget* panel;
    std::function<void()> show;
  } panels[] = {{comm, [&] { Select("127_0_0_1"); }},
                {meas, [&] { Select("127_0_0_1\\KPMD01"); }},
                {custom, [&] {
                   Select("127_0_0_1\\KPMD01");
                   AddCustomItem();
                   Choose(custom->equationList, "Eq C -- Number Decimal/Hex Response.");
                 }},
                {view->tagList, [&] { Select("127_0_0_1\\KPMD01\\Reading"); }}};
  for (const auto& [panel, show] : panels) {
    show();
    // With the panel over 1200 wide, a growing control must be wider than 600.
    ASSERT_GT(panel->width(), 1200);
    for (const auto& [name, control, grows] : controls) {
      // Each panel checks only its own controls from the list.
      if (!panel->isAncestorOf(control)) continue;
      // The custom panel's controls sit on two tabs: request, read expression and the first
      // argument on the read-parse tab, all others on the main tab.
      if (panel == custom)
        custom->tabs->setCurrentIndex(control == custom->request || control == custom->readExpression ||
                                              control == custom->argumentEdits[0]
                                          ? CCustomItemDlg::kReadParse
                                          : CCustomItemDlg::kMain);
      QApplication::processEvents();
      if (grows)
        EXPECT_GT(control->width(), panel->width() / 2) << name;
      else
        EXPECT_EQ(control->width(), control->sizeHint().width()) << name;
    }
  }
  Select("127_0_0_1");
  // The radio buttons stay within 20 pixels of each other instead of spreading across the wide
  // panel.
  EXPECT_LE(In(comm, comm->rs485).left() - In(comm, comm->rs232).right(), 20) << "the radio buttons side by side";
  EXPECT_EQ(In(comm, comm->upDown).left(), In(comm, comm->portEdit).right() + 1);
}

// Run in a process of its own per screen size by the test below; alone, on the test screen.
TEST(FirstWindow, opens_tall_for_the_tree_and_whole_for_the_panels_centred_on_the_screen) {
  talvern::testing::QtApp();
  WritePlant();
  // A third comm device adds rows to the tree.
  WriteKey("10_0_0_7", {{"Serial", "9600,o,7,1 RS485 fixed"}, {"Device", "Term Serv (TCP)"}, {"Locator", "10.0.0.7"}},
           {{"CommDevice", 4}, {"PortNumber", 2000}});
  setbench::testing::RecordingBoxes boxes;
  auto frame = std::make_unique<CMainFrame>(&boxes);
  frame->View()->OnInitialUpdate();
  frame->show();
  QApplication::processEvents();
  // Every node is expanded, so the count of rows below covers the whole tree.
  frame->TreeWidget()->expandAll();

  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  const QRect window = frame->frameGeometry();
  SCOPED_TRACE(std::to_string(screen.width()) + "x" + std::to_string(screen.height()) + " screen, window " +
               std::to_string(window.width()) + "x" + std::to_string(window.height()));
  EXPECT_TRUE(screen.contains(window));
  // The left and right margins differ by at most 1 pixel: a 1000-wide window on a 1280-wide screen
  // has 140 on each side.
  EXPECT_LE(std::abs((window.left() - screen.left()) - (screen.right() - window.right())), 1);
  EXPECT_LE(std::abs((window.top() - screen.top()) - (screen.bottom() - window.bottom())), 1);
  CSetbenchViewer* view = frame->View();
  for (QWidget* panel : std::initializer_list<QWidget*>{view->tagList, view->commDevice, view->measDevice,
                                                        view->customItem}) {
    EXPECT_GE(view->width(), panel->sizeHint().width()) << panel->objectName().toStdString();
    EXPECT_GE(view->height(), panel->sizeHint().height()) << panel->objectName().toStdString();
  }
  QTreeWidget* tree = frame->TreeWidget();
  // The height of one row, from the first top-level node.
  const int row = tree->visualItemRect(tree->topLevelItem(0)).height();
  ASSERT_GT(row, 0);
  // At least 25 rows fit: rows of 20 pixels need a viewport 500 tall.
  EXPECT_GE(tree->viewport()->height(), 25 * row) << "rows of " << row << " pixels";
  frame->hide();
}

TEST(FirstWindow, fits_a_1280x1024_and_a_1024x768_screen) {
  const char* before = getenv("QT_QPA_PLATFORM");
  // The current platform setting is saved so it can be restored after the loop.
  const std::optional<std::string> kept = before ? std::optional<std::string>(before) : std::nullopt;
  for (const auto& [width, height] : {std::pair{1280, 1024}, std::pair{1024, 768}}) {
    SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
    const std::string config = talvern::testing::TestDir() + "/screen-" + std::to_string(width) + ".json";
    // One offscreen screen of the given size at 96 DPI and device pixel ratio 1, written as a
    // config file for the child.
    std::ofstream(config) << R"({"screens":[{"name":"screen","x":0,"y":0,"width":)" << width
                          << R"(,"height":)" << height << R"(,"logicalDpi":96,"logicalBaseDpi":96,"dpr":1}]})";
    // Set in this process so that the child started next inherits it.
    setenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + config).c_str(), 1);
    // Reruns this same test binary, filtered down to the one FirstWindow test, so each screen size
    // gets a fresh application.
    talvern::testing::ChildProcess child(
        {"/proc/self/exe",
         "--gtest_filter=FirstWindow.opens_tall_for_the_tree_and_whole_for_the_panels_centred_on_the_screen"},
        talvern::testing::ChildProcess::Pipes::kNone);
    // Exit code 0 means the filtered test passed; the child gets up to 120 s.
    EXPECT_EQ(child.ExitCode(120000), 0);
  }
  if (kept)
    setenv("QT_QPA_PLATFORM", kept->c_str(), 1);
  else
    unsetenv("QT_QPA_PLATFORM");
}

}  // namespace
}  // namespace talvern::setbench
