// The data logger over the real client kit, against a small server on the server kit, on the
// private bus of the test run.
#include <QCoreApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QProcess>
#include <QThread>
#include <algorithm>
#include <chrono>
#include <thread>

#include "logger/client_kit.h"
#include "logger/property_list_dialog.h"
#include "logger/server_dialog.h"
#include "logger/tests/form_fixture.h"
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
    server_.setProgram(QString::fromStdString(talvern::testing::ProgramPath("tallybook_test_server")));
    server_.setArguments({kProgId, QString::fromStdString(writes_), "COM1.M1.Temp=21.5", "COM1.M1.SetPoint1=1",
                          "COM1.M1.HardReset=0", "COM1.M1.Status=3@216"});
    server_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    server_.start();
    ASSERT_TRUE(server_.waitForStarted(30000));
    ASSERT_TRUE(server_.waitForReadyRead(30000));
    ASSERT_EQ(server_.readLine().trimmed(), "ready");
  }
  void TearDown() override {
    if (server_.state() == QProcess::NotRunning) return;
    server_.closeWriteChannel();
    if (!server_.waitForFinished(30000)) server_.kill();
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

  QProcess server_;
  std::string writes_;
};

TEST_F(KitTest, picks_samples_and_writes_items_of_a_live_server) {
  window = std::make_unique<frmDataLogger>(LibraryClientKit(), &prompts);
  window->ShowSplash = [] {};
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
  QProcess logger;
  logger.setProgram(QString::fromStdString(talvern::testing::ProgramPath("Tallybook")));
  logger.setArguments({"filelog=c:\\unattended.txt", "servername=" + kProgId, "tags=COM1.M1.Temp"});
  logger.start();
  ASSERT_TRUE(logger.waitForStarted(30000));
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
  logger.kill();
  logger.waitForFinished(30000);
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), isData)) << "no data line in " << lines.size() << " lines";
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), isClosing)) << "no closing line";
  EXPECT_TRUE(lines.front().starts_with("data logger started at "));
  EXPECT_NE(std::find(lines.begin(), lines.end(), "COM1.M1.Temp"), lines.end());
}

}  // namespace
}  // namespace talvern::logger
