/*
 * Tests the server log: the device-event line format and its length cap, the registry switch that
 * turns logging on, CRLF line endings, the byte limit of the file, lines kept whole under
 * concurrent writers, and writing while descriptors are used up or another program holds the
 * store. ServerLogTest writes the Logging value under the Server key and builds a ServerLog on a
 * file in the test directory. Tests change the switch between calls and then check what reached
 * the file.
 */
#include "server/core/server_log.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/registry/registry.h"
#include "server/config/config_tree.h"
#include "testing/descriptors_used_up.h"
#include "testing/test_environment.h"

namespace talvern::server {
namespace {
namespace pf = talvern::platform;

// Reads in binary mode, so the CR of each CRLF stays in the returned string.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class ServerLogTest : public ::testing::Test {
 protected:
  // Creates the Server key with its class when absent and stores the Logging value with whatever
  // type and bytes the test gives, so both a DWORD and a text value can be tried. ASSERT_EQ here
  // leaves only this helper, not the calling test.
  void SetLogging(const pf::BYTE* data, pf::DWORD size, pf::DWORD type) {
    pf::ScopedKey key;
    ASSERT_EQ(pf::RegCreateKeyEx(pf::HKEY_LOCAL_MACHINE, tree::kServerKey, tree::kClassServer,
                                 pf::KEY_ALL_ACCESS, key.out(), nullptr),
              pf::ERROR_SUCCESS);
    ASSERT_EQ(pf::RegSetValueEx(key.get(), tree::kLogging, type, data, size), pf::ERROR_SUCCESS);
  }
  // Stores the switch as a 4-byte REG_DWORD: 0 turns logging off and 1 turns it on.
  void EnableLogging(pf::DWORD on) {
    SetLogging(reinterpret_cast<const pf::BYTE*>(&on), sizeof on, pf::REG_DWORD);
  }
  // The first test expects this file not to exist until a line is actually written.
  std::string path_ = talvern::testing::TestDir() + "/TAOPC.txt";
};

TEST(ServerLogFormat, device_line_has_blank_after_time_even_without_extra) {
  // mktime builds a local time; tm_isdst = -1 lets the library decide daylight saving, so the
  // formatted time shows the same hour and minute that were set.
  std::tm t{};
  t.tm_year = 108;
  t.tm_mon = 8;
  t.tm_mday = 30;
  t.tm_hour = 17;
  t.tm_min = 34;
  t.tm_sec = 29;
  t.tm_isdst = -1;
  const std::time_t when = std::mktime(&t);
  // An empty extra still leaves the blank after the time, so the line ends in a space.
  EXPECT_EQ(FormatDeviceEventLine("COM2", 10, 16707, "Device generated an error", "", when),
            "COM2 10 ,error= 16707 Device generated an error 09/30/08 17:34:29 ");
  EXPECT_EQ(FormatDeviceEventLine("10_0_0_5", 102, 0, "Shutdown", "CommServer class", when),
            "10_0_0_5 102 ,error= 0 Shutdown 09/30/08 17:34:29 CommServer class");
  // A 300-character name forces the line past the cap; the line is cut to exactly
  // kMaxDeviceLineChars rather than dropped.
  const std::string longLine =
      FormatDeviceEventLine(std::string(300, 'n'), 1, 2, "text", "extra", when);
  EXPECT_EQ(longLine.size(), kMaxDeviceLineChars);
}

TEST_F(ServerLogTest, writes_lines_with_crlf_only_when_logging_is_on) {
  ServerLog log(path_);
  // With no Server key yet, nothing is written and no file is created.
  log.LogMessage("before the key exists");
  EXPECT_FALSE(std::filesystem::exists(path_));
  // The first attempt created the Server key with its class even though nothing was written.
  pf::ScopedKey product;
  // Reads the name and class of the first subkey under the product key; the lengths are in/out and
  // start at the buffer sizes.
  ASSERT_EQ(pf::RegOpenKeyEx(pf::HKEY_LOCAL_MACHINE, tree::kProductKey, pf::KEY_READ, product.out()),
            pf::ERROR_SUCCESS);
  char name[64] = {};
  pf::DWORD nameLength = sizeof name;
  char keyClass[64] = {};
  pf::DWORD classLength = sizeof keyClass;
  ASSERT_EQ(pf::RegEnumKeyEx(product.get(), 0, name, &nameLength, keyClass, &classLength),
            pf::ERROR_SUCCESS);
  EXPECT_STREQ(name, "Server");
  EXPECT_STREQ(keyClass, "OPC");

  // A switch of 0, and a switch stored as the text "1" instead of a DWORD, both leave the file
  // unwritten.
  EnableLogging(0);
  log.LogMessage("off");
  const char text[] = "1";
  SetLogging(reinterpret_cast<const pf::BYTE*>(text), sizeof text, pf::REG_SZ);
  log.LogMessage("stored as text");
  EXPECT_FALSE(std::filesystem::exists(path_));

  EnableLogging(1);
  log.LogMessage("Setup Comm and Tags");
  log.LogDeviceEvent("COM1", -10, 0, "*X01\r");  // never written
  // The error number is written in decimal: 0x4000 appears as 16384. rfind with position 0 checks
  // that the file starts with these lines.
  log.LogDeviceEvent("COM1", 6, 0x4000, "No Tags in Queue");
  const std::string content = ReadFile(path_);
  EXPECT_EQ(content.rfind("Setup Comm and Tags\r\nCOM1 6 ,error= 16384 No Tags in Queue ", 0), 0u);
  // The device line ends with the blank that stands before an empty extra, then CRLF.
  EXPECT_EQ(content.substr(content.size() - 3), " \r\n");
}

// A device whose thread cannot run for want of descriptors must still be able to say so.
TEST_F(ServerLogTest, lines_are_written_while_the_process_has_no_descriptor_left) {
  EnableLogging(1);
  ServerLog log(path_);
  log.LogMessage("Setup Comm and Tags");
  {
    // Uses up the free descriptors for this scope; Ok() fails the test if that could not be done.
    talvern::testing::DescriptorsUsedUp usedUp;
    ASSERT_TRUE(usedUp.Ok());
    log.LogDeviceEvent("COM7", 1, 4, "Error during creation of polling thread", "the process has no descriptor left");
    log.LogDeviceEvent("COM8", 1, 4, "Error during creation of polling thread", "the process has no descriptor left");
  }
  log.LogMessage("after");
  const std::string content = ReadFile(path_);
  // The leading CRLF ties each device line to a line start; streaming content prints the file when
  // the check fails.
  EXPECT_NE(content.find("\r\nCOM7 1 ,error= 4 Error during creation of polling thread "), std::string::npos) << content;
  EXPECT_NE(content.find("\r\nCOM8 1 ,error= 4 Error during creation of polling thread "), std::string::npos) << content;
  EXPECT_NE(content.find("\r\nafter\r\n"), std::string::npos) << content;
}

TEST_F(ServerLogTest, stops_at_one_million_bytes) {
  EnableLogging(1);
  ServerLog log(path_);
  {
    // Fills the file to one byte below the limit before the log writes again.
    std::ofstream out(path_, std::ios::binary);
    out << std::string(kMaxLogBytes - 1, 'x');
  }
  // The file is still below the limit, so this line is written: "last" plus CRLF adds 6 bytes and
  // the file goes past kMaxLogBytes.
  log.LogMessage("last");
  EXPECT_EQ(std::filesystem::file_size(path_), kMaxLogBytes - 1 + 6);
  // The file is now over the limit, so this line is dropped and the size stays the same.
  log.LogMessage("dropped");
  EXPECT_EQ(std::filesystem::file_size(path_), kMaxLogBytes - 1 + 6);
}

TEST_F(ServerLogTest, lines_from_many_threads_are_all_kept_whole) {
  EnableLogging(1);
  ServerLog log(path_);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&log, t] {
      // 4 threads of 50 lines each must give exactly 200 lines.
      for (int i = 0; i < 50; ++i) log.LogMessage("thread " + std::to_string(t) + " line");
    });
  for (auto& th : threads) th.join();
  std::istringstream in(ReadFile(path_));
  std::string line;
  int count = 0;
  // getline splits on '\n', so each line keeps its '\r'. A line mixed from two writers would fail
  // the start or end check or change the count.
  while (std::getline(in, line)) {
    EXPECT_TRUE(line.starts_with("thread ") && line.ends_with(" line\r")) << line;
    ++count;
  }
  EXPECT_EQ(count, 200);
}

// A writer holding the store (an import in another program) must not hold up the server's log
// lines, which come from polling and bus threads: the switch is known from before and the line
// goes out without touching the store.
TEST_F(ServerLogTest, lines_go_out_while_another_writer_holds_the_store) {
  EnableLogging(1);
  ServerLog log(path_);
  log.LogMessage("before");
  sqlite3* other = nullptr;
  // A second connection to the store file named by TALVERN_MACHINE_HIVE takes an exclusive lock,
  // so any read of the switch from the store would have to wait or fail.
  ASSERT_EQ(sqlite3_open(std::getenv("TALVERN_MACHINE_HIVE"), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  log.LogMessage("while held");
  sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  // The line logged during the lock is present, so it was not held back by the store.
  EXPECT_EQ(ReadFile(path_), "before\r\nwhile held\r\n");

  // A line that ends the server is written even with the switch off.
  EnableLogging(0);
  // With the switch at 0 this LogMessage is dropped; EnableLogging could write the store only
  // because the lock was released above.
  log.LogMessage("off");
  log.LogFatal("cannot start");
  EXPECT_EQ(ReadFile(path_), "before\r\nwhile held\r\ncannot start\r\n");
}

}  // namespace
}  // namespace talvern::server
