/*
 * Builds the configuration report from the registry key under the CommDevices base that belongs to
 * each node of the device tree. Every root node is a communication device whose values are all
 * listed. Each of its children is a measurement device whose values are split into options, which
 * lack the item prefix, and items, which have it; items are shown with the four prefix characters
 * cut off. FormatRegistryValueLine opens the key and enumerates it from the start on every call,
 * and ForEachValueLine asks for index 0, 1, 2 and so on until it gets no line. A key with n values
 * therefore costs about n²/2 enumeration steps. The printed variant adds an x position to each
 * line, converts the lines from Latin-1 to UTF-8 and appends the date. LayOutPrintedLines then
 * assigns each line a page and a y.
 */
#include "config/report/configuration_report.h"

#include <array>
#include <cstring>
#include <cwchar>

#include "config/store/periphery_texts.h"
#include "platform/com/text_encoding.h"
#include "platform/registry/registry.h"
#include "server/config/config_tree.h"

namespace talvern::setbench {

using namespace platform;

namespace {

// Caps both the enumeration inside one call and the number of indexes ForEachValueLine tries.
constexpr DWORD kMaxValues = 1000;
// A value name or data longer than this room makes RegEnumValue fail. The error then appears in a
// box and that key's list ends, as with a 120-character string.
constexpr DWORD kNameRoom = 100;
constexpr DWORD kDataRoom = 100;

std::string Blanks(int count) { return std::string(static_cast<size_t>(count), ' '); }

// A formatted line starts with the value name, so comparing its first four characters finds items
// exactly as the mode filter does.
bool IsItemLine(const std::string& line) { return line.compare(0, 4, tree::kItemPrefix) == 0; }

// Every line of one key in the given mode, up to the first index without one.
template <typename Each>
void ForEachValueLine(const std::string& relativePath, int mode, MessageBoxes& boxes, Each each) {
  for (int index = 0; index < static_cast<int>(kMaxValues); ++index) {
    std::string line;
    // Both "no such value" and an error return non-zero, so either one ends the list.
    if (FormatRegistryValueLine(relativePath, line, index, mode, boxes) != 0) break;
    each(line);
  }
}

}  // namespace

int FormatRegistryValueLine(const std::string& relativePath, std::string& line, int index, int mode,
                            MessageBoxes& boxes) {
  // Cleared first, so every non-zero return leaves `line` empty.
  line.clear();
  ScopedKey key;
  // A key that is missing returns 1 at once. Its headings are still printed, but no values follow
  // them.
  if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, std::string(tree::kCommDevicesBasePath) + relativePath, KEY_READ, key.out()) !=
      ERROR_SUCCESS)
    return 1;
  // Starts at -1 and counts only the values that pass the mode filter. The first match makes it 0,
  // so index 2 in item mode formats the third item and skips any options in between.
  int counted = -1;
  for (DWORD i = 0; i < kMaxValues; ++i) {
    std::array<char, kNameRoom> name{};
    std::array<BYTE, kDataRoom> data{};
    // Reset on every pass because RegEnumValue writes the sizes it used back into them.
    DWORD nameLength = kNameRoom, dataSize = kDataRoom, type = 0;
    const LSTATUS status = RegEnumValue(key.get(), i, name.data(), &nameLength, &type, data.data(), &dataSize);
    if (status == ERROR_NO_MORE_ITEMS) return 1;
    if (status != ERROR_SUCCESS) {
      boxes.Show(SystemErrorText(status), "Error", MsgButtons::Ok, MsgIcon::Information);
      return 1;
    }
    const std::string valueName(name.data(), nameLength);
    // The compare is case-sensitive, so "_TAGLower" counts as an option rather than an item.
    if (mode == kItemValues && valueName.compare(0, 4, tree::kItemPrefix) != 0) continue;
    if (++counted != index) continue;
    line = valueName;
    if (type == REG_SZ) {
      const auto* begin = reinterpret_cast<const char*>(data.data());
      // strnlen bounded by dataSize handles stored text both with and without a terminating NUL.
      line += " =    " + std::string(begin, strnlen(begin, dataSize));
    } else if (type == REG_DWORD) {
      DWORD number = 0;
      // Data shorter than four bytes fills only the low bytes and leaves the rest 0. The signed
      // cast shows 0xFFFFFFFF as -1 and a stored -250 as -250.
      std::memcpy(&number, data.data(), std::min<DWORD>(dataSize, sizeof number));
      line += " =    " + std::to_string(static_cast<std::int32_t>(number));
    }
    return 0;
  }
  return 1;
}

std::vector<std::string> ReportTextLines(const DeviceTree& tree, MessageBoxes& boxes) {
  // The title and two blank lines, so an empty tree yields exactly 3 lines.
  std::vector<std::string> lines{Blanks(10) + text::kReportTitle, "", ""};
  for (DeviceTree::Node root : tree.Children(nullptr)) {
    const std::string comm = tree.Text(root);
    lines.push_back(Blanks(10) + "Comm Device: " + comm);
    ForEachValueLine(comm, kAllValues, boxes, [&](const std::string& line) { lines.push_back(Blanks(16) + line); });
    for (DeviceTree::Node child : tree.Children(root)) {
      const std::string device = tree.Text(child);
      const std::string path = comm + "\\" + device;
      lines.push_back(Blanks(10));
      lines.push_back(Blanks(15) + "Measurement Device: " + device);
      lines.push_back(Blanks(16) + "Options:");
      ForEachValueLine(path, kAllValues, boxes, [&](const std::string& line) {
        if (!IsItemLine(line)) lines.push_back(Blanks(22) + line);
      });
      lines.push_back(Blanks(16) + "Supported Tags:");
      ForEachValueLine(path, kItemValues, boxes,
                       [&](const std::string& line) { lines.push_back(Blanks(26) + line.substr(4)); });
    }
  }
  return lines;
}

std::string ReportText(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

std::vector<PrintedLine> PrintedReportLines(const DeviceTree& tree, MessageBoxes& boxes, std::time_t now) {
  std::tm local{};
  localtime_r(&now, &local);
  // The desktop's own names, taken as wide characters so that they reach the page in any character
  // set; taken as bytes they came as UTF-8 into the 8-bit lines ("MÃ¤rz" under de_DE).
  wchar_t date[128] = {};
  // wcsftime returns 0 when the text does not fit, and the buffer is then set to the empty string
  // so nothing partial is appended.
  if (std::wcsftime(date, std::size(date), L"%A, %B %d, %Y", &local) == 0) date[0] = L'\0';
  std::vector<PrintedLine> lines{{300, std::string(text::kReportTitle)}, {0, ""}, {0, ""}};
  for (DeviceTree::Node root : tree.Children(nullptr)) {
    const std::string comm = tree.Text(root);
    lines.push_back({300, "Comm Device: " + comm});
    ForEachValueLine(comm, kAllValues, boxes, [&](const std::string& line) { lines.push_back({300, Blanks(6) + line}); });
    for (DeviceTree::Node child : tree.Children(root)) {
      const std::string device = tree.Text(child);
      const std::string path = comm + "\\" + device;
      lines.push_back({300, ""});
      lines.push_back({450, "Measurement Device: " + device});
      lines.push_back({300, Blanks(6) + "Options:"});
      ForEachValueLine(path, kAllValues, boxes, [&](const std::string& line) {
        if (!IsItemLine(line)) lines.push_back({300, Blanks(12) + line});
      });
      lines.push_back({300, Blanks(6) + "Supported Tags:"});
      ForEachValueLine(path, kItemValues, boxes,
                       [&](const std::string& line) { lines.push_back({600, Blanks(6) + line.substr(4)}); });
    }
  }
  // The conversion runs before the date is added, because the date is already UTF-8 and converting
  // it again would garble every byte above 0x7F.
  for (PrintedLine& line : lines) line.text = platform::Latin1ToUtf8(line.text);
  lines[0].text += platform::WideToUtf8(date);
  return lines;
}

// The first line goes at y 300 on page 0. After each line y grows by lineHeight, and once it
// passes pageLimit the next line starts page+1 at y 200. The check follows the placement, so a
// line may sit exactly at pageLimit. With height 100 and limit 550 the places are 300, 400, 500,
// then page 1 at 200 and 300.
std::vector<PrintedPlace> LayOutPrintedLines(std::size_t lineCount, int lineHeight, int pageLimit) {
  std::vector<PrintedPlace> places;
  int page = 0;
  int y = 300;
  for (std::size_t i = 0; i < lineCount; ++i) {
    places.push_back({page, y});
    y += lineHeight;
    if (y > pageLimit) {
      ++page;
      y = 200;
    }
  }
  return places;
}

}  // namespace talvern::setbench
