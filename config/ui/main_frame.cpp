/*
 * Builds the main window (menus, toolbar, status bar, the docked device tree and the form view)
 * and answers its commands by driving the view's communication, measurement and custom item
 * panels. Before the communication and measurement add commands replace a panel, they run
 * ApplyCommDevice, which gives the three panels' modified flags and savers to RunSaveRoutine; a
 * nonzero result stops the command. Writers run with writing_ set and the tree's signals blocked,
 * so the selection changes they make do not switch panels. The Add submenu's entry states need the
 * save routine's answer, which may show a modal box, so that question is asked with the menus
 * closed and the answer waits in addMenuAnswer_ while the submenu opens again.
 */
#include "config/ui/main_frame.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QLabel>
#include <QMenuBar>
#include <QMimeData>
#include <QScreen>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>

#include "config/store/custom_item_writer.h"
#include "config/store/edit_pending.h"
#include "config/store/meas_device_writer.h"
#include "config/store/setbench_texts.h"
#include "config/ui/about_dialog.h"
#include "config/ui/combo_select.h"
#include "config/ui/help_router.h"
#include "config/ui/latin1_text.h"
#include "config/ui/qt_message_boxes.h"
#include "server/config/config_tree.h"

namespace talvern::setbench {
namespace {

using namespace platform;

// "Updating Records" while a writer works.
class CStandbyDlg : public QDialog {
 public:
  // Shows itself at once and is not modal, so it stays up only while its owner holds it; writeKey
  // keeps it in a unique_ptr and resets it right after the write.
  explicit CStandbyDlg(QWidget* owner) : QDialog(owner) {
    setObjectName("dialog148");
    setWindowTitle(text::kStandbyCaption);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(text::kStandbyText, this));
    show();
  }
};

}  // namespace

// Without caller boxes the frame owns QtMessageBoxes and points boxes_ at them. The view is
// created before the panels' callbacks are set, and WireItemEditors needs both view_ and boxes_.
CMainFrame::CMainFrame(MessageBoxes* boxes) {
  if (!boxes) {
    ownBoxes_ = std::make_unique<QtMessageBoxes>(this);
    boxes = ownBoxes_.get();
  }
  boxes_ = boxes;
  setObjectName("mainframe");
  setWindowTitle(text::kAppTitle);
  setAcceptDrops(true);
  // Only a primary screen narrower than 700 pixels changes the geometry: the window is then placed
  // at the origin at 540 by 450.
  if (const QScreen* screen = QGuiApplication::primaryScreen(); screen && screen->geometry().width() < 700)
    setGeometry(0, 0, 540, 450);

  treeBar_ = new QDockWidget("OPC Tag Tree", this);
  treeBar_->setObjectName("123");
  treeBar_->setAllowedAreas(Qt::LeftDockWidgetArea);
  treeBar_->setMinimumWidth(170);
  addDockWidget(Qt::LeftDockWidgetArea, treeBar_);

  view_ = new CSetbenchViewer(this, this);
  setCentralWidget(view_);
  // The communication panel's Apply returns the routine's result, so the panel can tell a refused
  // save from a stored one.
  view_->commDevice->onApply = [this] {
    const int result = ApplyCommDevice(0);
    // A single-point family is one instrument: its measurement device comes next (none for a device
    // that was no longer stored, which the panel no longer shows).
    if (result == 0 && state_.lastKindIndex == 3 && !view_->commDevice->shownKey.isEmpty())
      QTimer::singleShot(0, this, &CMainFrame::OnAddMeasurementDevice);
    return result;
  };
  // The measurement panel's Apply runs the same routine as the communication panel, but its result
  // is not returned.
  view_->measDevice->onApply = [this] { ApplyCommDevice(0); };
  // The panel's new device goes through the frame's writer, which holds the tree's signals and may
  // switch to the custom item panel.
  view_->measDevice->addDevice = [this](const MeasDeviceInput& input) { return WriteMeasurementDevice(input); };
  WireItemEditors();

  BuildMenus();
  auto* idle = new QLabel("For Help, press F1", this);
  idle->setObjectName("57345");
  statusBar()->addWidget(idle, 1);
  periphery_ = new CFramePeriphery(this);
}

CMainFrame::~CMainFrame() = default;

// The object name "cmd<id>" lets Action find the action again, and the data holds the id for F1
// help on a hovered entry. The status tip is the prompt's first line: "Save the active
// document\nSave" gives "Save the active document". Adding the action to the frame as well keeps
// its shortcut working when no menu is given.
QAction* CMainFrame::AddAction(QMenu* menu, int id, const QString& text, const QString& prompt) {
  auto* action = new QAction(text, this);
  action->setObjectName(QString("cmd%1").arg(id));
  action->setStatusTip(prompt.section('\n', 0, 0));
  action->setData(id);
  if (menu) menu->addAction(action);
  addAction(action);
  return action;
}

// Finds the action by the object name AddAction gave it; null for an id that was never added.
QAction* CMainFrame::Action(int id) const { return findChild<QAction*>(QString("cmd%1").arg(id)); }

void CMainFrame::BuildMenus() {
  QMenu* file = menuBar()->addMenu("&File");
  QAction* save = AddAction(file, kCmdSave, "&Save\tCtrl+S", "Save the active document\nSave");
  save->setShortcut(QKeySequence("Ctrl+S"));
  AddAction(file, kCmdSaveAs, "Save &As...", "Save the active document with a new name\nSave As");
  file->addSeparator();
  QAction* print = AddAction(file, kCmdPrint, "&Print...\tCtrl+P", "Print the active document\nPrint");
  print->setShortcut(QKeySequence("Ctrl+P"));
  file->addSeparator();
  connect(AddAction(file, kCmdExit, "E&xit", "Quit the application; prompts to save documents\nExit"),
          &QAction::triggered, this, &QWidget::close);

  QMenu* device = deviceMenu_ = menuBar()->addMenu("&Device");
  QMenu* add = addMenu_ = device->addMenu("&Add");
  connect(AddAction(add, kCmdAddCommDevice, "Communication", "Add communications device"), &QAction::triggered,
          this, &CMainFrame::OnAddCommDevice);
  connect(AddAction(add, kCmdAddMeasDevice, "Measurement", "Add Measurement Device"), &QAction::triggered, this,
          &CMainFrame::OnAddMeasurementDevice);
  connect(AddAction(add, kCmdAddCustomItem, "Custom Item", "Add custom OPC item"), &QAction::triggered, this,
          &CMainFrame::OnAddCustomItem);
  connect(AddAction(device, kCmdDelete, "De&lete", "Delete selected device"), &QAction::triggered, this,
          &CMainFrame::OnDeleteDevice);
  connect(AddAction(device, kCmdSaveDevice, "Save ", "Save new device or edited parameters"), &QAction::triggered,
          this, &CMainFrame::OnSaveDevice);
  connect(add, &QMenu::aboutToShow, this, &CMainFrame::OnAddMenuAboutToShow);
  // Save is enabled only while the measurement or communication panel is modified, and this is
  // checked again each time the Device menu opens.
  connect(device, &QMenu::aboutToShow, this, [this] { Action(kCmdSaveDevice)->setEnabled(UpdateSaveDevice()); });

  QMenu* view = menuBar()->addMenu("&View");
  QAction* tagList = AddAction(view, kCmdViewTagList, "Tag List", "Show Treeview of Devices");
  tagList->setCheckable(true);
  tagList->setChecked(true);
  connect(tagList, &QAction::triggered, this, &CMainFrame::OnViewTagList);
  AddAction(view, kCmdOptions, "&Options");
  QAction* features = AddAction(view, kCmdFeatures, "Features");
  // Features starts disabled; UpdateMenus enables it each time the View menu opens and a top-level
  // node is selected.
  features->setEnabled(false);
  connect(features, &QAction::triggered, this, &CMainFrame::OnFeatures);
  connect(view, &QMenu::aboutToShow, this, [this] { UpdateMenus(); });

  QMenu* help = menuBar()->addMenu("&Help");
  connect(AddAction(help, kCmdHelpTopics, "&Help Topics", "List Help topics\nHelp Topics"), &QAction::triggered,
          this, [] { AppHelp().ShowTopics(); });
  help->addSeparator();
  connect(AddAction(help, kCmdAbout, "&About Setbench..."), &QAction::triggered, this, [this] {
    CAboutDlg about(this);
    about.exec();
  });
  // Every menu records the id of the entry under the pointer, so that F1 pressed while a menu is
  // open asks for help on that command.
  for (QMenu* menu : {file, device, add, view, help})
    connect(menu, &QMenu::hovered, this, [this](QAction* action) { hoveredCommand_ = action->data().toInt(); });

  // Shortcuts without a menu entry.
  QAction* f1 = AddAction(nullptr, kCmdHelp, "Help");
  f1->setShortcut(QKeySequence(Qt::Key_F1));
  connect(f1, &QAction::triggered, this, [this] {
    // With no popup open the help call gets 0 instead of the last hovered command.
    const int command = QApplication::activePopupWidget() ? hoveredCommand_ : 0;
    AppHelp().WinHelp(static_cast<unsigned long>(command), 1);
  });
  QAction* newDocument = AddAction(nullptr, kCmdNew, "New");
  newDocument->setShortcut(QKeySequence("Ctrl+N"));
  // New and Open both just run the document cycle; neither opens a file.
  connect(newDocument, &QAction::triggered, this, &CMainFrame::NewDocumentCycle);
  QAction* open = AddAction(nullptr, kCmdOpen, "Open");
  open->setShortcut(QKeySequence("Ctrl+O"));
  connect(open, &QAction::triggered, this, &CMainFrame::NewDocumentCycle);

  QToolBar* toolbar = addToolBar("Standard");
  toolbar->setObjectName("59392");
  toolbar->setIconSize(QSize(16, 15));
  toolbar->addAction(save);
  toolbar->addSeparator();
  toolbar->addAction(print);
}

// The reader fills records_ and the tree adapter and reports through boxes_. The signal blocker
// keeps the nodes added during loading from sending selection notifications that would switch
// panels.
void CMainFrame::LoadTree() {
  CConfigReader context;
  context.list = &records_;
  context.tree = treeAdapter_.get();
  context.boxes = boxes_;
  context.messageMode = 1;
  const QSignalBlocker quiet(tree_);
  LoadCommDevices(context, HKEY_LOCAL_MACHINE, tree::kCommDevicesBasePath, 4);
}

void CMainFrame::NewDocumentCycle() {
  // Each cycle used to read the tree again on top of what it showed: start from an empty one.
  {
    const QSignalBlocker quiet(tree_);
    // Clearing with the signals held emits no selection change for the removed nodes.
    tree_->clear();
  }
  // The pointer is compared only, and the items it was compared against are gone, so it is dropped
  // with them.
  currentOnPress_ = nullptr;
  records_.clear();
  view_->OnInitialUpdate();
}

// Each entry gives RunSaveRoutine a panel's modified flag, its saver and, for the measurement and
// custom panels, how to drop the edit. The entries are listed measurement, communication, custom.
// A nonzero askFirst becomes the routine's ask-first flag.
int CMainFrame::ApplyCommDevice(int askFirst) {
  CMeasDeviceDlg* meas = view_->measDevice;
  CCustomItemDlg* custom = view_->customItem;
  const EditingPanels panels{
      {meas->modified, [this] { return SaveMeasDevicePanel(); }, [meas] { meas->modified = false; }},
      {view_->commDevice->modified, [this] { return SaveCommDevicePanel(); }, {}},
      // Its Apply stores the item: clearing the flag alone used to throw an unsaved item away.
      {custom->modified, [custom] { return custom->Apply() ? 0 : kApplyFailed; },
       [custom] { custom->modified = false; }},
  };
  const int result = RunSaveRoutine(panels, askFirst != 0, *boxes_);
  // Only a zero result locks the address box; a failed or cancelled routine leaves the panel
  // editable.
  if (result == 0) view_->commDevice->addressBox->setEnabled(false);
  return result;
}

// Always returns 0, even when the mixed-device check refuses, so a refusal here never counts as a
// failed apply. A unit address such as "12" gives 12 > 0 and locks the address box, and so does a
// selected multipoint node; text that is not a number gives 0.
int CMainFrame::SaveMeasDevicePanel() {
  CMeasDeviceDlg* meas = view_->measDevice;
  const QTreeWidgetItem* selected = tree_ ? tree_->currentItem() : nullptr;
  if (meas->unitAddress->text().toLong() > 0 ||
      (selected && selected->data(0, QtDeviceTree::kImageRole).toInt() == kImageMultipoint))
    view_->commDevice->addressBox->setEnabled(false);
  // The pending flag is cleared before the checks and set again only when the mixed-device check
  // refuses, so the refused edit stays pending.
  EditPendingFlag(0);
  const auto data = meas->DeviceData();
  // With no device data from the panel nothing is checked or written.
  if (!data) return 0;
  // The checks come before the one and only write: a device is never written and then refused.
  const MeasDeviceNames names = FormMeasDeviceNames(*data);
  if (MixesSingleAndMultipoint(Tree(), data->commDeviceName, names.address, names.ownKey)) {
    boxes_->Show(text::kMixedDevices, text::kAppTitle, MsgButtons::Ok, MsgIcon::None);
    EditPendingFlag(1);
    return 0;
  }
  meas->AddDevice();
  return 0;
}

// The modified flag is cleared before the write, so the save routine does not take the panel up
// again while it is being written.
MeasDeviceResult CMainFrame::WriteMeasurementDevice(const MeasDeviceInput& input) {
  view_->measDevice->modified = false;
  MeasDeviceResult result;
  {
    writing_ = true;
    const QSignalBlocker quiet(tree_);
    result = AddMeasurementDevice(input, state_, Tree(), *boxes_);
    writing_ = false;
  }
  // A user-defined device goes on into the custom item panel, preset with the written key name and
  // its communication device.
  if (result.userDefined) {
    view_->customItem->deviceName = FromLatin1(result.keyName);
    view_->customItem->commDeviceName = FromLatin1(input.commDeviceName);
    view_->measDevice->hide();
    view_->customItem->Reset(true);
    view_->customItem->show();
  }
  return result;
}

// The address goes through EmptyIfWideWhiteSpaceOnly first, so an address of wide spaces alone
// counts as missing. Only the address is checked for unstorable characters; then
// ValidateCommDeviceFields checks the fields, and any refusal returns kApplyFailed before anything
// is written.
int CMainFrame::SaveCommDevicePanel() {
  CCommDeviceDlg* comm = view_->commDevice;
  const QString address = EmptyIfWideWhiteSpaceOnly(comm->addressBox->currentText());
  const QString kind = comm->kindList->currentText();
  CommDeviceWrite write;
  write.fields.kindText = Latin1(kind);
  write.fields.addressText = Latin1(address);
  write.fields.portText = Latin1(comm->portEdit->text());
  write.fields.settingsText = Latin1(comm->settings->text());
  write.rs232Checked = comm->rs232->isChecked();
  // With no kind selected the item data is 0 instead of the data of an invalid index.
  write.itemData = comm->kindList->currentIndex() >= 0 ? comm->kindList->currentData().toLongLong() : 0;

  std::string refusal = UnstorableTextRefusal({{"URL or TCPIP Address", address}});
  if (refusal.empty()) refusal = ValidateCommDeviceFields(write.fields);
  if (!refusal.empty()) {
    boxes_->Show(refusal, text::kAppTitle, MsgButtons::Ok, MsgIcon::Exclamation);
    return kApplyFailed;
  }
  comm->addressBox->setEnabled(false);
  const bool serial = kind.contains("PC CommPort");
  // An edit is written into the key the panel was filled from, never into the one its fields name:
  // a panel that kept another device's values named that device.
  const std::string shownKey = Latin1(comm->shownKey);
  const std::string keyName = comm->newDevice ? CommDeviceKeyName(write.fields) : shownKey;
  write.storedKey = comm->newDevice ? std::string() : shownKey;
  long commPort = 0;
  // For a serial kind the stored port comes from the shown key: a key holding "COM3" gives
  // LeadingDecimal("3...") = 3.
  if (serial) {
    const std::size_t com = shownKey.find("COM");
    commPort = com != std::string::npos ? static_cast<long>(tree::LeadingDecimal(shownKey.substr(com + 3)))
                                        : kind.indexOf("PC CommPort");
  }
  // An empty key name is never searched, so it counts as not found.
  const bool found = !keyName.empty() && FindCommDeviceItem(Tree(), keyName) != nullptr;
  bool reset = false;
  int result = 0;
  // kindIndex 0 is used for a new device and 1 for an edit of a stored one.
  auto writeKey = [&](int index) {
    write.kindIndex = index;
    auto standby = std::make_unique<CStandbyDlg>(this);
    writing_ = true;
    CommDeviceWriteResult written;
    {
      const QSignalBlocker quiet(tree_);
      written = WriteCommDeviceKey(write, state_, Tree(), *boxes_);
    }
    writing_ = false;
    standby.reset();
    return written;
  };
  // A new device that is not yet stored is the only case that adds a key. On success the panel
  // shows the written key as both the key and the address.
  if (!found && comm->newDevice) {
    const CommDeviceWriteResult written = writeKey(0);
    if (!written.written) {
      result = kApplyFailed;  // the message was shown; the new device stays in the panel
    } else {
      comm->modified = false;
      comm->newDevice = false;
      comm->rememberedAddress = FromLatin1(written.keyName);
      view_->ShowCommDevice(FromLatin1(written.keyName), FromLatin1(written.keyName), kNotifySelectionChanged);
    }
  } else if (!found) {
    boxes_->Show(text::kNotFound, text::kAppTitle, MsgButtons::Ok, MsgIcon::None);
  } else if (comm->newDevice) {
    boxes_->Show(text::kDuplicate, text::kAppTitle, MsgButtons::Ok, MsgIcon::None);
    reset = true;
  } else if (serial && tree::LeadingDecimal(write.fields.portText) != commPort) {
    // The port typed names another port's key, which is refused when shown; a port that none has is
    // not found.
    if (FindCommDeviceItem(Tree(), CommDeviceKeyName(write.fields))) {
      boxes_->Show(text::kPortChange, text::kCaptionCommError, MsgButtons::Ok, MsgIcon::None);
      reset = true;
    } else {
      boxes_->Show(text::kNotFound, text::kAppTitle, MsgButtons::Ok, MsgIcon::None);
    }
  } else if (const CommDeviceWriteResult written = writeKey(1); written.written) {
    reset = true;
  } else if (written.gone) {
    // Its message was shown; nothing can take the edit, and the panel no longer shows the device.
    comm->ShowNoDevice(FromLatin1(keyName));
    reset = true;
  } else {
    result = kApplyFailed;  // the message was shown; the edit stays pending
  }
  // Only reset clears the edit state; the not-found refusals return 0 yet leave the panel
  // modified.
  if (reset) {
    comm->rememberedAddress = FromLatin1(keyName);
    comm->modified = false;
    comm->newDevice = false;
  }
  // The notice follows every outcome past the field checks, refusals included, when "XNS" appears
  // past the first character of the kind text.
  if (kind.indexOf("XNS") > 0)
    boxes_->Show(text::kXnsNotice, text::kAppTitle, MsgButtons::Ok, MsgIcon::None);
  return result;
}

// Climbs at most three parents, which from a node up to three levels below the top reaches its
// top-level node; null with no selection.
DeviceTree::Node CMainFrame::SelectedRoot() const {
  QTreeWidgetItem* node = tree_ ? tree_->currentItem() : nullptr;
  for (int climb = 0; node && node->parent() && climb < 3; ++climb) node = node->parent();
  return node;
}

void CMainFrame::OnAddCommDevice() {
  // A cancelled or failed save routine stops the add, so an unsaved edit is not replaced by an
  // empty new device.
  if (ApplyCommDevice(1) != 0) return;
  CCommDeviceDlg* comm = view_->commDevice;
  for (QWidget* panel : view_->Panels()) panel->setEnabled(true);
  comm->SetCaption(text::kCommPanelAddCaption);
  // Clearing the shown key makes a later save build the key name from the fields instead of
  // editing a stored key.
  comm->shownKey.clear();  // a new device: no stored one is shown
  comm->goneNode.clear();
  comm->newDevice = true;
  comm->modified = true;
  QString kind = comm->kindList->currentText();
  // With no current kind the first kind's text is used, and findText turns it back into its index.
  if (kind.isEmpty()) kind = comm->kindList->itemText(0);
  comm->kindList->setCurrentIndex(comm->kindList->findText(kind));
  comm->KindUpdate();
  comm->rs485->setChecked(true);
  comm->rs232->setChecked(false);
  comm->show();
  view_->tagList->hide();
  view_->measDevice->hide();
  view_->customItem->hide();
  comm->kindList->setEnabled(true);
  comm->addressBox->setEnabled(true);
  comm->EnableApply(true);
  comm->KindUpdate();
  comm->kindList->setFocus();
}

void CMainFrame::OnAddMeasurementDevice() {
  if (ApplyCommDevice(1) != 0) return;
  const DeviceTree::Node root = SelectedRoot();
  const QString selectedComm = root ? FromLatin1(Tree().Text(root)) : QString();
  CMeasDeviceDlg* meas = view_->measDevice;
  for (QWidget* panel : view_->Panels()) panel->setEnabled(true);
  if (root) Tree().Select(root);
  meas->SetCaption(text::kCaptionMeasDevice);
  meas->commList->clear();
  int rememberedImage = 0;
  // The list holds top-level nodes only. A node whose first child is a single-point device is
  // skipped, as a single-point family takes one instrument. A childless node is kept only when its
  // image is a communication, single-point or multipoint device.
  for (DeviceTree::Node node : Tree().Children(nullptr)) {
    const auto children = Tree().Children(node);
    const int image = Tree().Image(node);
    if (!children.empty() && Tree().Image(children.front()) == kImageSinglePoint) continue;
    if (children.empty() && image != kImageCommDevice && image != kImageSinglePoint && image != kImageMultipoint)
      continue;
    const QString text = FromLatin1(Tree().Text(node));
    meas->commList->addItem(text, static_cast<qlonglong>(Tree().ItemData(node)));
    if (text == selectedComm) rememberedImage = image;
  }
  // With no selection the list is still filled, but the panel is not shown.
  if (selectedComm.isEmpty()) {
    boxes_->Show(text::kNoCommDevice, text::kAppTitle, MsgButtons::Ok, MsgIcon::None);
    return;
  }
  meas->commList->setCurrentIndex(meas->commList->findText(selectedComm, Qt::MatchExactly | Qt::MatchCaseSensitive));
  meas->modelList->setCurrentIndex(0);
  meas->commStd->setEnabled(true);
  meas->tagSetList->clear();
  const QString lastKind = FromLatin1(state_.lastKindText);
  auto selectStd = [meas](const char* text) { meas->commStd->setCurrentIndex(meas->commStd->findText(text)); };
  if (rememberedImage == kImageSinglePoint) {
    meas->RefillModels(1);
    // When the last kind was the single-point family and a model starting with the last kind text
    // is found, that model stays selected; otherwise the first model is chosen.
    if (state_.lastKindIndex == 3 && SelectStartingWith(meas->modelList, lastKind) >= 0) {
    } else {
      meas->modelList->setCurrentIndex(0);
    }
    selectStd("RS232");
    meas->commStd->setEnabled(false);
    meas->ModelChange();
  } else if (rememberedImage == kImageMultipoint) {
    meas->RefillModels(2);
    // Setting the index to 4 here means the multipoint case always ends with the model list locked
    // further down.
    state_.lastKindIndex = 4;
    SelectStartingWith(meas->modelList, lastKind);
    selectStd("RS485");
    meas->commStd->setEnabled(false);
    meas->ModelChange();
  } else {
    meas->RefillModels(0);
    meas->modelList->setCurrentIndex(0);
    meas->tagSetList->addItem("Readings Only");
    meas->tagSetList->setCurrentIndex(0);
  }
  meas->modified = true;
  meas->addMode = true;
  meas->shownComm.clear();
  meas->shownDevice.clear();
  meas->goneNode.clear();
  view_->commDevice->hide();
  view_->tagList->hide();
  view_->customItem->hide();
  meas->show();
  // Trace: a multipoint root sets lastKindIndex to 4, so modelsEnabled = (4 != 3) && (4 != 4) =
  // false. A plain communication root locks the models only when the index is 3.
  bool modelsEnabled = state_.lastKindIndex != 3;
  if (rememberedImage == kImageSinglePoint || rememberedImage == kImageMultipoint)
    modelsEnabled = modelsEnabled && state_.lastKindIndex != 4;
  meas->modelList->setEnabled(modelsEnabled);
  meas->EnableForEditing(true);
}

void CMainFrame::OnAddCustomItem() {
  QTreeWidgetItem* selected = tree_ ? tree_->currentItem() : nullptr;
  // Level 1 is a top-level node and 2 its child; only at level 2 is the selection a device under a
  // communication device, so only then are the item's names preset.
  int level = selected ? 1 : 0;
  for (QTreeWidgetItem* node = selected; node && node->parent() && level < 3; node = node->parent()) ++level;
  if (level == 2) {
    view_->customItem->deviceName = selected->text(0);
    view_->customItem->commDeviceName = selected->parent()->text(0);
    view_->customItem->setEnabled(true);
  }
  view_->commDevice->hide();
  view_->tagList->hide();
  view_->measDevice->hide();
  view_->customItem->Reset(true);
  view_->customItem->show();
  view_->customItem->setEnabled(true);
}

void CMainFrame::OnAddMenuAboutToShow() {
  // An ordinary open has no answer yet. With a modified panel the states are left as they are and
  // the question is posted; otherwise the answer is 0 and the states are set at once.
  if (!addMenuAnswer_) {
    if (view_->measDevice->modified || view_->commDevice->modified || view_->customItem->modified) {
      // The save routine may ask or show a message: a modal box run while a submenu opens ended in
      // a crash when the menu went on to pop up. The menus close first and open again afterwards.
      QTimer::singleShot(0, this, &CMainFrame::AskBeforeAddMenu);
      return;
    }
    addMenuAnswer_ = 0;
  }
  Action(kCmdAddCustomItem)->setEnabled(AddCustomItemState(*addMenuAnswer_));
  Action(kCmdAddMeasDevice)->setEnabled(UpdateAddMeasurementDevice());
  // The answer is used for one opening only; the next opening starts without one.
  addMenuAnswer_.reset();
}

void CMainFrame::AskBeforeAddMenu() {
  addMenu_->close();
  deviceMenu_->close();
  // The ask-first routine runs with no menu open, and its result waits in addMenuAnswer_ for the
  // aboutToShow of the reopened submenu.
  addMenuAnswer_ = ApplyCommDevice(1);
  menuBar()->setActiveAction(deviceMenu_->menuAction());
  deviceMenu_->setActiveAction(addMenu_->menuAction());  // opens the submenu, which takes the answer
  addMenuAnswer_.reset();
}

// Runs the ask-first save routine itself instead of using an answer kept from the menu.
bool CMainFrame::UpdateAddCustomItem() { return AddCustomItemState(ApplyCommDevice(1)); }

bool CMainFrame::AddCustomItemState(int applied) {
  // A cancelled routine keeps the entry's current state, whatever the selection.
  if (applied == kApplyCancelled) return Action(kCmdAddCustomItem)->isEnabled();
  if (applied == kApplyFailed) return false;  // a new item would replace the refused one in its panel
  if (!tree_ || tree_->topLevelItemCount() == 0) return false;
  QTreeWidgetItem* selected = tree_->currentItem();
  if (!selected) return false;
  // The entry is disabled when the selection or its parent carries the kImageCommKind5 image.
  for (QTreeWidgetItem* node : {selected, selected->parent()})
    if (node && node->data(0, QtDeviceTree::kImageRole).toInt() == kImageCommKind5) return false;
  // Only a child of a top-level node qualifies; selecting a top-level node, whose parent is null,
  // gives false.
  const bool device = selected->parent() && !selected->parent()->parent();
  if (device) {
    view_->customItem->deviceName = selected->text(0);
    view_->customItem->commDeviceName = selected->parent()->text(0);
  }
  return device;
}

bool CMainFrame::UpdateAddMeasurementDevice() {
  if (!tree_ || tree_->topLevelItemCount() == 0) return false;
  QTreeWidgetItem* selected = tree_->currentItem();
  if (!selected) return false;
  bool enabled = false;
  bool decided = false;
  QTreeWidgetItem* node = selected;
  // Looks at the selection and at most two ancestors, stopping at the first rule that decides.
  for (int step = 0; step < 3 && node && !decided; ++step, node = node->parent()) {
    const int image = node->data(0, QtDeviceTree::kImageRole).toInt();
    if (image == kImageCommDevice && node->childCount() > 0) {
      QTreeWidgetItem* first = node->child(0);
      const long number = TrailingUnitNumber(Latin1(first->text(0)));
      // A communication device whose first child is single-point, or whose first child's trailing
      // unit number falls outside 1 to 254 (0 or 255, say), takes no new measurement device.
      if (first->data(0, QtDeviceTree::kImageRole).toInt() == kImageSinglePoint || number < 1 || number > 254) {
        decided = true;
        enabled = false;
      }
    } else if (image == kImageCommKind5) {
      decided = true;
      enabled = false;
    } else if (image == kImageSinglePoint) {
      if (node->childCount() > 0) {
        decided = true;
        enabled = false;
      } else if (node == selected) {
        decided = true;
        enabled = true;
      }
    }
  }
  // When no rule decided, the entry is enabled only for a top-level selection.
  if (!decided) enabled = selected->parent() == nullptr;
  if (enabled) {
    view_->customItem->deviceName = selected->text(0);
    view_->customItem->commDeviceName.clear();
  }
  return enabled;
}

// The custom item panel's flag is not counted here.
bool CMainFrame::UpdateSaveDevice() const { return view_->measDevice->modified || view_->commDevice->modified; }

bool CMainFrame::UpdateFeatures() const {
  return tree_ && tree_->currentItem() && tree_->currentItem()->parent() == nullptr;
}

void CMainFrame::UpdateMenus() {
  // The dock's own visibility sets the check mark, so it is read afresh each time the View menu
  // opens.
  Action(kCmdViewTagList)->setChecked(treeBar_->isVisible());
  Action(kCmdFeatures)->setEnabled(UpdateFeatures());
  Action(kCmdSaveDevice)->setEnabled(UpdateSaveDevice());
}

void CMainFrame::OnSaveDevice() { ApplyCommDevice(0); }

void CMainFrame::OnViewTagList() {
  // The toggle follows the dock's visibility, not the action's checked state, and the check mark
  // is set from the result.
  treeBar_->setVisible(!treeBar_->isVisible());
  Action(kCmdViewTagList)->setChecked(treeBar_->isVisible());
}

void CMainFrame::OnFeatures() { OnNotify(kNotifyFeatures); }

// Returns 1 when a direct child of the selection has exactly this name and 0 otherwise, 0 also
// with no selection; at most the first 499 children are compared.
int CMainFrame::FindChildItem(const QString& name) const {
  QTreeWidgetItem* selected = tree_ ? tree_->currentItem() : nullptr;
  if (!selected) return 0;
  for (int i = 0; i < selected->childCount() && i < 499; ++i)
    if (selected->child(i)->text(0) == name) return 1;
  return 0;
}

long CMainFrame::DeleteRegistryEntry(const std::string& name, const std::string& subname) {
  // The namespace qualification calls the free function of the same name; an unqualified call here
  // would call this member again.
  return talvern::setbench::DeleteRegistryEntry(name, subname);
}

void CMainFrame::closeEvent(QCloseEvent* event) {
  // Any modified panel asks first, with No as the default; any answer but Yes keeps the window
  // open.
  if (view_->measDevice->modified || view_->commDevice->modified || view_->customItem->modified) {
    if (boxes_->Show(text::kCloseUnsaved, text::kCaptionCloseWarning, MsgButtons::YesNoDefaultNo, MsgIcon::None) !=
        MsgAnswer::Yes) {
      event->ignore();
      return;
    }
  }
  // The restart notice is shown once after devices were written, and the flag is cleared so it is
  // not shown again.
  if (state_.devicesWritten) {
    boxes_->Show(text::kRestartNotice, text::kAppTitle, MsgButtons::Ok, MsgIcon::None);
    state_.devicesWritten = false;
  }
  event->accept();
}

void CMainFrame::dragEnterEvent(QDragEnterEvent* event) {
  // Any drag that carries URLs is accepted, whatever they name.
  if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void CMainFrame::dropEvent(QDropEvent* event) {
  event->acceptProposedAction();
  // The dropped URLs are not read; a drop only starts a new document cycle.
  NewDocumentCycle();
}

}  // namespace talvern::setbench
