#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTabBar>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <regex>

#include "testing/qt_events.h"
#include "utilities/diag/sysprobe_dialogs.h"
#include "utilities/diag/tests/diag_fixture.h"
#include "utilities/diag/tests/scripted_peer.h"
#include "widgets/caption_fit.h"
#include "testing/qt_app.h"
#include "testing/user_locale.h"

namespace talvern::diag {
namespace {

using namespace talvern::diag::testing;

// Collects the rows of the output list (object name "1002") as standard strings, top to bottom.
// The list is used without a null check, so the dialog must have that child.
Lines Shown(const CSysprobeDlg& dialog) {
  Lines lines;
  auto* list = dialog.findChild<QListWidget*>("1002");
  for (int i = 0; i < list->count(); ++i) lines.push_back(list->item(i)->text().toStdString());
  return lines;
}

using talvern::testing::RunEventsUntil;

// The Winsock lines must already be there right after construction, before any tab is selected.
// The Protocol tab lists the host given to SetHostName first and then one line per protocol.
TEST(SysprobeDialog, TabsAndTheWinsockLinesFirst) {
  talvern::testing::QtApp();
  CSysprobeDlg dialog;
  EXPECT_EQ(dialog.windowTitle(), "OPC/OS Diagnostic Info");
  auto* tabs = dialog.findChild<QTabBar*>("1000");
  ASSERT_EQ(tabs->count(), 7);
  EXPECT_EQ(tabs->tabText(4), "Serlink/XNS Test");
  EXPECT_EQ(Shown(dialog), (Lines{"Success: Winsock2 is available.", "Running WSAStartup.", "Startup of winsockets."}));
  EXPECT_TRUE(dialog.WinsockAvailableFlag());
  // The restart button "1003", which the network test below clicks, and button "2" are both hidden
  // on the opening tab.
  EXPECT_TRUE(dialog.findChild<QPushButton*>("1003")->isHidden());
  EXPECT_TRUE(dialog.findChild<QPushButton*>("2")->isHidden());

  dialog.SelectTab(CSysprobeDlg::kSysInfoTab);
  // rfind(prefix, 0) searches only at position 0, so comparing the result with 0 is a starts-with
  // test on the fourth row.
  EXPECT_EQ(Shown(dialog).at(3).rfind("CPU Count: ", 0), 0u);
  dialog.SetHostName("localhost");
  dialog.SelectTab(CSysprobeDlg::kProtocolTab);
  EXPECT_EQ(Shown(dialog), (Lines{"localhost", "0: Tcpip [TCP/IP]", "1: Tcpip [TCP/IPv6]"}));
}

// The four memory lines of the Sys Info tab, each a whole number grouped by the locale's own
// separator, under an engineer's locale (made before the first window, so Qt reads it).
void ExpectMemoryGroupedBy(const char* locale, const std::string& separator) {
  talvern::testing::UserLocale user(locale);
  // The locale is checked before any widget exists; when the system lacks it, the message names
  // the locale.
  ASSERT_TRUE(user.Active()) << locale;
  talvern::testing::QtApp();
  CSysprobeDlg dialog;
  dialog.SelectTab(CSysprobeDlg::kSysInfoTab);
  const Lines lines = Shown(dialog);
  // The Sys Info tab prints eight rows. The four memory rows are at indices 4 to 7, after four
  // earlier rows.
  ASSERT_EQ(lines.size(), 8u);
  // The separator's points are escaped so that "." matches only a literal point. For German the
  // pattern becomes [0-9]{1,3}(\.[0-9]{3})+, which matches "16.777.216" but not "16777216" or
  // "1.6777". The "+" needs at least one group, so each value must be 1000 or more.
  const std::regex grouped("[0-9]{1,3}(" + std::regex_replace(separator, std::regex("\\."), "\\.") + "[0-9]{3})+");
  const char* names[] = {"Total Physical Memory: ", "Available Physical Memory: ", "Total Virtual Memory: ",
                         "Available Virtual Memory: "};
  for (int i = 0; i < 4; ++i) {
    const std::string& line = lines[static_cast<std::size_t>(4 + i)];
    ASSERT_EQ(line.rfind(names[i], 0), 0u) << line;
    // The label is cut off first, and regex_match must cover the whole rest of the line, so any
    // trailing unit or text would fail the check.
    EXPECT_TRUE(std::regex_match(line.substr(std::string(names[i]).size()), grouped)) << line;
  }
}

// A ',' would read as the French decimal sign: the narrow no-break space shows as it is.
TEST(SysprobeDialog, MemoryLinesUnderFrenchSettingsUseTheNarrowNoBreakSpace) {
  ExpectMemoryGroupedBy(talvern::testing::kFrenchLocale, "\u202f");
}

TEST(SysprobeDialog, MemoryLinesUnderGermanSettingsUseThePoint) {
  ExpectMemoryGroupedBy(talvern::testing::kGermanLocale, ".");
}

// A tab rectangle that lies inside the bar and is at least as wide as its caption's advance means
// no caption was elided or pushed out of sight.
TEST(SysprobeDialog, OpensWithEveryTabCaptionWholeAndFitsTheSmallestScreen) {
  talvern::testing::QtApp();
  CSysprobeDlg dialog;
  dialog.show();
  auto* tabs = dialog.findChild<QTabBar*>("1000");
  for (int i = 0; i < tabs->count(); ++i) {
    const QRect tab = tabs->tabRect(i);
    EXPECT_TRUE(tabs->rect().contains(tab)) << tabs->tabText(i).toStdString();
    EXPECT_GE(tab.width(), tabs->fontMetrics().horizontalAdvance(tabs->tabText(i))) << tabs->tabText(i).toStdString();
  }
  // The whole frame, title bar included, must fit a screen 1024 pixels wide.
  EXPECT_LE(dialog.frameGeometry().width(), 1024);
}

TEST(SysprobeDialog, OldWinsockHasNoProtocolList) {
  talvern::testing::QtApp();
  WinsockProbe v20;
  v20.versionMinor = 0;
  // A probe that asks for minor version 0 makes startup fail. The last startup row then reports
  // the failure, and the Protocol tab shows one line in place of the protocol list.
  CSysprobeDlg dialog(v20);
  EXPECT_EQ(Shown(dialog).back(), "Unable to startup desired version of winsockets.");
  dialog.SelectTab(CSysprobeDlg::kProtocolTab);
  EXPECT_EQ(Shown(dialog), Lines{"Could not access Winsockets"});
}

TEST(SysprobeDialog, NetworkTestRunsSixPassesAndStopsWhenTheTabChanges) {
  talvern::testing::QtApp();
  CSysprobeDlg dialog;
  dialog.show();
  dialog.SelectTab(CSysprobeDlg::kNetworkTab);
  EXPECT_EQ(Shown(dialog).at(0), "Attempting Loopback network access. Wait a minute.");
  EXPECT_TRUE(dialog.NetworkTimerActive());
  // Selecting the tab starts a timer. This waits until six passes have each shown the connect
  // line, after which the timer must have stopped by itself.
  RunEventsUntil([&] { return Count(Shown(dialog), "Connect01X01451.2") == 6; });
  EXPECT_FALSE(dialog.NetworkTimerActive());
  EXPECT_EQ(Count(Shown(dialog), "*01X01\r"), 6);
  // More lines than the list is high, and the newest in view.
  auto* list = dialog.findChild<QListWidget*>("1002");
  // Row count times row height larger than the viewport proves the list overflowed. The next check
  // then shows the dialog scrolled to the newest row.
  EXPECT_GT(list->count() * list->sizeHintForRow(0), list->viewport()->height());
  EXPECT_TRUE(list->viewport()->rect().contains(list->visualItemRect(list->item(list->count() - 1))));

  // A restart empties the list and starts the timer again. Moving to another tab must stop both
  // the timer and the loopback.
  dialog.findChild<QPushButton*>("1003")->click();  // restart: list emptied, passes again
  EXPECT_TRUE(Shown(dialog).empty());
  EXPECT_TRUE(dialog.NetworkTimerActive());
  dialog.SelectTab(CSysprobeDlg::kWinsockTab);
  EXPECT_FALSE(dialog.NetworkTimerActive());
  EXPECT_FALSE(dialog.Loopback().Active());
}

TEST(SysprobeDialog, DeviceServerTabs) {
  talvern::testing::QtApp();
  DeviceServerFake server;
  server.Start();
  CSysprobeDlg dialog;
  // The Web tab is pointed at WebHost, but the Settings tab below uses the server's plain address.
  // The host has to be set before each tab is selected.
  dialog.Settings().host = server.WebHost();
  dialog.SelectTab(CSysprobeDlg::kWebTab);
  RunEventsUntil([&] { return !dialog.BackgroundTestRunning(); });
  Lines l = Shown(dialog);
  EXPECT_EQ(l.front(), "Attempting HTTP Access. Wait a minute.");
  EXPECT_EQ(l.back(), "Device accessed using direct web access");

  dialog.Settings().host = server.address;
  dialog.SelectTab(CSysprobeDlg::kSettingsTab);
  EXPECT_EQ(Shown(dialog).front(), "Display XNS-2/W Settings. Wait a minute.");
  RunEventsUntil([&] { return Has(Shown(dialog), "Port Mode: RS-485"); });
  // A row made only of asterisks is expected among the settings rows.
  EXPECT_TRUE(Has(Shown(dialog), "********"));
  EXPECT_TRUE(Has(Shown(dialog), "Baud Rate: 9600"));
}

TEST(SysprobeDialog, CommPortTab) {
  talvern::testing::QtApp();
  PtyInstrument instrument;
  instrument.Start();
  CSysprobeDlg dialog;
  dialog.Settings().port = instrument.sim.PtyPath();
  // At first only the waiting line shows. Once the background test ends, four reading rows from
  // the instrument follow it.
  dialog.SelectTab(CSysprobeDlg::kCommTab);
  EXPECT_EQ(Shown(dialog), Lines{"Testing PC CommPort Access. Wait a minute."});
  RunEventsUntil([&] { return !dialog.BackgroundTestRunning(); });
  const Lines l = Shown(dialog);
  EXPECT_EQ(l.front(), "Testing PC CommPort Access. Wait a minute.");
  EXPECT_EQ(Count(l, "01X0123.456"), 4);
}

// The web page's peer holds still until the test lets it go: the dialog goes on meanwhile, and
// the reading comes in once the page does.
TEST(SysprobeDialog, WebTabStaysResponsiveWhileThePeerHolds) {
  talvern::testing::QtApp();
  // The handler returns without answering an empty request. Otherwise it marks itself reached and
  // then blocks in WaitRelease, so the dialog's request stays unanswered while the test checks the
  // dialog.
  ScriptedPeer peer(PrivateLoopbackAddress(), 0, [](PeerConnection& c) {
    if (c.ReadRequest().empty()) return;
    c.MarkReached();
    c.WaitRelease();
    const std::string page = sim::ReadingPage("XNS-2/W Reading", "01X0123.456");
    c.Send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(page.size()) + "\r\n\r\n" + page);
  });
  CSysprobeDlg dialog;
  dialog.Settings().host = peer.Host();
  dialog.SelectTab(CSysprobeDlg::kWebTab);
  // Both conditions together prove that the dialog went on printing while the peer held its
  // answer.
  RunEventsUntil([&] { return peer.Reached() && Has(Shown(dialog), "Request Sent"); });
  EXPECT_FALSE(Has(Shown(dialog), "Timeout occurred when trying to access URL."));
  EXPECT_NE(Shown(dialog).back(), "Device accessed using direct web access");
  peer.Release();
  RunEventsUntil([&] { return Shown(dialog).back() == "Device accessed using direct web access"; });
  const Lines l = Shown(dialog);
  EXPECT_EQ(l.back(), "Device accessed using direct web access");
  // This is part of the "01X0123.456" reading inside the page that was sent.
  EXPECT_TRUE(Has(l, "23.456"));
  EXPECT_FALSE(Has(l, "Timeout occurred when trying to access URL."));
}

TEST(SysprobeDialog, LeavingTheWebTabStopsItsTest) {
  talvern::testing::QtApp();
  std::atomic<bool> clientLeft{false};
  ScriptedPeer peer(PrivateLoopbackAddress(), 0, [&clientLeft](PeerConnection& c) {
    if (c.ReadRequest().empty()) return;
    c.MarkReached();
    // The handler records whether the dialog's side closed the connection, which is what the test
    // waits on after leaving the tab.
    clientLeft = c.ClientClosed();
  });
  CSysprobeDlg dialog;
  dialog.Settings().host = peer.Host();
  dialog.SelectTab(CSysprobeDlg::kWebTab);
  RunEventsUntil([&] { return peer.Reached(); });
  dialog.SelectTab(CSysprobeDlg::kWinsockTab);
  EXPECT_FALSE(dialog.BackgroundTestRunning());
  RunEventsUntil([&] { return clientLeft.load(); });
  EXPECT_TRUE(clientLeft);
  // This lets any queued output from the stopped test arrive, so a late row would show up in the
  // next comparison.
  QCoreApplication::processEvents();
  EXPECT_EQ(Shown(dialog), (Lines{"Success: Winsock2 is available.", "Running WSAStartup.", "Startup of winsockets."}));
  EXPECT_EQ(peer.Connections(), 1);
}

TEST(SysprobeDialog, AboutBox) {
  talvern::testing::QtApp();
  CSysprobeDlg dialog;
  QStringList labels;
  // The about box runs modally inside trigger, so its checks are queued with singleShot(0) and run
  // once its event loop starts. Clicking "1" ends it.
  QTimer::singleShot(0, &dialog, [&] {
    auto* about = dialog.findChild<CAboutDlg*>();
    ASSERT_NE(about, nullptr);
    EXPECT_EQ(about->windowTitle(), "About Sysprobe");
    // The program's own icon, as the dialog's title bar shows it.
    auto* icon = about->findChild<QLabel*>("icon");
    ASSERT_NE(icon, nullptr);
    // The label's pixmap is compared with the window icon rendered at the same size.
    EXPECT_EQ(icon->pixmap().toImage(), dialog.windowIcon().pixmap(icon->pixmap().size()).toImage());
    for (auto* label : about->findChildren<QLabel*>()) labels << label->text();
    about->findChild<QPushButton*>("1")->click();
  });
  ASSERT_EQ(dialog.actions().size(), 1);
  EXPECT_EQ(dialog.actions()[0]->text(), "&About Sysprobe...");
  // This blocks until the queued lambda clicks OK, so the labels are filled by the next line.
  dialog.actions()[0]->trigger();
  EXPECT_TRUE(labels.contains("Sysprobe Version 1.9.0.2"));
}

// Fills the settings dialog once it runs and presses OK or Cancel.
void AnswerSettings(CSysprobeDlg& dialog, const char* host, const char* request, const char* button) {
  // The dialog is captured by reference and the strings by pointer, so all of them must outlive
  // the OnSettings call that runs this.
  QTimer::singleShot(0, &dialog, [&dialog, host, request, button] {
    auto* settings = dialog.findChild<CDeviceSettingsDlg*>();
    ASSERT_NE(settings, nullptr);
    EXPECT_EQ(settings->windowTitle(), "Device Settings");
    EXPECT_GE(settings->frameGeometry().width(), widgets::CaptionFrameWidth("Device Settings"));
    // Field "1008" must hide what is typed.
    EXPECT_EQ(settings->findChild<QLineEdit*>("1008")->echoMode(), QLineEdit::Password);
    // A null pointer leaves that field as the dialog filled it.
    if (host) settings->findChild<QLineEdit*>("1005")->setText(host);
    if (request) settings->findChild<QLineEdit*>("1006")->setText(request);
    settings->findChild<QPushButton*>(button)->click();
  });
}

TEST(SysprobeDialog, DeviceSettingsDialog) {
  talvern::testing::QtApp();
  CSysprobeDlg dialog;
  EXPECT_EQ(dialog.Settings().host, "localhost");
  AnswerSettings(dialog, nullptr, nullptr, "1");  // OK without changes
  dialog.OnSettings();
  // The stored request holds a literal backslash and "r", shown here escaped in C++.
  EXPECT_EQ(dialog.Settings().request, "*01X01\\r");

  // With an empty host, OK changes nothing, not even the new request.
  AnswerSettings(dialog, "", "*02R08", "1");  // empty host: nothing changes
  dialog.OnSettings();
  EXPECT_EQ(dialog.Settings().request, "*01X01\\r");

  AnswerSettings(dialog, "10.1.2.3", "*02R08", "2");  // Cancel
  dialog.OnSettings();
  EXPECT_EQ(dialog.Settings().host, "localhost");

  AnswerSettings(dialog, "10.1.2.3", "*02R08", "1");
  dialog.OnSettings();
  EXPECT_EQ(dialog.Settings().host, "10.1.2.3");
  // On OK the typed "*02R08" is stored with the two characters backslash and "r" appended, giving
  // "*02R08\r" as text.
  EXPECT_EQ(dialog.Settings().request, "*02R08\\r");
}

}  // namespace
}  // namespace talvern::diag
