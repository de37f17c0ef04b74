#pragma once
// The tree control of the main frame (id 1001): the highlighted node is always the current one.
#include <QTreeWidget>

namespace talvern::setbench {

class CDeviceTreeCtrl : public QTreeWidget {
 public:
  using QTreeWidget::QTreeWidget;

 protected:
  QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex& index,
                                                       const QEvent* event = nullptr) const override;
};

// The node the engineer sees for `item`: the item itself, or the outermost collapsed node above it.
QTreeWidgetItem* SeenNode(QTreeWidgetItem* item);

}  // namespace talvern::setbench
