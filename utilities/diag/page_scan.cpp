/*
 * Scans a page in fixed 1000-byte chunks. Add fills current_ and calls ScanCurrent each time a
 * chunk is full; it searches the previous and current chunk together, so a marker split across a
 * boundary is still found, then keeps only the current one as previous_. Finish scans a partial
 * last chunk, looks at the last chunk alone once more, and builds the result lines, the first of
 * which is always the title line from the first chunk.
 */
#include "utilities/diag/page_scan.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "utilities/diag/diag_texts.h"

namespace talvern::diag {
namespace {

constexpr std::string_view kReadingMarker = "F(R(";
constexpr std::string_view kTerminalServerMarker = "disable Terminal Server";

}  // namespace

void PageScan::Add(std::string_view bytes) {
  while (!bytes.empty()) {
    // Fills up to the chunk boundary: with 300 bytes held, a 2500-byte slice scans at 1000 and
    // 2000 and leaves 800 held.
    const std::size_t take = std::min(kPageChunk - current_.size(), bytes.size());
    current_.append(bytes.substr(0, take));
    bytes.remove_prefix(take);
    if (current_.size() == kPageChunk) ScanCurrent();
  }
}

void PageScan::ScanCurrent() {
  if (!scanned_) {
    firstLine_ = FirstChunkLine(current_);
    scanned_ = true;
  }
  const std::string window = previous_ + current_;
  if (window.find(kReadingMarker) != std::string::npos) {
    // Later windows overwrite earlier readings, so the last one found wins; the window uses offset
    // 3 where Finish uses 1.
    reading_ = TakeReading(window, 3);
    found_ = true;
  }
  previous_ = std::move(current_);
  current_.clear();
}

PageScan::Result PageScan::Finish(int generation) {
  // A partial last chunk is scanned too, so previous_ is then the last chunk whatever its size.
  if (!current_.empty()) ScanCurrent();
  Result result;
  if (scanned_) result.lines.push_back(firstLine_);
  const std::string& last = previous_;
  // A marker in the last chunk alone replaces the window's reading with offset 1; the
  // terminal-server text counts only without one and returns before any earlier reading is shown.
  if (last.find(kReadingMarker) != std::string::npos) {
    reading_ = TakeReading(last, 1);
    found_ = true;
  } else if (last.find(kTerminalServerMarker) != std::string::npos) {
    result.lines.push_back(text::kTerminalServer);
    result.access = 1;
    return result;
  }
  // A page with neither marker gives only the title line and access 0.
  if (!found_) return result;
  result.lines.push_back(text::kFoundReading);
  result.lines.push_back(ReadingLine(reading_));
  char line[64];
  // snprintf cuts the device line to 63 characters.
  std::snprintf(line, sizeof line, text::kDeviceFound, generation);
  result.lines.push_back(line);
  result.access = 1;
  return result;
}

std::string FirstChunkLine(std::string_view chunk) {
  constexpr std::string_view kOpen = "<title>", kClose = "</title>";
  const auto open = chunk.find(kOpen);
  // A chunk no longer than "<title>" is returned whole, even when it is just that tag.
  if (open == std::string_view::npos || chunk.size() <= kOpen.size()) return std::string(chunk);
  const std::string_view behind = chunk.substr(open + kOpen.size());
  // Without "</title>" the rest of the chunk follows the title prefix.
  return text::kPageTitle + std::string(behind.substr(0, behind.find(kClose)));
}

std::string TakeReading(std::string_view window, std::size_t offset) {
  const auto marker = window.find(kReadingMarker);
  if (marker == std::string_view::npos) return {};
  const auto comma = window.find(',', marker);
  // With offset 1, the window F(R(1,"abc") starts at the quote behind the comma and gives " abc".
  const std::size_t start = comma == std::string_view::npos ? marker + 10 : comma + offset;
  if (start >= window.size()) return {};
  std::string reading;
  bool quoted = false;
  // At most 24 characters: stops at ')' or at a second quote, and the first quote becomes a blank.
  for (char c : window.substr(start, 24)) {
    if (c == ')') break;
    if (c == '"') {
      if (quoted) break;
      quoted = true;
      reading += ' ';
      continue;
    }
    reading += c;
  }
  return reading;
}

std::string ReadingLine(std::string_view reading) {
  const auto x = reading.find("X01");
  // "01X01451.2" gives "451.2".
  if (x != std::string_view::npos) return std::string(reading.substr(x + 3));
  // Empty and one-character readings show the no-data text.
  if (reading.size() >= 2) return std::string(reading);
  return text::kNoData;
}

}  // namespace talvern::diag
