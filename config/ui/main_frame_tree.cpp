// The frame's side of the device tree: it creates the tree and routes its notifications (focus,
// selection, click) to the panels, asking once per click or key before another node is shown.
#include <QFocusEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QSignalBlocker>
#include <QTimer>

#include "config/store/panel_switch.h"
#include "config/ui/device_tree_control.h"
#include "config/ui/main_frame.h"
#include "server/config/config_tree.h"

namespace talvern::setbench {

void CMainFrame::CreateDeviceTree() {
  if (treeCreated_) return;
  tree_ = new CDeviceTreeCtrl(treeBar_);
  tree_->setObjectName("1001");
  tree_->setHeaderHidden(true);
  tree_->setRootIsDecorated(true);
  tree_->setStatusTip("Select a device to view");
  tree_->installEventFilter(this);
  treeBar_->setWidget(tree_);
  treeAdapter_ = std::make_unique<QtDeviceTree>(tree_);
  connect(tree_, &QTreeWidget::currentItemChanged, this,
          [this](QTreeWidgetItem*, QTreeWidgetItem* previous) { OnNotify(kNotifySelectionChanged, previous); });
  // A click on the node that is selected already shows it again; a click that changes the
  // selection was handled (and asked about) as that change.
  tree_->viewport()->installEventFilter(this);
  connect(tree_, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* item) {
    if (item && item == currentOnPress_) OnNotify(kNotifyClick);
  });
  periphery_->TreeCreated(tree_);
  treeCreated_ = true;
}

bool CMainFrame::eventFilter(QObject* watched, QEvent* event) {
  if (watched == tree_ && event->type() == QEvent::FocusIn) {
    // A click that gives the tree the focus asks once, for the node it shows, when it is over.
    if (static_cast<QFocusEvent*>(event)->reason() == Qt::MouseFocusReason) {
      focusSwitchPending_ = true;
      PostFinishTreeInput();
    } else {
      OnNotify(kNotifySetFocus);
    }
  }
  if (tree_ && watched == tree_->viewport() && event->type() == QEvent::MouseButtonPress)
    currentOnPress_ = tree_->currentItem();
  if (tree_ && watched == tree_->viewport() && event->type() == QEvent::MouseButtonRelease) PostFinishTreeInput();
  if (watched == tree_ && event->type() == QEvent::KeyPress &&
      static_cast<QKeyEvent*>(event)->key() == Qt::Key_Delete) {
    if (QAction* remove = Action(kCmdDelete); remove->isEnabled()) remove->trigger();
    return true;
  }
  return QMainWindow::eventFilter(watched, event);
}

void CMainFrame::OnNotify(int code, QTreeWidgetItem* previous) {
  if (writing_ || !tree_) return;
  focusSwitchPending_ = false;  // this input shows the node: the focus it gave the tree asks nothing more
  QTreeWidgetItem* selected = tree_->currentItem();
  if (!selected || selected->text(0).isEmpty()) return;

  QTreeWidgetItem* top = selected;
  QStringList path{selected->text(0)};
  int level = 1;
  for (int climb = 0; climb < 2; ++climb) {
    QTreeWidgetItem* parent = top->parent();
    if (!parent || parent->text(0).isEmpty()) break;
    top = parent;
    path.prepend(top->text(0));
    ++level;
  }
  const QString topName = top->text(0);
  const QString fullPath = path.join('\\');

  CCommDeviceDlg* comm = view_->commDevice;
  CMeasDeviceDlg* meas = view_->measDevice;
  CCustomItemDlg* custom = view_->customItem;
  const SwitchedPanels panels{{&comm->modified, &comm->newDevice}, {&meas->modified, &meas->addMode},
                              {&custom->modified}};
  const PanelSwitchOutcome outcome = AskBeforeSwitchingPanels(panels, [this] { return ApplyCommDevice(0); }, *boxes_);
  if (outcome.next == PanelSwitch::kCancelled) return;
  if (outcome.next == PanelSwitch::kRefused) {
    // Refused with its message: the node whose values the panel holds stays selected.
    if (previous) PutBackNode(previous);
    return;
  }
  if (outcome.saved) {
    // A writer selects the node it wrote and may replace nodes: the chosen node is found again.
    QTreeWidgetItem* chosen = treeAdapter_->ItemAt(path);
    if (!chosen) return;
    if (tree_->currentItem() != chosen) {
      const QSignalBlocker quiet(tree_);
      tree_->setCurrentItem(chosen);
    }
  }
  for (QWidget* panel : view_->Panels()) panel->setEnabled(true);

  const QString nodeText = path.last();
  if (level == 1) {
    view_->ShowCommDevice(nodeText, nodeText, code);
  } else if (level == 2) {
    comm->hide();
    view_->tagList->hide();
    custom->hide();
    view_->ShowMeasurementDevice(nodeText, topName);
  } else {
    if (view_->tagList->FillTagLists(topName + "\\", topName, fullPath, tree::kCommDevicesBasePath) == 0) {
      meas->commList->setEnabled(false);
      meas->modelList->setEnabled(false);
    }
    comm->hide();
    view_->tagList->show();
    meas->hide();
    custom->hide();
  }
}

void CMainFrame::PutBackNode(QTreeWidgetItem* node) {
  {
    const QSignalBlocker quiet(tree_);
    tree_->setCurrentItem(node);  // the current node and the highlight together
  }
  // The click or key that chose another node goes on to highlight it: put it back once that is done.
  putBack_ = treeAdapter_->PathOf(node);
  PostFinishTreeInput();
}

void CMainFrame::PostFinishTreeInput() {
  if (finishPosted_) return;
  finishPosted_ = true;
  QTimer::singleShot(0, this, &CMainFrame::FinishTreeInput);
}

void CMainFrame::FinishTreeInput() {
  finishPosted_ = false;
  if (!tree_) return;
  if (QGuiApplication::mouseButtons() != Qt::NoButton) {
    // The click goes on; its release may still choose or show a node.
    finishPosted_ = true;
    QTimer::singleShot(50, this, &CMainFrame::FinishTreeInput);
    return;
  }
  if (!putBack_.isEmpty()) {
    QTreeWidgetItem* node = treeAdapter_->ItemAt(putBack_);
    putBack_.clear();
    if (node) {
      const QSignalBlocker quiet(tree_);
      tree_->setCurrentItem(node);
    }
  }
  // The current node and its panel move to the node the engineer still sees: a collapse used to
  // leave a hidden node current, and Delete removed it.
  if (QTreeWidgetItem* seen = SeenNode(tree_->currentItem()); seen != tree_->currentItem()) tree_->setCurrentItem(seen);
  if (focusSwitchPending_) OnNotify(kNotifySetFocus);
}

}  // namespace talvern::setbench
