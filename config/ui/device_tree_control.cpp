#include "config/ui/device_tree_control.h"

#include <QEvent>

namespace talvern::setbench {

QItemSelectionModel::SelectionFlags CDeviceTreeCtrl::selectionCommand(const QModelIndex& index,
                                                                      const QEvent* event) const {
  // The commands act on the current node. A click on empty space, a Ctrl+click or Ctrl+Space used to
  // take the highlight off it and left it current, so Delete removed a device no longer highlighted.
  if (!index.isValid() || (event && event->type() == QEvent::MouseButtonRelease)) return QItemSelectionModel::NoUpdate;
  return QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows;
}

QTreeWidgetItem* SeenNode(QTreeWidgetItem* item) {
  QTreeWidgetItem* seen = item;
  for (QTreeWidgetItem* up = item ? item->parent() : nullptr; up; up = up->parent())
    if (!up->isExpanded()) seen = up;
  return seen;
}

}  // namespace talvern::setbench
