/*
 * Adapts a QTreeWidget to the store's DeviceTree interface: each Node is a widget item behind an
 * opaque pointer, and each node's image number and data are kept in user roles of column 0 beside
 * its icon and text. Paths of node texts let callers find an item again after writers have
 * replaced nodes.
 */
#include "config/ui/qt_device_tree.h"

#include "config/ui/tree_images.h"

namespace talvern::setbench {

DeviceTree::Node QtDeviceTree::AddNode(Node parent, const std::string& text, int image) {
  auto* item = new QTreeWidgetItem(QStringList{QString::fromLatin1(text.c_str())});
  item->setData(0, kImageRole, image);
  item->setIcon(0, TreeImage(image));
  if (parent)
    Item(parent)->addChild(item);
  else
    widget_->addTopLevelItem(item);
  return item;
}

// Deleting a QTreeWidgetItem takes it and its children out of the widget.
void QtDeviceTree::RemoveNode(Node node) { delete Item(node); }

std::vector<DeviceTree::Node> QtDeviceTree::Children(Node parent) const {
  std::vector<Node> nodes;
  if (!parent) {
    for (int i = 0; i < widget_->topLevelItemCount(); ++i) nodes.push_back(widget_->topLevelItem(i));
  } else {
    for (int i = 0; i < Item(parent)->childCount(); ++i) nodes.push_back(Item(parent)->child(i));
  }
  return nodes;
}

DeviceTree::Node QtDeviceTree::Parent(Node node) const { return node ? Item(node)->parent() : nullptr; }
std::string QtDeviceTree::Text(Node node) const { return Item(node)->text(0).toLatin1().toStdString(); }
int QtDeviceTree::Image(Node node) const { return Item(node)->data(0, kImageRole).toInt(); }
long QtDeviceTree::ItemData(Node node) const { return Item(node)->data(0, kDataRole).toLongLong(); }
void QtDeviceTree::SetItemData(Node node, long data) {
  Item(node)->setData(0, kDataRole, static_cast<qlonglong>(data));
}
DeviceTree::Node QtDeviceTree::Selected() const { return widget_->currentItem(); }
void QtDeviceTree::Select(Node node) { widget_->setCurrentItem(Item(node)); }

QTreeWidgetItem* QtDeviceTree::ItemAt(const QStringList& path) const {
  Node node = nullptr;
  for (const QString& text : path)
    if (!(node = FindChild(node, text.toLatin1().toStdString()))) return nullptr;
  return Item(node);
}

QStringList QtDeviceTree::PathOf(const QTreeWidgetItem* item) {
  QStringList path;
  // A null item gives an empty list.
  for (; item; item = item->parent()) path.prepend(item->text(0));
  return path;
}

}  // namespace talvern::setbench
