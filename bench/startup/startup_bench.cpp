// Start-up with a large configuration, measured on the programs as users run them: `talreg import`
// of the configuration, then TAKyrelOPC started on a bus of its own until the bus's ListItems
// answers with every item. Beside them, in the same run, two floors: the same rows written and read
// back by bare SQLite in one transaction each, and the server started on an empty configuration
// until ListItems answers.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QStringList>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "server/app/tests/server_harness.h"
#include "platform/com/c_locale_text.h"
#include "testing/private_bus.h"
#include "testing/test_environment.h"

namespace {

using Clock = std::chrono::steady_clock;
// ConfigFile splits each device's items into keys Kyr01, Kyr02 and so on of this many values, and
// TimeSqlite groups its rows by the same division; with 1000 items per device that makes two keys
// of 500.
constexpr int kItemsPerKey = 500;  // a key holds at most 1,000 values the server reads

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Builds the whole configuration as .reg text. Each device gets a key 10_0_<d/256>_<d%256> (device
// 300 becomes 10_0_1_44) followed by one subkey per group of kItemsPerKey items, and each subkey
// is closed by a "TagSet" value.
std::string ConfigFile(int devices, int itemsPerDevice) {
  std::string text = "Windows Registry Editor Version 5.00\n\n";
  const std::string base = "[HKEY_LOCAL_MACHINE\\Software\\Talvern Electronics\\KyrelOPC\\CommDevices\\";
  char line[1000];
  for (int d = 0; d < devices; ++d) {
    // Never polled (DisableComm), so the figures are the start's alone.
    std::snprintf(line, sizeof line,
                  "%s10_0_%d_%d]\n;class=OPCCommDev\n\"Serial\"=\"9600,o,7,1 RS232 fixed\"\n"
                  "\"CommDevice\"=dword:00000004\n\"Locator\"=\"127.0.0.1\"\n\"DisableComm\"=\"1\"\n\n",
                  base.c_str(), d / 256, d % 256);
    text += line;
    // There are ceil(itemsPerDevice / kItemsPerKey) subkeys, so 1000 items give k = 0 and 1, 1001
    // items give three, and 0 items give no item key at all.
    for (int k = 0; k * kItemsPerKey < itemsPerDevice; ++k) {
      std::snprintf(line, sizeof line, "%s10_0_%d_%d\\Kyr%02d]\n;class=OPCDevices\n", base.c_str(), d / 256, d % 256,
                    k + 1);
      text += line;
      for (int i = k * kItemsPerKey; i < std::min(itemsPerDevice, (k + 1) * kItemsPerKey); ++i) {
        // The four backslashes in the C literal become two in the file, which .reg escaping reads
        // back as one backslash followed by r. Item 503 in key 2 reads "*02X03\r~10~0~0~R~".
        std::snprintf(line, sizeof line, "\"_tagR%04d\"=\"*%02dX%02d\\\\r~10~0~0~R~\"\n", i, k + 1, i % 100);
        text += line;
      }
      text += "\"TagSet\"=\"bench\"\n\n";
    }
  }
  return text;
}

// Deletes the machine hive named by TALVERN_MACHINE_HIVE and the "-journal" file beside it, so
// that neither an import nor a start sees an earlier run's rows.
void RemoveHive() {
  const std::string hive = std::getenv("TALVERN_MACHINE_HIVE");
  std::filesystem::remove(hive);
  std::filesystem::remove(hive + "-journal");
}

// Times talreg as users run it, fork and exec included. The child's standard output goes to
// /dev/null so that printing does not count. Any exit other than a normal 0 returns -1.
double TimeImport(const std::string& file) {
  RemoveHive();
  const std::string program = talvern::testing::ProgramPath("talreg");
  const auto start = Clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    execl(program.c_str(), program.c_str(), "import", file.c_str(), static_cast<char*>(nullptr));
    // Reached only when execl fails. _exit keeps the child from running the parent's exit handlers
    // and from flushing stdio buffers it copied.
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  const double took = Seconds(Clock::now() - start);
  // main still stores the -1, so one failed run can pull the median down to -1.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "talreg import failed (%d)\n", status);
    return -1;
  }
  return took;
}

// From the server's start until ListItems answers with `items` names.
double TimeStart(int items) {
  // The clock starts before `server` is constructed, so process launch and configuration loading
  // both fall inside the figure.
  const auto start = Clock::now();
  talvern::server::testing::ServerProcess server;
  QDBusConnection bus = QDBusConnection::sessionBus();
  // The 60 s deadline is checked only between calls, and each blocking call may itself wait up to
  // 60 s, so a call issued near the deadline can overrun it.
  const auto give_up = start + std::chrono::seconds(60);
  while (Clock::now() < give_up) {
    QDBusMessage call = QDBusMessage::createMethodCall("TalvernOPC.Kyrel", "/OPC", "org.talvern.OPC.Server1",
                                                       "ListItems");
    call.setAutoStartService(false);  // the server started here, not one the bus would start
    const QDBusMessage reply = bus.call(call, QDBus::Block, 60000);
    // An error reply, such as the one sent while the name is not yet on the bus, or a list that is
    // too short leads to another try 5 ms later. With items 0 the first real reply counts, and
    // that is what the empty-configuration floor measures.
    if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty() &&
        reply.arguments().first().toStringList().size() >= items)
      return Seconds(Clock::now() - start);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::fprintf(stderr, "the server did not list %d items\n", items);
  return -1;
}

// Bare SQLite: the rows of the configuration written in one transaction, then read back.
std::pair<double, double> TimeSqlite(int devices, int itemsPerDevice) {
  const std::string path = talvern::testing::TestDir() + "/floor.db";
  std::filesystem::remove(path);
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  // Set before the clock starts. FULL makes the single COMMIT wait for the disk, as a durable
  // import has to.
  sqlite3_exec(db, "PRAGMA synchronous=FULL", nullptr, nullptr, nullptr);
  // Table and index creation are timed along with the inserts.
  const auto start = Clock::now();
  sqlite3_exec(db, "BEGIN; CREATE TABLE vals(id INTEGER PRIMARY KEY, key INTEGER, name TEXT, data BLOB);"
               "CREATE INDEX vals_by_key ON vals(key, name)", nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO vals(key, name, data) VALUES(?, ?, ?)", -1, &insert, nullptr);
  char name[32];
  const char data[] = "*01X01\\r~10~0~0~R~";
  for (int d = 0; d < devices; ++d)
    for (int i = 0; i < itemsPerDevice; ++i) {
      std::snprintf(name, sizeof name, "_tagR%04d", i);
      // The key column is d * 10 + i / kItemsPerKey, so device 3, item 700 is stored under key 31.
      sqlite3_bind_int(insert, 1, d * 10 + i / kItemsPerKey);
      sqlite3_bind_text(insert, 2, name, -1, SQLITE_STATIC);
      // sizeof includes the terminating NUL, so every row stores the string plus that byte.
      sqlite3_bind_blob(insert, 3, data, sizeof data, SQLITE_STATIC);
      sqlite3_step(insert);
      sqlite3_reset(insert);
    }
  sqlite3_finalize(insert);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  const double written = Seconds(Clock::now() - start);
  // Closing and reopening gives the read a new connection whose page cache is empty.
  sqlite3_close(db);
  sqlite3_open(path.c_str(), &db);
  const auto readStart = Clock::now();
  sqlite3_stmt* select = nullptr;
  sqlite3_prepare_v2(db, "SELECT name, data FROM vals ORDER BY key, id", -1, &select, nullptr);
  std::size_t bytes = 0;
  while (sqlite3_step(select) == SQLITE_ROW) bytes += static_cast<std::size_t>(sqlite3_column_bytes(select, 1));
  sqlite3_finalize(select);
  const double read = Seconds(Clock::now() - readStart);
  sqlite3_close(db);
  // Zero bytes means no rows came back, and the read time is then reported as -1.
  return {written, bytes ? read : -1};
}

// The vector is taken by value and sorted. For an even count the upper middle value wins, so
// {1,2,3,4} gives 3, and an empty vector gives -1.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? -1 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  // atoi yields 0 for text that is not a number, which makes a run with no devices or no items.
  const int devices = argc > 1 ? std::atoi(argv[1]) : 100;
  const int itemsPerDevice = argc > 2 ? std::atoi(argv[2]) : 1000;
  const int runs = argc > 3 ? std::atoi(argv[3]) : 3;
  return talvern::testing::RunInPrivateWorld(TAKYRELOPC_DIR, [&] {
    QCoreApplication app(argc, argv);
    const int items = devices * itemsPerDevice;
    const std::string file = talvern::testing::TestDir() + "/config.reg";
    // Written once; every run imports the same file.
    std::ofstream(file, std::ios::binary) << ConfigFile(devices, itemsPerDevice);
    std::vector<double> imports, starts, emptyStarts, floorsWrite, floorsRead;
    for (int run = 0; run < runs; ++run) {
      // Each run goes in the order: empty start, import, full start, SQLite floor. Removing the
      // hive first makes sure the empty start reads no configuration.
      RemoveHive();
      emptyStarts.push_back(TimeStart(0));
      imports.push_back(TimeImport(file));
      // This start reads the hive that the import just wrote.
      starts.push_back(TimeStart(items));
      const auto [written, read] = TimeSqlite(devices, itemsPerDevice);
      floorsWrite.push_back(written);
      floorsRead.push_back(read);
    }
    std::printf("%d devices x %d items (%d items), median of %d runs, seconds\n\n", devices, itemsPerDevice, items,
                runs);
    std::printf("| figure | goal | measured | reference | reference is |\n| --- | --- | --- | --- | --- |\n");
    using talvern::platform::FormatC;
    std::fputs(FormatC("| talreg import | <= 1 | %.3f | %.3f | bare SQLite writing the same rows in one transaction |\n",
                       Median(imports), Median(floorsWrite))
                   .c_str(),
               stdout);
    std::fputs(FormatC("| start until ListItems lists all | <= 1 | %.3f | %.3f | the server on an empty configuration |\n",
                       Median(starts), Median(emptyStarts))
                   .c_str(),
               stdout);
    std::fputs(FormatC("| (bare SQLite reading the rows back) | - | - | %.3f | |\n", Median(floorsRead)).c_str(), stdout);
    return 0;
  });
}
