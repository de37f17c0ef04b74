/*
 * Keeps the dialog's lines in memory and tells the window of each addition and each clearing
 * through the optional callbacks.
 */
#include "utilities/diag/output_lines.h"

namespace talvern::diag {

void OutputLines::AddLine(std::string_view text) {
  // Clears on the 202nd line, so the list holds at most 201 and starts over with the new line.
  if (lines_.size() > kMaxLines) Clear();
  std::string line;
  line.reserve(text.size());
  for (char c : text) {
    if (c == '\n') continue;
    if (c == '\t')
      line += "  ";
    else
      line += c;
  }
  lines_.push_back(line);
  if (onAdded) onAdded(lines_.back());
}

void OutputLines::Clear() {
  lines_.clear();
  if (onCleared) onCleared();
}

}  // namespace talvern::diag
