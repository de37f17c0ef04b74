/*
 * Gives the name lookups shared by every device tree and an in-memory tree that owns its nodes.
 * Each entry owns its children through unique pointers, and a node handle is a pointer to its
 * entry. Top-level entries sit under a hidden root but report no parent. Removing a node frees its
 * whole subtree and clears the selection when the selection lay inside it.
 */
#include "config/store/device_tree.h"

#include <algorithm>

namespace talvern::setbench {

DeviceTree::Node DeviceTree::FindRoot(const std::string& text) const { return FindChild(nullptr, text); }

// The match is exact and case-sensitive, and the first child in insertion order wins; a null
// parent searches the top-level nodes.
DeviceTree::Node DeviceTree::FindChild(Node parent, const std::string& text) const {
  for (Node node : Children(parent)) {
    if (Text(node) == text) return node;
  }
  return nullptr;
}

DeviceTree::Node MemoryDeviceTree::AddNode(Node parent, const std::string& text, int image) {
  Entry* owner = parent ? Mutable(parent) : &root_;
  auto entry = std::make_unique<Entry>();
  entry->text = text;
  entry->image = image;
  // Top-level entries record a null parent rather than the hidden root, so upward walks stop at
  // them.
  entry->parent = parent ? owner : nullptr;
  owner->children.push_back(std::move(entry));
  return owner->children.back().get();
}

void MemoryDeviceTree::RemoveNode(Node node) {
  Entry* entry = Mutable(node);
  Entry* owner = entry->parent ? entry->parent : &root_;
  // Walks up from the selection, so removing an ancestor of the selected node also clears the
  // selection.
  for (Node n = selected_; n; n = Parent(n)) {
    if (n == node) {
      selected_ = nullptr;
      break;
    }
  }
  // Erasing the unique pointer destroys the entry and all its descendants; their handles must not
  // be used afterwards.
  std::erase_if(owner->children, [entry](const auto& child) { return child.get() == entry; });
}

std::vector<DeviceTree::Node> MemoryDeviceTree::Children(Node parent) const {
  const Entry* owner = parent ? static_cast<const Entry*>(parent) : &root_;
  std::vector<Node> nodes;
  // A copied list of handles, so callers can add or remove nodes while going through it.
  for (const auto& child : owner->children) nodes.push_back(child.get());
  return nodes;
}

DeviceTree::Node MemoryDeviceTree::Parent(Node node) const {
  return node ? static_cast<const Entry*>(node)->parent : nullptr;
}
std::string MemoryDeviceTree::Text(Node node) const { return static_cast<const Entry*>(node)->text; }
int MemoryDeviceTree::Image(Node node) const { return static_cast<const Entry*>(node)->image; }
long MemoryDeviceTree::ItemData(Node node) const { return static_cast<const Entry*>(node)->data; }
void MemoryDeviceTree::SetItemData(Node node, long data) { Mutable(node)->data = data; }

}  // namespace talvern::setbench
