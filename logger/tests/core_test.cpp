// Command line, log texts and log files: everything the data logger computes without a window.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <csignal>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "logger/command_line.h"
#include "logger/log_files.h"
#include "logger/log_format.h"
#include "platform/paths/windows_path.h"
#include "testing/user_locale.h"

namespace talvern::logger {
namespace {

// Reads the file as raw bytes so that CR LF endings reach the comparison unchanged; a file that
// cannot be opened gives an empty string.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Each row gives a command line and the five fields ParseCommandLine must fill. An empty line
// keeps LoggerInfo.txt with file logging off, while any other line falls back to DataLog.txt and
// TalvernOPC.Kyrel. The FILELOG row shows that keys match in lower case only, "filelog=" turns
// logging on with an empty path, and "servername=" keeps the default server.
TEST(CommandLine, reads_keys_as_the_logger_finds_them) {
  struct Case {
    const char* line;
    const char* logPath;
    bool logToFile;
    const char* server;
    bool tagsGiven;
    const char* tag;
  };
  const Case cases[] = {
      {"", "c:\\LoggerInfo.txt", false, "", false, ""},
      {"filelog", "c:\\DataLog.txt", true, "TalvernOPC.Kyrel", false, ""},
      {"filelog=d:\\x.txt servername=A.B", "d:\\x.txt", true, "A.B", false, ""},
      {"FILELOG=d:\\x.txt", "c:\\DataLog.txt", false, "TalvernOPC.Kyrel", false, ""},
      {"filelog=", "", true, "TalvernOPC.Kyrel", false, ""},
      {"servername=TalvernOPC.Kyrel tags=COM1.M1.Temp", "c:\\DataLog.txt", false, "TalvernOPC.Kyrel", true,
       "COM1.M1.Temp"},
      // The character after a key is skipped unread.
      {"servername:X.Y tags:A.B", "c:\\DataLog.txt", false, "X.Y", true, "A.B"},
      // "tags" anywhere starts the unattended run, even inside a path.
      {"filelog=c:\\mytags\\log.txt", "c:\\mytags\\log.txt", true, "TalvernOPC.Kyrel", true, "log.txt"},
      {"servername=", "c:\\DataLog.txt", false, "TalvernOPC.Kyrel", false, ""},
      {"tags", "c:\\DataLog.txt", false, "TalvernOPC.Kyrel", true, ""},
  };
  for (const Case& c : cases) {
    // Every row runs in one loop, so the trace labels a failure with the command line under test.
    SCOPED_TRACE(c.line);
    const CommandLine cl = ParseCommandLine(c.line);
    EXPECT_EQ(cl.logPath, c.logPath);
    EXPECT_EQ(cl.logToFile, c.logToFile);
    EXPECT_EQ(cl.startupServer, c.server);
    EXPECT_EQ(cl.tagsGiven, c.tagsGiven);
    EXPECT_EQ(cl.startupTag, c.tag);
  }
}

// argv[0] is the program name and is left out: three arguments join their last two with one blank,
// and one argument gives an empty text.
TEST(CommandLine, joins_arguments_with_blanks) {
  const char* argv[] = {"Tallybook", "filelog=x.txt", "tags=A.B"};
  EXPECT_EQ(JoinArguments(3, argv), "filelog=x.txt tags=A.B");
  EXPECT_EQ(JoinArguments(1, argv), "");
}

// 88 and 216 both read SUB_NORMAL. A code without a name falls back to a "state = " text, whose
// number need not be the code itself: 193 gives 65.
TEST(LogFormat, names_qualities) {
  const std::pair<int, const char*> cases[] = {
      {192, "GOOD"},          {0, "BAD"},          {8, "NOT_CONNECTED"}, {20, "LAST_KNOWN"},
      {24, "COMM_FAILURE"},   {28, "OUT_OF_SERVICE"}, {64, "UNCERTAIN"}, {88, "SUB_NORMAL"},
      {216, "SUB_NORMAL"},    {12, "state = 12"},  {193, "state = 65"},
  };
  for (const auto& [quality, text] : cases) EXPECT_EQ(QualityText(quality), text) << quality;
}

// Values are rounded to two places before grouping, so 999.999 becomes "1,000.00" and -0.001 loses
// its sign as "  0.00". Non-negative values below 100 carry two leading blanks, while 100 and
// -12.5 carry none.
TEST(LogFormat, pads_and_groups_values) {
  const std::pair<double, const char*> cases[] = {
      {0.0, "  0.00"},         {12.5, "  12.50"},        {1234.5, "1,234.50"}, {-12.5, "-12.50"},
      {1234567.891, "1,234,567.89"}, {999.999, "1,000.00"}, {-0.001, "  0.00"},  {100, "100.00"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(ValueText(value, ".", ","), text) << value;
  // Both separators are arguments, so swapping them gives the decimal-comma form of the same
  // number.
  EXPECT_EQ(ValueText(1234.5, ",", "."), "1.234,50");
  // PadValueText pads to six characters; "" becomes six blanks, and a longer text such as the
  // seven-letter one is left as it is.
  EXPECT_EQ(PadValueText(""), "      ");
  EXPECT_EQ(PadValueText("abcdefg"), "abcdefg");
}

// The C library under a decimal-comma locale must not put its own separator into the digits.
TEST(LogFormat, values_under_german_settings_carry_each_separator_once) {
  // The locale holds for this scope; the assertion stops the test when the switch did not take
  // effect, instead of passing under the default settings.
  talvern::testing::UserLocale german(talvern::testing::kGermanLocale);
  ASSERT_TRUE(german.Active());
  const struct {
    double value;
    const char* group;
    const char* text;
  } cases[] = {
      {1234.5, ".", "1.234,50"},
      {23.62, ".", "  23,62"},
      {-1234567.891, ".", "-1.234.567,89"},
      {1234.5, "\u202f", "1\u202f234,50"},
  };
  // The last row groups with U+202F, several bytes in UTF-8, and expects that text exactly once
  // between the digit groups.
  for (const auto& c : cases) EXPECT_EQ(ValueText(c.value, ",", c.group), c.text) << c.value;
}

// The value text "  12.50" already starts with two blanks, so one more blank follows the time and
// three precede the quality. DataLine puts the day number and " ," in front of the line.
TEST(LogFormat, builds_log_and_data_lines) {
  const std::string line = LogLine("14:05:09", ValueText(12.5, ".", ","), "GOOD");
  EXPECT_EQ(line, "14:05:09   12.50   GOOD");
  EXPECT_EQ(DataLine(0, line), "0 ,14:05:09   12.50   GOOD");
  EXPECT_EQ(DataLine(3, line), "3 ,14:05:09   12.50   GOOD");
}

// Each call appends one line ended by CR LF to the file that the Windows path maps to; an empty
// path or a folder that does not exist makes AppendLine return false.
TEST(LogFiles, appends_lines_ended_by_cr_lf) {
  ASSERT_TRUE(AppendLine("c:\\DataLog.txt", "first"));
  ASSERT_TRUE(AppendLine("c:\\DataLog.txt", "second"));
  EXPECT_EQ(ReadFile(platform::MapWindowsPath("c:\\DataLog.txt")), "first\r\nsecond\r\n");
  EXPECT_FALSE(AppendLine("", "lost"));
  EXPECT_FALSE(AppendLine("c:\\missing\\folder\\x.txt", "lost"));
}

// Even empty logs write both headings, with a blank line between the sections. The second call
// replaces the file rather than appending to it.
TEST(LogFiles, saved_log_holds_both_logs_under_headings) {
  ASSERT_TRUE(WriteSavedLog("c:\\log.txt", {}, {}));
  EXPECT_EQ(ReadFile(platform::MapWindowsPath("c:\\log.txt")),
            "Entries for first tag\r\n\r\nEntries for second tag\r\n");
  ASSERT_TRUE(WriteSavedLog("c:\\log.txt", {"a1", "a2"}, {"b1"}));
  EXPECT_EQ(ReadFile(platform::MapWindowsPath("c:\\log.txt")),
            "Entries for first tag\r\na1\r\na2\r\n\r\nEntries for second tag\r\nb1\r\n");
}

// Files left beside the saved log in the folder of drive C (names that start with its name).
std::vector<std::string> LeftBeside(const std::string& name) {
  // Collects entries that start with the name but differ from it, such as temporary files a save
  // could leave beside the log.
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(platform::DriveFolder('c'))) {
    const std::string other = entry.path().filename().string();
    if (other != name && other.starts_with(name)) left.push_back(other);
  }
  return left;
}

TEST(LogFiles, failed_save_leaves_existing_log_whole) {
  const std::string path = platform::MapWindowsPath("c:\\log.txt");
  ASSERT_TRUE(WriteSavedLog("c:\\log.txt", {"kept"}, {}));
  const std::string before = ReadFile(path);
  {
    // A write that fails half-way (the file size limit stands in for a full disk).
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    // Exceeding RLIMIT_FSIZE raises SIGXFSZ, which ends the process by default; ignoring it makes
    // the write fail with an error instead. The soft limit of 64 bytes is far below the 100 lines
    // written.
    const auto oldHandler = signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    small.rlim_cur = 64;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const bool saved = WriteSavedLog("c:\\log.txt", std::vector<std::string>(100, "a line longer than the limit"), {});
    // The limit and the handler are restored before the check, so a failed expectation cannot
    // leave later writes in this process limited.
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, oldHandler);
    EXPECT_FALSE(saved);
  }
  // The earlier content must survive whole, and no temporary file may remain beside it.
  EXPECT_EQ(ReadFile(path), before);
  EXPECT_EQ(LeftBeside("log.txt"), std::vector<std::string>{});

  // A folder that does not exist is not created, and a path naming a folder is refused.
  EXPECT_FALSE(WriteSavedLog("c:\\no such folder\\log.txt", {}, {}));
  EXPECT_FALSE(std::filesystem::exists(platform::MapWindowsPath("c:\\no such folder")));
  EXPECT_FALSE(WriteSavedLog("c:\\", {}, {}));  // a folder is not a file
}

// Eight threads each save their own 2000-line log five times at once. The file left at the end
// must equal exactly one complete log, never a mix of lines, and no temporary file may remain.
TEST(LogFiles, saves_at_the_same_time_each_leave_a_whole_log) {
  const std::string path = platform::MapWindowsPath("c:\\log.txt");
  std::vector<std::vector<std::string>> logs;
  for (int i = 0; i < 8; ++i) logs.emplace_back(2000, "line of save " + std::to_string(i));
  std::vector<std::thread> savers;
  std::atomic<int> failed{0};
  for (const auto& log : logs) {
    savers.emplace_back([&] {
      // `failed` is atomic because every thread adds to it.
      for (int round = 0; round < 5; ++round) failed += !WriteSavedLog("c:\\log.txt", log, {});
    });
  }
  for (auto& t : savers) t.join();
  EXPECT_EQ(failed, 0);
  const std::string text = ReadFile(path);
  bool whole = false;
  for (const auto& log : logs) {
    std::string expected = "Entries for first tag\r\n";
    for (const auto& line : log) expected += line + "\r\n";
    // Builds each candidate file in full and checks whether the saved text matches any one of
    // them.
    whole = whole || text == expected + "\r\nEntries for second tag\r\n";
  }
  EXPECT_TRUE(whole) << text.size() << " bytes";
  EXPECT_EQ(LeftBeside("log.txt"), std::vector<std::string>{});
}

// A separator is added only when the folder does not already end with one.
TEST(LogFiles, joins_folder_and_name_with_one_separator) {
  EXPECT_EQ(JoinFolderAndName("c:\\", "a.txt"), "c:\\a.txt");
  EXPECT_EQ(JoinFolderAndName("c:\\logs", "a.txt"), "c:\\logs\\a.txt");
}

}  // namespace
}  // namespace talvern::logger
