#pragma once
// The device tree as the reader and the writers see it: root nodes are communication devices,
// their children measurement devices, theirs items. The tool's window implements it over its tree
// control; MemoryDeviceTree serves code and tests that run without one.
#include <memory>
#include <string>
#include <vector>

namespace talvern::setbench {

// Node images (index into the tree's image list).
inline constexpr int kImageCommDevice = 0;
inline constexpr int kImageMeasDevice = 1;
inline constexpr int kImageItem = 2;
inline constexpr int kImageCommKind5 = 3;
inline constexpr int kImageSinglePoint = 4;  // kind 6; also a device under a multiplexer
inline constexpr int kImageMultipoint = 5;   // kind 7

class DeviceTree {
 public:
  using Node = const void*;  // nullptr: no node (as parent: the root level)
  virtual ~DeviceTree() = default;

  // Appends after the parent's last child; the image is also the selected image.
  virtual Node AddNode(Node parent, const std::string& text, int image) = 0;
  virtual void RemoveNode(Node node) = 0;
  virtual std::vector<Node> Children(Node parent) const = 0;
  virtual Node Parent(Node node) const = 0;
  virtual std::string Text(Node node) const = 0;
  virtual int Image(Node node) const = 0;
  virtual long ItemData(Node node) const = 0;
  virtual void SetItemData(Node node, long data) = 0;
  virtual Node Selected() const = 0;
  virtual void Select(Node node) = 0;

  // The root node with exactly this text, or none.
  Node FindRoot(const std::string& text) const;
  // The child of `parent` with exactly this text, or none.
  Node FindChild(Node parent, const std::string& text) const;
};

class MemoryDeviceTree : public DeviceTree {
 public:
  Node AddNode(Node parent, const std::string& text, int image) override;
  void RemoveNode(Node node) override;
  std::vector<Node> Children(Node parent) const override;
  Node Parent(Node node) const override;
  std::string Text(Node node) const override;
  int Image(Node node) const override;
  long ItemData(Node node) const override;
  void SetItemData(Node node, long data) override;
  Node Selected() const override { return selected_; }
  void Select(Node node) override { selected_ = node; }

 private:
  struct Entry {
    std::string text;
    int image = 0;
    long data = 0;
    Entry* parent = nullptr;
    std::vector<std::unique_ptr<Entry>> children;
  };
  static Entry* Mutable(Node node) { return const_cast<Entry*>(static_cast<const Entry*>(node)); }
  Entry root_;
  Node selected_ = nullptr;
};

}  // namespace talvern::setbench
