// The data logger over the real client kit, against a small server on the server kit, on the
// private bus of the test run.
#include <signal.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QListWidget>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "logger/client_kit.h"
#include "logger/property_list_dialog.h"
#include "logger/server_dialog.h"
#include "logger/tests/form_fixture.h"
#include "testing/child_process.h"
#include "testing/qt_events.h"
#include "testing/test_environment.h"

namespace talvern::logger {
namespace {

using Strings = std::vector<std::string>;
using testing::Lines;
using testing::ReadWindowsFile;

// Every test process owns its own bus name: tests run side by side on one session bus.
const QString kProgId = QString("TalvernTest.Logger%1").arg(QCoreApplication::applicationPid());

class KitTest : public testing::FormTest {
 protected:
  void SetUp() override {
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "needs a session bus (run under dbus-run-session)";
    writes_ = talvern::testing::TestDir() + "/writes.txt";
    std::vector<std::string> arguments{talvern::testing::ProgramPath("tallybook_test_server"), kProgId.toStdString(),
                                       writes_};
    for (const std::string& a : ServerItems()) arguments.push_back(a);
    // Started by posix_spawn, not QProcess: libtsan's clone interceptor miscounts QProcess's
    // vfork-style clone, after which the sanitizer no longer sees this thread's locks.
    server_ = std::make_unique<talvern::testing::ChildProcess>(arguments);
    ASSERT_TRUE(server_->Started());
    ASSERT_EQ(server_->ReadLine(30000), "ready");
  }
  // The test server's arguments after its ProgID and writes file.
  virtual std::vector<std::string> ServerItems() const {
    return {"COM1.M1.Temp=21.5", "COM1.M1.SetPoint1=1", "COM1.M1.HardReset=0", "COM1.M1.Status=3@216"};
  }
  void TearDown() override {
    if (!server_) return;
    GoOn();
    server_.reset();  // its input closed, it ends
  }
  // Waits (generously) until the file holds that line.
  bool WaitForLine(const std::string& path, const std::string& line) {
    for (int i = 0; i < 600; ++i) {
      std::ifstream in(path);
      for (std::string l; std::getline(in, l);) {
        if (l == line) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }

  // The Tallybook program logging COM1.M1.Temp of the test server unattended to that file.
  static std::unique_ptr<talvern::testing::ChildProcess> StartUnattended(const std::string& file) {
    return std::make_unique<talvern::testing::ChildProcess>(
        std::vector<std::string>{talvern::testing::ProgramPath("Tallybook"), "filelog=" + file,
                                 "servername=" + kProgId.toStdString(), "tags=COM1.M1.Temp"},
        talvern::testing::ChildProcess::Pipes::kNone);
  }

  // The server stops answering, as a hung server does, and goes on again.
  void Stop() { server_->Kill(SIGSTOP); }
  void GoOn() { server_->Kill(SIGCONT); }

  // The window connected to the test server, sampling COM1.M1.Temp once a second.
  frmDataLogger& Sampling(const std::string& commandLine) {
    window = std::make_unique<frmDataLogger>(LibraryClientKit(), &prompts);
    window->ShowSplash = [] {};
    window->Load(commandLine);
    Dialog& d = window->ServerDialog();
    d.List1Click(d.List1->row(d.List1->findItems(kProgId, Qt::MatchExactly).value(0)));
    d.CheckItems();
    window->PropertyDialog().List2Click(0);
    return *window;
  }

  std::unique_ptr<talvern::testing::ChildProcess> server_;
  std::string writes_;
};

// Waits (generously) until the file's lines hold one that `found` accepts after the first `from`.
bool WaitForLogLine(const std::string& file, std::size_t from, const std::function<bool(const std::string&)>& found,
                    std::size_t* at = nullptr) {
  for (int i = 0; i < 600; ++i) {
    const Strings lines = Lines(ReadWindowsFile(file));
    for (std::size_t k = from; k < lines.size(); ++k) {
      if (!found(lines[k])) continue;
      if (at) *at = k;
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

bool IsData(const std::string& line, const std::string& ending) {
  return line.starts_with("0 ,") && line.ends_with(ending);
}

TEST_F(KitTest, picks_samples_and_writes_items_of_a_live_server) {
  window = std::make_unique<frmDataLogger>(LibraryClientKit(), &prompts);
  window->ShowSplash = [] {};
  window->SampleAnswerLimit = std::chrono::seconds(30);  // a busy machine still gets its answer
  window->Load("filelog");
  frmDataLogger& w = *window;
  Dialog& d = w.ServerDialog();
  const auto servers = d.List1->findItems(kProgId, Qt::MatchExactly);
  ASSERT_EQ(servers.size(), 1);
  d.List1Click(d.List1->row(servers.front()));
  ASSERT_TRUE(w.OPCSource);
  ASSERT_GE(w.OPCSource->myconnectionhandle, 1);
  d.CheckItems();
  EXPECT_EQ(Texts(w.PropertyDialog().List2),
            (Strings{"COM1.M1.Temp", "COM1.M1.SetPoint1", "COM1.M1.HardReset", "COM1.M1.Status"}));
  for (int row : {0, 3, 1, 2}) w.PropertyDialog().List2Click(row);
  w.Timer1Tick();
  EXPECT_EQ(Texts(w.List4), (Strings{"21.5", "3", "1", "0"}));
  ASSERT_EQ(w.List5->count(), 1);
  EXPECT_TRUE(w.List5->item(0)->text().endsWith("   21.50   GOOD"));
  EXPECT_TRUE(w.List6->item(0)->text().endsWith("   3.00   SUB_NORMAL"));
  const Strings log = Lines(ReadWindowsFile("c:\\DataLog.txt"));
  EXPECT_EQ(log.back().substr(0, 3), "0 ,");
  EXPECT_TRUE(log.back().ends_with("   21.50   GOOD"));

  prompts.inputs = {"2.5"};
  w.List3->setCurrentRow(2);
  w.List3Click();
  EXPECT_TRUE(WaitForLine(writes_, "COM1.M1.SetPoint1=2.5"));
  w.List3->setCurrentRow(3);
  w.List3Click();
  EXPECT_TRUE(WaitForLine(writes_, "COM1.M1.HardReset=1"));
  EXPECT_EQ(prompts.shown, (Strings{"COM1.M1.SetPoint1|Please provide a SetPoint1 value|1.0",
                                    "COM1.M1.HardReset|Do you really want to send a HardReset?"}));
  w.close();
  EXPECT_EQ(w.OPCSource->myconnectionhandle, -1);
}

TEST_F(KitTest, unattended_program_writes_the_data_log) {
  const auto logger = StartUnattended("c:\\unattended.txt");
  ASSERT_TRUE(logger->Started());
  // The splash stays up seven seconds; the machine then needs a few more. The first data line and
  // the machine's closing line come a tick apart in either order: wait for both.
  const auto isData = [](const std::string& l) { return l.starts_with("0 ,") && l.ends_with("   21.50   GOOD"); };
  const auto isClosing = [](const std::string& l) {
    return l.starts_with("Stage: 13 Path Failure at stage: 3 at time ");
  };
  Strings lines;
  for (int i = 0; i < 1200; ++i) {
    lines = Lines(ReadWindowsFile("c:\\unattended.txt"));
    if (std::any_of(lines.begin(), lines.end(), isData) && std::any_of(lines.begin(), lines.end(), isClosing)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  logger->Kill(SIGKILL);
  logger->Wait();
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), isData)) << "no data line in " << lines.size() << " lines";
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), isClosing)) << "no closing line";
  EXPECT_TRUE(lines.front().starts_with("data logger started at "));
  EXPECT_NE(std::find(lines.begin(), lines.end(), "COM1.M1.Temp"), lines.end());
}

// A server that does not answer holds up neither the window nor its log: the samples read as not
// connected, the window serves its events and closes at once, and good readings come back when
// the server goes on. The bus itself would wait 30 s for each call.
TEST_F(KitTest, window_samples_a_stopped_server_as_not_connected_and_answers_until_it_goes_on) {
  frmDataLogger& w = Sampling("filelog=c:\\stopped.txt");
  ASSERT_TRUE(w.Timer1->isActive());
  const auto lastLogLine = [&] { return w.List5->count() ? w.List5->item(w.List5->count() - 1)->text() : QString(); };
  ASSERT_TRUE(talvern::testing::RunEventsUntil([&] { return lastLogLine().endsWith("   GOOD"); }));

  Stop();
  const int before = w.List5->count();
  EXPECT_TRUE(talvern::testing::RunEventsUntil(
      [&] { return w.List5->count() > before && lastLogLine().endsWith("   NOT_CONNECTED"); }));
  // An event posted now is served within a sample's wait, not after the bus's.
  bool served = false;
  QTimer::singleShot(0, &w, [&] { served = true; });
  QElapsedTimer posted;
  posted.start();
  EXPECT_TRUE(talvern::testing::RunEventsUntil([&] { return served; }));
  EXPECT_LT(posted.elapsed(), 10000);

  GoOn();
  const int stopped = w.List5->count();
  EXPECT_TRUE(talvern::testing::RunEventsUntil(
      [&] { return w.List5->count() > stopped && lastLogLine().endsWith("   GOOD"); }));

  // Closing while a read waits for the stopped server.
  Stop();
  ASSERT_TRUE(talvern::testing::RunEventsUntil([&] { return w.KitCallStillWaiting(); }));
  w.show();
  QElapsedTimer closing;
  closing.start();
  w.close();
  EXPECT_LT(closing.elapsed(), 10000);
  EXPECT_FALSE(w.isVisible());
  GoOn();
}

// The program logging unattended: its data log goes on with not-connected lines while the server
// is stopped, and with good ones once it goes on.
TEST_F(KitTest, unattended_program_logs_a_stopped_server_as_not_connected_and_goes_on_with_it) {
  const std::string log = "c:\\hung.txt";
  const auto logger = StartUnattended(log);
  ASSERT_TRUE(logger->Started());
  std::size_t at = 0;
  const bool good = WaitForLogLine(log, 0, [](const std::string& l) { return IsData(l, "   21.50   GOOD"); }, &at);
  if (good) Stop();
  const bool notConnected =
      good && WaitForLogLine(log, at + 1, [](const std::string& l) { return IsData(l, "   NOT_CONNECTED"); }, &at);
  GoOn();
  const bool goodAgain =
      notConnected && WaitForLogLine(log, at + 1, [](const std::string& l) { return IsData(l, "   21.50   GOOD"); });
  logger->Kill(SIGKILL);
  logger->Wait();
  std::string lines;
  for (const auto& l : Lines(ReadWindowsFile(log))) lines += l + "\n";
  EXPECT_TRUE(good) << lines;
  EXPECT_TRUE(notConnected) << lines;
  EXPECT_TRUE(goodAgain) << lines;
}

// A busy server answers every read, each only after 50 ms or more: of a sample of 31 items, those
// answered within the sample's wait keep their readings, the logged first item among them, and
// only the rest read as not connected.
class SlowServerTest : public KitTest {
 protected:
  std::vector<std::string> ServerItems() const override {
    std::vector<std::string> items{"busy=50", "COM1.M1.Temp=21.5"};
    for (int i = 2; i <= 31; ++i) items.push_back("COM1.M" + std::to_string(i) + ".Temp=" + std::to_string(i));
    return items;
  }
};

TEST_F(SlowServerTest, window_keeps_the_readings_a_slow_server_gives_in_time) {
  window = std::make_unique<frmDataLogger>(LibraryClientKit(), &prompts);
  window->ShowSplash = [] {};
  window->Load("filelog=c:\\slow.txt");
  frmDataLogger& w = *window;
  Dialog& d = w.ServerDialog();
  d.List1Click(d.List1->row(d.List1->findItems(kProgId, Qt::MatchExactly).value(0)));
  d.CheckItems();
  QListWidget* items = w.PropertyDialog().List2;
  for (int row = 0; row < items->count(); ++row) {
    if (items->item(row)->text() != "Busy.Writes") w.PropertyDialog().List2Click(row);
  }
  ASSERT_EQ(w.List3->count(), 31);
  ASSERT_EQ(w.List3->item(0)->text(), "COM1.M1.Temp");
  // 31 reads take seconds: the sample's last item is never answered within its 500 ms.
  EXPECT_TRUE(talvern::testing::RunEventsUntil([&] {
    return w.List4->count() == 31 && w.List4->item(0)->text() == "21.5" && w.List4->item(30)->text().isEmpty();
  }));
  const auto good = [](const std::string& line) { return line.ends_with("   21.50   GOOD"); };
  EXPECT_TRUE(talvern::testing::RunEventsUntil([&] {
    const Strings logged = Texts(w.List5);
    return std::any_of(logged.begin(), logged.end(), good);
  }));
  const Strings lines = Lines(ReadWindowsFile("c:\\slow.txt"));
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return IsData(l, "   21.50   GOOD"); }));
}

}  // namespace
}  // namespace talvern::logger
