#pragma once
// The configuration report: every communication device of the tree with its values, and under it
// each measurement device with its options and its items, as a text file or as printed lines.
#include <ctime>
#include <string>
#include <vector>

#include "config/store/device_tree.h"
#include "config/store/message_boxes.h"

namespace talvern::setbench {

inline constexpr int kAllValues = 0;
inline constexpr int kItemValues = 1;

// One value of the key at `relativePath` below the tree's base path as "name =    data": the
// index-th of all values (kAllValues) or of the "_tag" values (kItemValues). 0 when a line was made.
// An enumeration error shows its text with the caption "Error" and ends the list.
int FormatRegistryValueLine(const std::string& relativePath, std::string& line, int index, int mode,
                            MessageBoxes& boxes);

// The text report's lines, without line ends.
std::vector<std::string> ReportTextLines(const DeviceTree& tree, MessageBoxes& boxes);
// The lines joined, each ended by CR LF.
std::string ReportText(const std::vector<std::string>& lines);

// A printed line: its x in printer device units and its text in UTF-8 (the store's 8-bit text and
// the desktop's date, as the page shows them). y follows from the line order.
struct PrintedLine {
  int x;
  std::string text;
};
// The printed report; the title carries the date (local time `now`) in the desktop's language.
std::vector<PrintedLine> PrintedReportLines(const DeviceTree& tree, MessageBoxes& boxes, std::time_t now);

// Where each printed line lands: page (from 0) and y, for a line height and page limit.
struct PrintedPlace {
  int page;
  int y;
};
std::vector<PrintedPlace> LayOutPrintedLines(std::size_t lineCount, int lineHeight, int pageLimit);

}  // namespace talvern::setbench
