#pragma once
// The device tree of the main frame as the store's writers and reader see it.
#include <QTreeWidget>

#include "config/store/device_tree.h"

namespace talvern::setbench {

class QtDeviceTree : public DeviceTree {
 public:
  explicit QtDeviceTree(QTreeWidget* widget) : widget_(widget) {}

  Node AddNode(Node parent, const std::string& text, int image) override;
  void RemoveNode(Node node) override;
  std::vector<Node> Children(Node parent) const override;
  Node Parent(Node node) const override;
  std::string Text(Node node) const override;
  int Image(Node node) const override;
  long ItemData(Node node) const override;
  void SetItemData(Node node, long data) override;
  Node Selected() const override;
  void Select(Node node) override;

  // The item at the end of `path`, the texts of its nodes from a root down; none when one is missing.
  QTreeWidgetItem* ItemAt(const QStringList& path) const;
  // The texts of the nodes from the item's root down to the item.
  static QStringList PathOf(const QTreeWidgetItem* item);

  static QTreeWidgetItem* Item(Node node) {
    return const_cast<QTreeWidgetItem*>(static_cast<const QTreeWidgetItem*>(node));
  }
  // The image of a node is kept beside its icon.
  static constexpr int kImageRole = Qt::UserRole;
  static constexpr int kDataRole = Qt::UserRole + 1;

 private:
  QTreeWidget* widget_;
};

}  // namespace talvern::setbench
