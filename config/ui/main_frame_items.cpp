// The frame's side of custom items, alarm edits and deletion: the panels' writers run here so that
// the tree they change belongs to the frame.
#include <QSignalBlocker>

#include "config/store/custom_item_writer.h"
#include "config/ui/device_tree_control.h"
#include "config/ui/latin1_text.h"
#include "config/ui/main_frame.h"

namespace talvern::setbench {
void CMainFrame::WireItemEditors() {
  CCustomItemDlg* custom = view_->customItem;
  custom->boxes = boxes_;
  view_->measDevice->boxes = boxes_;
  view_->tagList->boxes = boxes_;
  custom->writeItem = [this, custom](const std::string& definition) {
    writing_ = true;
    const QSignalBlocker quiet(tree_);
    const long result = WriteCustomItem(Tree(), *boxes_, Latin1(custom->commDeviceName), Latin1(custom->deviceName),
                                        Latin1(custom->itemName->text()), definition);
    writing_ = false;
    return result;
  };
  // The name must be new in the device the item goes to, whatever node is selected.
  custom->isDuplicate = [this, custom](const QString& name) {
    return IsCustomItemNameTaken(Tree(), Latin1(custom->commDeviceName), Latin1(custom->deviceName), Latin1(name));
  };
  view_->tagList->updateTagValue = [this](const std::string& tail) { return UpdateTagValue(Tree(), *boxes_, tail); };
}

void CMainFrame::OnDeleteDevice() {
  QTreeWidgetItem* node = tree_ ? tree_->currentItem() : nullptr;
  // Only the node the engineer sees highlighted is deleted.
  if (!node || !node->isSelected() || SeenNode(node) != node) return;
  const QStringList path = QtDeviceTree::PathOf(node);
  DeleteOutcome outcome;
  {
    writing_ = true;
    const QSignalBlocker quiet(tree_);
    outcome = DeleteDevice(Tree(), *boxes_);
    writing_ = false;
  }
  if (!outcome.deleted) return;
  // Unsaved edits of the deleted node or of its children go with it, unasked: saving them wrote the
  // deleted device back as a key that held only the edited item.
  CMeasDeviceDlg* meas = view_->measDevice;
  CCustomItemDlg* custom = view_->customItem;
  const auto belongs = [&](const QString& commName, const QString& deviceName) {
    return outcome.level <= 2 && commName == path[0] && (outcome.level == 1 || deviceName == path[1]);
  };
  if (outcome.level == 1) {
    view_->commDevice->modified = false;
    view_->commDevice->newDevice = false;
  }
  if (outcome.level == 2 || belongs(meas->commList->currentText(), meas->shownDevice)) {
    meas->addMode = false;
    meas->modified = false;
  }
  if (belongs(custom->commDeviceName, custom->deviceName)) custom->modified = false;
  // The tree chose the next node while its signals were held; the panels follow it as they follow
  // every selection, so that none keeps editing the deleted node. With no node left none is shown.
  if (tree_->currentItem()) {
    OnNotify(kNotifySelectionChanged);
  } else {
    for (QWidget* panel : view_->Panels()) panel->hide();
  }
}

}  // namespace talvern::setbench
