// The frame's side of custom items, alarm edits and deletion: the panels' writers run here so that
// the tree they change belongs to the frame.
#include <QSignalBlocker>

#include "config/store/custom_item_writer.h"
#include "config/ui/main_frame.h"

namespace talvern::setbench {
namespace {

std::string Latin1(const QString& text) { return text.toLatin1().toStdString(); }

}  // namespace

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
  DeleteOutcome outcome;
  {
    writing_ = true;
    const QSignalBlocker quiet(tree_);
    outcome = DeleteDevice(Tree(), *boxes_);
    writing_ = false;
  }
  if (!outcome.deleted) return;
  if (outcome.level == 1) {
    view_->commDevice->modified = false;
    view_->commDevice->newDevice = false;
  } else if (outcome.level == 2) {
    view_->measDevice->addMode = false;
    view_->measDevice->modified = false;
  }
  // The tree chose the next node while its signals were held; the panels follow it as they follow
  // every selection, so that none keeps editing the deleted node. With no node left none is shown.
  if (tree_->currentItem()) {
    OnNotify(kNotifySelectionChanged);
  } else {
    for (QWidget* panel : view_->Panels()) panel->hide();
  }
}

}  // namespace talvern::setbench
