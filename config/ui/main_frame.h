#pragma once
// The tool's main window: menus, toolbar, status bar, the docked device tree "OPC Tag Tree" and the
// form view; it owns the device records and routes the tree's notifications to the panels.
#include <QDockWidget>
#include <QMainWindow>
#include <QTreeWidget>
#include <memory>
#include <optional>

#include "config/store/comm_device_writer.h"
#include "config/store/message_boxes.h"
#include "config/store/save_routine.h"
#include "config/store/tree_reader.h"
#include "config/ui/frame_periphery.h"
#include "config/ui/qt_device_tree.h"
#include "config/ui/setbench_view.h"

namespace talvern::setbench {

// Command ids (also the object names "cmd<id>" of the actions).
enum Command : int {
  kCmdNew = 57600,
  kCmdOpen = 57601,
  kCmdSave = 57603,
  kCmdSaveAs = 57604,
  kCmdPrint = 57607,
  kCmdExit = 57665,
  kCmdAbout = 57664,
  kCmdHelpTopics = 57667,
  kCmdContextHelp = 57669,
  kCmdHelp = 57670,
  kCmdAddCommDevice = 32777,
  kCmdAddMeasDevice = 32778,
  kCmdAddCustomItem = 32786,
  kCmdDelete = 32772,
  kCmdSaveDevice = 32779,
  kCmdViewTagList = 32780,
  kCmdOptions = 32781,
  kCmdFeatures = 32789,
};

// Tree notification codes that switch the panels.
inline constexpr int kNotifySelectionChanged = -402;
inline constexpr int kNotifyClick = -2;
inline constexpr int kNotifySetFocus = -7;
inline constexpr int kNotifyFeatures = -30;

class CMainFrame : public QMainWindow {
 public:
  // Without message boxes of the caller's the frame shows real ones.
  explicit CMainFrame(MessageBoxes* boxes = nullptr);
  ~CMainFrame() override;

  void CreateDeviceTree();
  // Loads the configuration tree into an empty tree and record list.
  void LoadTree();
  // A new document cycle (New, Open, a dropped file): the tree is read again from scratch.
  void NewDocumentCycle();

  int ApplyCommDevice(int askFirst);
  void OnAddCommDevice();
  void OnAddMeasurementDevice();
  void OnAddCustomItem();
  void OnDeleteDevice();
  void OnSaveDevice();
  void OnViewTagList();
  void OnFeatures();
  // Update rules of the menu entries (run when the menus open).
  bool UpdateAddMeasurementDevice();
  bool UpdateAddCustomItem();
  // The rule of Add > Custom Item once the save routine gave `applied`.
  bool AddCustomItemState(int applied);
  bool UpdateSaveDevice() const;
  bool UpdateFeatures() const;
  void UpdateMenus();

  int FindChildItem(const QString& name) const;
  long DeleteRegistryEntry(const std::string& name, const std::string& subname);

  QAction* Action(int id) const;
  MessageBoxes& Boxes() { return *boxes_; }
  DeviceTree& Tree() { return *treeAdapter_; }
  QTreeWidget* TreeWidget() const { return tree_; }
  QDockWidget* TreeBar() const { return treeBar_; }
  CSetbenchViewer* View() const { return view_; }
  CFramePeriphery* Periphery() const { return periphery_; }
  WriterFrameState& State() { return state_; }
  const CommDeviceList& Records() const { return records_; }

 protected:
  void closeEvent(QCloseEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void BuildMenus();
  void OnAddMenuAboutToShow();
  // The save routine's question for the Add submenu, asked with the menus closed; then the submenu
  // opens again with the states the answer left.
  void AskBeforeAddMenu();
  QAction* AddAction(QMenu* menu, int id, const QString& text, const QString& prompt = {});
  // `previous`: the node selected before, when the selection changed.
  void OnNotify(int code, QTreeWidgetItem* previous = nullptr);
  // Makes the node current and highlighted again now and once the tree input under way is handled.
  void PutBackNode(QTreeWidgetItem* node);
  // After the tree's input (a click up to its release, a key): a node to put back, a focus to show.
  void PostFinishTreeInput();
  void FinishTreeInput();
  int SaveCommDevicePanel();
  int SaveMeasDevicePanel();
  MeasDeviceResult WriteMeasurementDevice(const MeasDeviceInput& input);
  DeviceTree::Node SelectedRoot() const;
  void WireItemEditors();  // custom items, alarm edits and deletion

  std::unique_ptr<MessageBoxes> ownBoxes_;
  MessageBoxes* boxes_;
  WriterFrameState state_;
  CommDeviceList records_;
  bool treeCreated_ = false;
  bool writing_ = false;  // the writers change the selection: no panel switching meanwhile
  QTreeWidget* tree_ = nullptr;
  QTreeWidgetItem* currentOnPress_ = nullptr;  // compared only, never dereferenced
  bool focusSwitchPending_ = false;  // a click gave the tree the focus and has shown no node yet
  QStringList putBack_;              // the path of the node a refused save keeps chosen
  bool finishPosted_ = false;
  std::unique_ptr<QtDeviceTree> treeAdapter_;
  QDockWidget* treeBar_ = nullptr;
  CSetbenchViewer* view_ = nullptr;
  int hoveredCommand_ = 0;
  QMenu* deviceMenu_ = nullptr;
  QMenu* addMenu_ = nullptr;
  std::optional<int> addMenuAnswer_;  // the save routine's result while the Add submenu opens again
  CFramePeriphery* periphery_ = nullptr;
};

}  // namespace talvern::setbench
