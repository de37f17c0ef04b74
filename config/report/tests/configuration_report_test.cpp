/*
 * Tests for the configuration report. Each test writes registry keys under the CommDevices base,
 * builds a MemoryDeviceTree whose node texts name those keys, and compares the produced lines
 * exactly. RecordingBoxes collects every error box so that a test can expect none or check one
 * box's caption and text. The expected lists assume values come back in the order they were
 * written.
 */
#include "config/report/configuration_report.h"

#include <gtest/gtest.h>

#include <functional>

#include "config/store/tests/recording_boxes.h"
#include "platform/registry/registry.h"
#include "server/config/config_tree.h"
#include "testing/user_locale.h"

namespace talvern::setbench {
namespace {

using namespace platform;

class Report : public ::testing::Test {
 protected:
  // Creates or opens the key and lets `fill` set its values. A failing ASSERT here ends only this
  // helper, not the calling test.
  static void Write(const std::string& path, const std::function<void(HKEY)>& fill) {
    ScopedKey key;
    ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, std::string(tree::kCommDevicesBasePath) + path, "", KEY_ALL_ACCESS,
                             key.out(), nullptr),
              ERROR_SUCCESS);
    fill(key.get());
  }
  // Two communication devices, the first with one measurement device.
  void MakeFixture() {
    Write("COM3", [](HKEY key) {
      RegSetString(key, "Serial", "9600,o,7,1 RS485 fixed", true);
      RegSetDword(key, "CommDevice", 3);
      // The cast wraps -250 into an unsigned DWORD. The report turns it back into -250 through its
      // signed cast.
      RegSetDword(key, "ReadInterval", static_cast<DWORD>(-250));
    });
    Write("COM3\\KPM4X01", [](HKEY key) {
      RegSetString(key, "Comm", "9600,o,7,1", true);
      RegSetString(key, "_tagTemp", "*01X01\\r~0~0~0~R~", true);
      RegSetDword(key, "ContinuousCount", 3);
      const BYTE raw[] = {1, 2, 3};
      RegSetValueEx(key, "Raw", REG_BINARY, raw, sizeof raw);
      RegSetString(key, "_TAGLower", "not an item for the report", true);
      RegSetString(key, "_tagSetPoint", "*01W01~0~0~0~RW~L100H2000", true);
    });
    Write("10_0_0_5", [](HKEY key) { RegSetString(key, "Locator", "10.0.0.5", false); });
    // Node texts must match the key names, because the report builds each registry path from them.
    root = tree.AddNode(nullptr, "COM3", kImageCommDevice);
    tree.AddNode(root, "KPM4X01", kImageMeasDevice);
    tree.AddNode(nullptr, "10_0_0_5", kImageCommDevice);
  }

  MemoryDeviceTree tree;
  DeviceTree::Node root = nullptr;
  testing::RecordingBoxes boxes;
};

TEST_F(Report, text_report_of_a_fixture_configuration_line_by_line) {
  MakeFixture();
  // Communication device values are indented 16 spaces, options 22 and items 26, and items lose
  // the prefix. The lone 10-space line separates measurement devices.
  const std::vector<std::string> expected{
      "                   TALVERN Electronics OPC Server Configuration  ",
      "",
      "",
      "          Comm Device: COM3",
      "                Serial =    9600,o,7,1 RS485 fixed",
      "                CommDevice =    3",
      "                ReadInterval =    -250",
      "          ",
      "               Measurement Device: KPM4X01",
      "                Options:",
      "                      Comm =    9600,o,7,1",
      "                      ContinuousCount =    3",
      "                      Raw",
      "                      _TAGLower =    not an item for the report",
      "                Supported Tags:",
      "                          Temp =    *01X01\\r~0~0~0~R~",
      "                          SetPoint =    *01W01~0~0~0~RW~L100H2000",
      "          Comm Device: 10_0_0_5",
      "                Locator =    10.0.0.5",
  };
  const std::vector<std::string> lines = ReportTextLines(tree, boxes);
  ASSERT_EQ(lines.size(), expected.size());
  for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i], expected[i]) << "line " << i;
  EXPECT_TRUE(boxes.shown.empty());
  // Every line gets CR LF, including the last one and empty ones.
  EXPECT_EQ(ReportText({"a", ""}), "a\r\n\r\n");
}

TEST_F(Report, empty_tree_and_missing_keys_keep_their_headings) {
  EXPECT_EQ(ReportTextLines(tree, boxes).size(), 3u);
  const auto lonely = tree.AddNode(nullptr, "COM9", kImageCommDevice);
  tree.AddNode(lonely, "Gone", kImageMeasDevice);
  const std::vector<std::string> lines = ReportTextLines(tree, boxes);
  // COM9 has no key written: title with its two blanks, comm heading, separator, measurement
  // heading, "Options:" and "Supported Tags:" make 8 lines with no values.
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_EQ(lines[3], "          Comm Device: COM9");
  EXPECT_EQ(lines[7], "                Supported Tags:");
}

TEST_F(Report, only_text_and_number_values_show_their_data) {
  const struct {
    DWORD type;
    std::string data;
    std::string line;
  } cases[] = {
      {REG_SZ, std::string("text\0", 5), "Value =    text"},
      {REG_SZ, "unterminated", "Value =    unterminated"},
      {REG_DWORD, std::string("\xff\xff\xff\xff", 4), "Value =    -1"},
      {REG_EXPAND_SZ, std::string("%HOME%/x\0", 9), "Value"},
      {REG_MULTI_SZ, std::string("a\0b\0\0", 5), "Value"},
      {REG_BINARY, "\x01\x02", "Value"},
      {REG_NONE, "", "Value"},
  };
  for (const auto& c : cases) {
    // Each case rewrites the same "Value" in COM1, replacing the previous case's type and data.
    Write("COM1", [&](HKEY key) {
      RegSetValueEx(key, "Value", c.type, reinterpret_cast<const BYTE*>(c.data.data()),
                    static_cast<DWORD>(c.data.size()));
    });
    std::string line;
    ASSERT_EQ(FormatRegistryValueLine("COM1", line, 0, kAllValues, boxes), 0) << c.type;
    EXPECT_EQ(line, c.line) << "type " << c.type;
  }
}

TEST_F(Report, a_value_too_large_to_list_shows_the_error_and_ends_that_list) {
  Write("COM1", [](HKEY key) {
    RegSetDword(key, "First", 1);
    // 120 bytes exceed the 100-byte data room, so enumeration stops at "Long" and "After" is never
    // reached. The lines are the title's three, the comm heading and "First".
    RegSetString(key, "Long", std::string(120, 'x'), true);
    RegSetDword(key, "After", 2);
  });
  tree.AddNode(nullptr, "COM1", kImageCommDevice);
  const std::vector<std::string> lines = ReportTextLines(tree, boxes);
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[4], "                First =    1");
  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_EQ(boxes.shown[0].caption, "Error");
  // The box shows the system's text for the more-data status of the failed enumeration.
  EXPECT_EQ(boxes.shown[0].text, "More data is available.");
}

TEST_F(Report, printed_lines_carry_their_positions_and_the_date) {
  MakeFixture();
  std::tm day{};
  // tm_year counts from 1900 and tm_mon from 0, so this is 5 March 2026. Noon keeps mktime's
  // local-time result well away from a day boundary.
  day.tm_year = 126, day.tm_mon = 2, day.tm_mday = 5, day.tm_hour = 12;
  const std::vector<PrintedLine> lines = PrintedReportLines(tree, boxes, std::mktime(&day));
  // Same count as the text report for this fixture: the printed report has one line for each text
  // line.
  ASSERT_EQ(lines.size(), 19u);
  EXPECT_EQ(lines[0].x, 300);
  EXPECT_EQ(lines[0].text, "         TALVERN Electronics OPC Server Configuration  Thursday, March 05, 2026");
  EXPECT_EQ(lines[1].x, 0);
  const std::pair<int, std::string> some[] = {
      {300, "Comm Device: COM3"},      {300, "      Serial =    9600,o,7,1 RS485 fixed"},
      {300, ""},                       {450, "Measurement Device: KPM4X01"},
      {300, "      Options:"},         {300, "            Comm =    9600,o,7,1"},
      {300, "      Supported Tags:"},  {600, "      Temp =    *01X01\\r~0~0~0~R~"},
  };
  // Positions in `lines` of the sampled entries in `some`, taken in the same order.
  const size_t at[] = {3, 4, 7, 8, 9, 10, 14, 15};
  for (size_t i = 0; i < std::size(at); ++i) {
    EXPECT_EQ(lines[at[i]].x, some[i].first) << at[i];
    EXPECT_EQ(lines[at[i]].text, some[i].second) << at[i];
  }
}

// The date follows the desktop's language; its names and the store's 8-bit text reach the page as
// the characters they are. The names came as UTF-8 bytes into the 8-bit lines ("M\xC3\xA4rz" drawn
// as "MÃ¤rz").
TEST_F(Report, printed_lines_show_the_desktops_date_and_the_stores_characters) {
  // The byte above 0x7F is stored as 8-bit text and must come out as its two-byte UTF-8 form.
  Write("COM3", [](HKEY key) { RegSetString(key, "Place", "Halle \xB0" "C", true); });
  root = tree.AddNode(nullptr, "COM3", kImageCommDevice);
  const talvern::testing::UserLocale german(talvern::testing::kGermanLocale);
  // Without the German locale the names would be English, so the test stops here instead of
  // comparing them.
  ASSERT_TRUE(german.Active());
  std::tm day{};
  day.tm_year = 126, day.tm_mon = 2, day.tm_mday = 5, day.tm_hour = 12;
  const std::vector<PrintedLine> lines = PrintedReportLines(tree, boxes, std::mktime(&day));
  // Title, two blank lines, the comm heading and the single "Place" value.
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0].text, "         TALVERN Electronics OPC Server Configuration  Donnerstag, M\xC3\xA4rz 05, 2026");
  EXPECT_EQ(lines[4].text, "      Place =    Halle \xC2\xB0" "C");
}

TEST(ReportLayout, lines_past_the_page_limit_go_on_at_200_on_the_next_page) {
  const std::vector<PrintedPlace> places = LayOutPrintedLines(5, 100, 550);
  const std::pair<int, int> expected[] = {{0, 300}, {0, 400}, {0, 500}, {1, 200}, {1, 300}};
  ASSERT_EQ(places.size(), 5u);
  for (size_t i = 0; i < places.size(); ++i) {
    EXPECT_EQ(places[i].page, expected[i].first) << i;
    EXPECT_EQ(places[i].y, expected[i].second) << i;
  }
}

}  // namespace
}  // namespace talvern::setbench
