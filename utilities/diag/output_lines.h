#pragma once
// The list box of the diagnostics dialog as a plain list: every check writes its findings here.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace talvern::diag {

class OutputLines {
 public:
  // More lines than this and the next line empties the list first.
  static constexpr std::size_t kMaxLines = 200;

  // Drops line feeds and shows each tab as two blanks.
  void AddLine(std::string_view text);
  void Clear();
  // Asks the window to show what is there now (the tests block the dialog's thread).
  void Repaint() const {
    if (onRepaint) onRepaint();
  }
  const std::vector<std::string>& Lines() const { return lines_; }

  // The window's view of the list: told of every change.
  std::function<void()> onCleared;
  std::function<void(const std::string&)> onAdded;
  std::function<void()> onRepaint;

 private:
  std::vector<std::string> lines_;
};

}  // namespace talvern::diag
