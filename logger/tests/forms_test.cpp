// The data logger's windows driven as a user and the start-up machine drive them, offscreen,
// over a kit in memory.
#include <QAction>
#include <QDialog>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QStyle>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "logger/file_save_dialog.h"
#include "logger/log_format.h"
#include "logger/logger_texts.h"
#include "logger/message_form.h"
#include "logger/prompts.h"
#include "logger/property_list_dialog.h"
#include "logger/server_dialog.h"
#include "logger/splash_form.h"
#include "logger/tallybook_app.h"
#include "logger/tests/form_fixture.h"
#include "platform/registry/registry.h"
#include "testing/user_locale.h"

namespace talvern::logger {
namespace {

using testing::FormTest;
using testing::Lines;
using testing::ReadWindowsFile;
using Strings = std::vector<std::string>;

// The fixture clock's starting moment as log lines print it.
const std::string kNow = "16 Dec 2026 14:05:09";

// Connects to the server at that row and lists its items, as a pick by hand ends.
void Connect(frmDataLogger& w, int row = 1) {
  // Row 1 is TalvernOPC.Kyrel in the fixture's server list; List1Click connects, and CheckItems
  // fills the item dialog.
  w.ServerDialog().List1Click(row);
  w.ServerDialog().CheckItems();
}

// A server that does not answer reads: after the first `answered` reads, each read waits until
// the test lets the server go on (or, so that a faulty window that waits for it fails instead of
// hanging, for 20 s).
class HungReads {
 public:
  // Reads pass through until `answered` of them have been let go; each later read blocks inside
  // the kit's onRead hook.
  explicit HungReads(testing::FakeKit& kit, int answered = 0) : kit_(kit), answered_(answered) {
    kit_.onRead = [this] {
      std::unique_lock lock(mutex_);
      if (answered_ > 0) {
        --answered_;
        return;
      }
      waiting_ = true;
      // The predicate ends the wait once GoOn has set released_, or after 20 s; waiting_ tells the
      // test that a read is held.
      goOn_.wait_for(lock, std::chrono::seconds(20), [this] { return released_; });
      waiting_ = false;
    };
  }
  // Lets go of any read still held, before the mutex and condition variable it waits on are
  // destroyed.
  ~HungReads() { GoOn(nullptr); }
  bool Waiting() {
    std::lock_guard lock(mutex_);
    return waiting_;
  }
  // The server answers again; returns once the window's read has taken its (late) answer.
  void GoOn(frmDataLogger* w) {
    {
      std::lock_guard lock(mutex_);
      released_ = true;
    }
    goOn_.notify_all();
    // Polls for up to 3000 × 10 ms, 30 s, for the window's outstanding kit call to take its
    // answer.
    for (int i = 0; w && w->KitCallStillWaiting() && i < 3000; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The hook is cleared only when no window call is still waiting, so the test thread never
    // changes it while a read thread may still be using it.
    if (!w || !w->KitCallStillWaiting()) kit_.onRead = nullptr;
  }

 private:
  testing::FakeKit& kit_;
  std::mutex mutex_;  // guards the fields below
  int answered_;
  std::condition_variable goOn_;
  bool waiting_ = false;
  bool released_ = false;
};

// Opens Access, Server with the mouse; once the server dialog shows, clicks each of `servers` in
// its list, runs `whileOpen`, and clicks OK.
void PickServersByMouse(frmDataLogger& w, const std::vector<QString>& servers,
                        const std::function<void()>& whileOpen = [] {}) {
  // Clicking the menu entry below may open the dialog in its own event loop; the 10 ms timer runs
  // inside that loop and drives the dialog once it is visible.
  Dialog& d = w.ServerDialog();
  QTimer poll;
  poll.setInterval(10);
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (!d.isVisible()) return;
    poll.stop();
    for (const QString& server : servers) {
      QListWidgetItem* entry = d.List1->findItems(server, Qt::MatchExactly).value(0);
      ASSERT_TRUE(entry);
      // Clicks the centre of each entry's rectangle, as a user's mouse would.
      QTest::mouseClick(d.List1->viewport(), Qt::LeftButton, {}, d.List1->visualItemRect(entry).center());
    }
    whileOpen();
    QTest::mouseClick(d.OKButton, Qt::LeftButton);
  });
  poll.start();
  QMenuBar* bar = w.menuBar();
  QAction* access = nullptr;
  // Finds the menu bar entry whose menu holds the server action.
  for (QAction* a : bar->actions()) {
    if (a->menu() && a->menu()->actions().contains(w.mnuAccessServer)) access = a;
  }
  ASSERT_TRUE(access);
  QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(access).center());
  QMenu* menu = access->menu();
  ASSERT_TRUE(menu->isVisible());
  QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(w.mnuAccessServer).center());
  // Hiding the menu keeps a leftover popup from taking the clicks of the next step.
  menu->hide();  // still open when the entry was greyed
}

// An empty command line keeps LoggerInfo.txt with file logging off, no start-up server and both
// timers stopped.
TEST_F(FormTest, starts_with_its_captions_and_the_default_files) {
  frmDataLogger& w = Start("");
  EXPECT_EQ(w.windowTitle().toStdString(), " (Inactive) -- Tallybook (OPC Client)");
  EXPECT_EQ(w.txtStatus->text().toStdString(), "First select Access,Server as TalvernOPC.Kyrel");
  EXPECT_EQ(w.Label1->text().toStdString(), "Log of: (unassigned)");
  EXPECT_EQ(w.LogPath(), "c:\\LoggerInfo.txt");
  EXPECT_FALSE(w.LogToFile());
  EXPECT_EQ(w.StartupServer, "");
  EXPECT_FALSE(w.Timer1->isActive());
  EXPECT_FALSE(w.Timer2->isActive());
}

TEST_F(FormTest, server_search_lists_servers_and_hands_over_their_number) {
  frmDataLogger& w = Start("");
  Dialog& d = w.ServerDialog();
  EXPECT_EQ(Texts(d.List1), (Strings{"Other.Server", "TalvernOPC.Kyrel"}));
  // Text1 carries the number of servers found, as text.
  EXPECT_EQ(w.Text1->text(), "2");
  EXPECT_EQ(d.ServerListReady, 1);

  kit.servers.clear();
  d.SetupServerList();
  EXPECT_EQ(d.List1->count(), 0);
  EXPECT_EQ(w.Text1->text(), "0");
  EXPECT_EQ(d.ServerListReady, 1);  // nothing clears it
}

TEST_F(FormTest, missing_kit_is_reported_and_nothing_is_listed) {
  // With kit.missing set every kit call throws; the error text reaches the status line and, since
  // filelog is given, DataLog.txt as its only line.
  kit.missing = true;
  frmDataLogger& w = Start("filelog");
  Dialog& d = w.ServerDialog();
  EXPECT_EQ(d.List1->count(), 0);
  EXPECT_EQ(w.Text1->text(), "0");
  EXPECT_EQ(d.ServerListReady, 0);
  EXPECT_EQ(w.txtStatus->text(), "File not found: TaOPCClient");
  EXPECT_EQ(Lines(ReadWindowsFile("c:\\DataLog.txt")), Strings{"File not found: TaOPCClient"});
}

TEST_F(FormTest, clicking_a_server_connects_and_lists_its_items) {
  frmDataLogger& w = Start("");
  Dialog& d = w.ServerDialog();
  d.List1Click(1);
  ASSERT_TRUE(w.OPCSource);
  EXPECT_EQ(w.OPCSource->ServerName(), "TalvernOPC.Kyrel");
  EXPECT_EQ(w.Text1->text(), "TalvernOPC.Kyrel");
  // The machine argument is empty and buffering is -1.
  EXPECT_EQ(kit.Count("ConnectOPC |TalvernOPC.Kyrel|-1"), 1);
  EXPECT_FALSE(w.mnuAccessServer->isEnabled());

  // A second server keeps the first connection.
  d.List1Click(0);
  EXPECT_EQ(w.OPCSource->ServerName(), "TalvernOPC.Kyrel");
  EXPECT_EQ(kit.Count("ConnectOPC"), 1);

  // After the second click the title names Other.Server, the last row clicked, although the
  // connection stays with TalvernOPC.Kyrel.
  d.CheckItems();
  EXPECT_EQ(Texts(w.PropertyDialog().List2), (Strings{"COM1.M1.Temp", "COM1.M1.SetPoint1", "COM1.M1.HardReset"}));
  EXPECT_EQ(w.windowTitle().toStdString(), "Other.Server -- Tallybook (OPC Client)");
  EXPECT_EQ(w.txtStatus->text().toStdString(), "Now select some tags using Access,Properties");
  EXPECT_TRUE(w.mnuAccessProperties->isEnabled());
  EXPECT_EQ(d.FoundList, 1);
  EXPECT_TRUE(prompts.shown.empty());
}

// The kit's names are 8-bit text: a byte above 127 is shown as its Latin-1 character and reaches
// the kit again as the same byte, by hand and unattended.
TEST_F(FormTest, names_with_8_bit_bytes_reach_the_kit_unchanged) {
  // \xE9 and \xB0 are single Latin-1 bytes; the display must show é and °, and the kit must get
  // the same bytes back.
  const std::string server = "Caf\xE9.OPC";
  const std::string item = "COM1.M\xB0.Temp";
  kit.servers = {"Other.Server", server};
  kit.items = {{item, platform::MakeDouble(12.5), 192}};
  frmDataLogger& w = Start("");
  Connect(w);
  EXPECT_EQ(w.ServerDialog().List1->item(1)->text(), QString::fromUtf8("Caf\u00e9.OPC"));
  EXPECT_EQ(kit.Count("ConnectOPC |" + server + "|-1"), 1);
  EXPECT_EQ(w.windowTitle(), QString::fromUtf8("Caf\u00e9.OPC -- Tallybook (OPC Client)"));
  EXPECT_EQ(w.PropertyDialog().List2->item(0)->text(), QString::fromUtf8("COM1.M\u00b0.Temp"));
  w.PropertyDialog().List2Click(0);
  EXPECT_EQ(kit.calls.back(), "AddOPCItem 1 " + item);
  EXPECT_EQ(w.Label1->text(), QString::fromUtf8("M\u00b0.Temp"));
  std::string again = item;
  // AddTagToList gives 1 for a name already in List3.
  EXPECT_EQ(w.AddTagToList(again), 1);

  // Unattended: the names of the command line are bytes too and match the kit's.
  kit.calls.clear();
  // Destroys the first window before the second Start makes a new one on the same kit.
  window.reset();
  frmDataLogger& u = Start("filelog servername=" + server + " tags=" + item);
  for (int tick = 0; tick < 3; ++tick) u.Timer2Tick();  // search, connect, items seen
  for (int tick = 0; tick < 3; ++tick) {              // a steady count
    u.Timer2Tick();
    seconds += 3;
  }
  // This tick adds the item; the test expects stage 13 after it.
  u.Timer2Tick();
  EXPECT_EQ(u.StartupStage, 13);
  EXPECT_EQ(kit.Count("ConnectOPC |" + server + "|-1"), 1);
  ASSERT_EQ(kit.Count("AddOPCItem"), 1);
  EXPECT_TRUE(kit.calls.back().ends_with(" " + item)) << kit.calls.back();
  const Strings lines = Lines(ReadWindowsFile("c:\\DataLog.txt"));
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Server " + server + " matched at : " + kNow), lines.end());
}

// 250 items on the server: the dialog lists the first 200 and shows the overflow warning once,
// while mynumitems keeps the server's count of 250.
TEST_F(FormTest, item_listing_stops_at_200_and_says_so_once) {
  kit.items.clear();
  for (int i = 0; i < 250; ++i) kit.items.push_back({"D.I" + std::to_string(i), platform::MakeDouble(i), 192});
  frmDataLogger& w = Start("");
  Connect(w);
  EXPECT_EQ(prompts.shown,
            Strings{"Tallybook|Warning: Tag overflow occurred.  Unable to complete set of available tags"});
  ASSERT_EQ(w.PropertyDialog().List2->count(), 200);
  EXPECT_EQ(w.PropertyDialog().List2->item(199)->text(), "D.I199");
  EXPECT_EQ(w.ServerDialog().mynumitems, 250);
  EXPECT_EQ(w.txtStatus->text().toStdString(), "Now select some tags using Access,Properties");
}

// Unattended, the overflow goes to the log instead of a box, and D.I7 is still picked because it
// falls within the first 200.
TEST_F(FormTest, unattended_start_logs_an_item_overflow_and_goes_on_with_the_items_that_fit) {
  kit.items.clear();
  for (int i = 0; i < 250; ++i) kit.items.push_back({"D.I" + std::to_string(i), platform::MakeDouble(i), 192});
  frmDataLogger& w = Start("filelog servername=TalvernOPC.Kyrel tags=D.I7");
  for (int tick = 0; tick < 3; ++tick) w.Timer2Tick();  // search, connect, items seen
  for (int tick = 0; tick < 3; ++tick) {                // a steady count
    w.Timer2Tick();
    seconds += 3;
  }
  w.Timer2Tick();
  EXPECT_TRUE(prompts.shown.empty());
  EXPECT_EQ(Texts(w.List3), Strings{"D.I7"});
  const Strings lines = Lines(ReadWindowsFile("c:\\DataLog.txt"));
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "Warning: Tag overflow occurred.  Unable to complete set of available tags"),
            lines.end());
  EXPECT_EQ(w.PropertyDialog().List2->count(), 200);
}

TEST_F(FormTest, server_without_items_says_so) {
  kit.items.clear();
  frmDataLogger& w = Start("");
  Connect(w);
  EXPECT_EQ(w.PropertyDialog().List2->count(), 0);
  EXPECT_EQ(w.txtStatus->text().toStdString(),
            "Server has no tags.  Either run Setbench Software to add more tags or select a different server");
}

// Each click adds a different item to List3 and labels it with the text after its first dot;
// sampling starts at 1000 ms.
TEST_F(FormTest, clicking_items_shows_them_once_and_starts_sampling) {
  frmDataLogger& w = Start("filelog");
  Connect(w);
  dlgPropertyList& items = w.PropertyDialog();
  items.List2Click(0);
  items.List2Click(1);
  EXPECT_EQ(Texts(w.List3), (Strings{"COM1.M1.Temp", "COM1.M1.SetPoint1"}));
  EXPECT_EQ(w.Label1->text(), "M1.Temp");
  EXPECT_EQ(w.Label2->text(), "M1.SetPoint1");
  EXPECT_TRUE(w.Timer1->isActive());
  EXPECT_EQ(w.Timer1->interval(), 1000);

  // A repeat click beeps, changes nothing in the list and adds no kit item.
  items.List2Click(0);
  EXPECT_EQ(w.List3->count(), 2);
  EXPECT_EQ(w.txtStatus->text().toStdString(), "Selected item all ready is being displayed");
  EXPECT_EQ(prompts.beeps, 1);
  EXPECT_EQ(kit.Count("AddOPCItem"), 2);
  // Expected log: the connection handle twice, the item listing, then the group line and the
  // handles 101 and 102.
  EXPECT_EQ(Lines(ReadWindowsFile("c:\\DataLog.txt")),
            (Strings{"TalvernOPC.Kyrel handle= 7", "TalvernOPC.Kyrel handle= 7", "COM1.M1.Temp",
                     "COM1.M1.SetPoint1", "COM1.M1.HardReset", "COM1.M1.Temp", "Addopcgrp", "item hand = 101",
                     "COM1.M1.SetPoint1", "item hand = 102"}));

  // A right click shows the selected item in the status line.
  w.List3->setCurrentRow(1);
  // A right-button release on the list shows the current row's full name in the status line.
  QMouseEvent release(QEvent::MouseButtonRelease, QPointF(5, 5), QPointF(5, 5), Qt::RightButton, Qt::NoButton,
                      Qt::NoModifier);
  QApplication::sendEvent(w.List3->viewport(), &release);
  EXPECT_EQ(w.txtStatus->text(), "COM1.M1.SetPoint1");
}

TEST_F(FormTest, names_are_trimmed_on_display_but_reach_the_kit_as_listed) {
  kit.items = {{" A.B ", platform::MakeDouble(1), 192}};
  frmDataLogger& w = Start("");
  Connect(w);
  w.PropertyDialog().List2Click(0);
  EXPECT_EQ(Texts(w.List3), Strings{"A.B"});
  EXPECT_EQ(w.Label1->text(), "B ");
  EXPECT_EQ(kit.calls.back(), "AddOPCItem 1  A.B ");
  std::string again = "  A.B";
  EXPECT_EQ(w.AddTagToList(again), 1);
  // AddTagToList trims its argument in place.
  EXPECT_EQ(again, "A.B");
}

// 32 clicks add only 31 items: the 32nd is refused with a status text and reaches neither List3
// nor the kit.
TEST_F(FormTest, full_tables_refuse_the_item_and_keep_lists_and_handles_in_step) {
  kit.items.clear();
  for (int i = 0; i < 33; ++i) kit.items.push_back({"D.I" + std::to_string(i), platform::MakeDouble(i), 192});
  frmDataLogger& w = Start("");
  Connect(w);
  for (int i = 0; i < 32; ++i) w.PropertyDialog().List2Click(i);
  EXPECT_EQ(w.List3->count(), 31);
  EXPECT_EQ(w.TagCount, 31);
  EXPECT_EQ(kit.Count("AddOPCItem"), 31);
  EXPECT_EQ(w.txtStatus->text().toStdString(), "Item not added: no more than 31 different items can be logged");

  // A connection whose handle table is full refuses a further item before it is shown.
  for (int i = 31; i < OPCConnect::kMaxItems; ++i) w.OPCSource->ActivateOPCTag(1, "D.I0");
  std::string known = "D.I0 ";
  w.List3->clear();
  EXPECT_EQ(w.AddTagToList(known), 2);
  EXPECT_EQ(w.List3->count(), 0);
  EXPECT_EQ(w.txtStatus->text().toStdString(), "Item not added: no more than 301 items can be read from one server");
}

// The first tick shows and logs both readings; the next nine only update List4, and the tenth logs
// again.
TEST_F(FormTest, sampling_shows_values_and_logs_every_tenth_tick) {
  frmDataLogger& w = Start("filelog=c:\\run.txt");
  Connect(w);
  for (int row : {0, 1}) w.PropertyDialog().List2Click(row);
  w.Timer1Tick();
  EXPECT_EQ(Texts(w.List4), (Strings{"12.5", "1"}));
  EXPECT_EQ(Texts(w.List5), Strings{"14:05:09   12.50   GOOD"});
  EXPECT_EQ(Texts(w.List6), Strings{"14:05:09   1.00   SUB_NORMAL"});
  // Quality 12 has no name, so it logs as "state = 12"; 1234.5 shows in List4 at once but reaches
  // the logs only on the tenth tick.
  kit.items[0].value = platform::MakeDouble(1234.5);
  kit.items[0].quality = 12;
  for (int tick = 0; tick < 9; ++tick) w.Timer1Tick();
  EXPECT_EQ(w.List5->count(), 1);
  EXPECT_EQ(Texts(w.List4), (Strings{"1234.5", "1"}));
  seconds += 10;
  w.Timer1Tick();
  EXPECT_EQ(Texts(w.List5), (Strings{"14:05:09   12.50   GOOD", "14:05:19 1,234.50   state = 12"}));
  EXPECT_EQ(w.List6->count(), 2);
  const Strings lines = Lines(ReadWindowsFile("c:\\run.txt"));
  ASSERT_GE(lines.size(), 2u);
  // The file lines are the displayed lines behind day 0.
  EXPECT_EQ(Strings(lines.end() - 2, lines.end()),
            (Strings{"0 ,14:05:09   12.50   GOOD", "0 ,14:05:19 1,234.50   state = 12"}));
}

// The window under an engineer's locale: made before the fixture's application object, so that
// Qt reads it as a desktop session's program does.
class LocaleFirst {
 protected:
  // Base classes are built in declaration order, so with LocaleFirst listed first its locale is
  // active before FormTest's constructor calls QtApp.
  explicit LocaleFirst(const char* name) : locale_(name) {}
  talvern::testing::UserLocale locale_;
};

class LocaleFormTest : protected LocaleFirst, public FormTest {
 protected:
  explicit LocaleFormTest(const char* name) : LocaleFirst(name) {}

  // The value list and both logs show the readings with the locale's separators, each once, and
  // the data log holds the lines the window shows.
  void ExpectReadingsShownWith(const std::string& group) {
    // Stops the test when the locale could not be activated.
    ASSERT_TRUE(locale_.Active());
    kit.items[0].value = platform::MakeDouble(1234.5);
    kit.items[1].value = platform::MakeDouble(23.62);
    frmDataLogger& w = Start("filelog=c:\\run.txt");
    Connect(w);
    for (int row : {0, 1}) w.PropertyDialog().List2Click(row);
    w.Timer1Tick();
    const std::string first = "14:05:09 1" + group + "234,50   GOOD";
    // List4 shows the raw reading with the decimal comma and no grouping, whereas List5 groups
    // with the locale's separator.
    EXPECT_EQ(Texts(w.List4), (Strings{"1234,5", "23,62"}));
    EXPECT_EQ(Texts(w.List5), Strings{first});
    EXPECT_EQ(Texts(w.List6), Strings{"14:05:09   23,62   SUB_NORMAL"});
    EXPECT_EQ(Lines(ReadWindowsFile("c:\\run.txt")).back(), "0 ," + first);
  }
};

class GermanSettings : public LocaleFormTest {
 protected:
  GermanSettings() : LocaleFormTest(talvern::testing::kGermanLocale) {}
};
class FrenchSettings : public LocaleFormTest {
 protected:
  FrenchSettings() : LocaleFormTest(talvern::testing::kFrenchLocale) {}
};

TEST_F(GermanSettings, readings_show_and_log_with_the_locale_separators) { ExpectReadingsShownWith("."); }
// French settings group with U+202F, the narrow no-break space.
TEST_F(FrenchSettings, readings_show_and_log_with_the_locale_separators) { ExpectReadingsShownWith("\u202f"); }

// With 1000 lines already there, one sample adds a line and drops the oldest, so the first row now
// reads "1".
TEST_F(FormTest, log_lists_keep_the_last_thousand_lines) {
  frmDataLogger& w = Start("");
  Connect(w);
  w.PropertyDialog().List2Click(0);
  for (int i = 0; i < 1000; ++i) w.List5->addItem(QString::number(i));
  w.Timer1Tick();
  ASSERT_EQ(w.List5->count(), 1000);
  EXPECT_EQ(w.List5->item(0)->text(), "1");
  EXPECT_EQ(w.List5->item(999)->text(), "14:05:09   12.50   GOOD");
}

TEST_F(FormTest, both_logs_keep_their_newest_line_in_view) {
  frmDataLogger& w = Start("");
  Connect(w);
  for (int row : {0, 1}) w.PropertyDialog().List2Click(row);
  // Stopping the timer leaves only the test's explicit ticks.
  w.Timer1->stop();  // the test ticks by itself
  w.show();
  QApplication::processEvents();
  // Far more lines than the lists are high: one log line every tenth tick.
  for (int tick = 0; tick < 400; ++tick) w.Timer1Tick();
  QApplication::processEvents();
  for (QListWidget* log : {w.List5, w.List6}) {
    // 400 ticks with one log line every tenth tick give 40 lines in each list.
    ASSERT_EQ(log->count(), 40);
    const QRect newest = log->visualItemRect(log->item(log->count() - 1));
    EXPECT_TRUE(log->viewport()->rect().contains(newest)) << log->objectName().toStdString();
  }
}

// The counter stays 0 from 00:10 through 23:59:59 and becomes 1 when the clock reads 00:00:00;
// that tenth tick also logs its line under day 1.
TEST_F(FormTest, day_counter_grows_at_midnight_only) {
  frmDataLogger& w = Start("filelog");
  Connect(w);
  w.PropertyDialog().List2Click(0);
  seconds = 600;  // started at 00:10
  w.Timer1Tick();
  EXPECT_EQ(w.DayCounter(), 0);
  seconds = 86399;
  for (int i = 0; i < 9; ++i) w.Timer1Tick();
  seconds = 0;
  w.Timer1Tick();
  EXPECT_EQ(w.DayCounter(), 1);
  EXPECT_EQ(Lines(ReadWindowsFile("c:\\DataLog.txt")).back(), "1 ,00:00:00   12.50   GOOD");
}

TEST_F(FormTest, set_point_answers_decide_the_write) {
  frmDataLogger& w = Start("");
  Connect(w);
  for (int row : {0, 1}) w.PropertyDialog().List2Click(row);
  w.List3->setCurrentRow(1);
  struct Case {
    std::optional<std::string> answer;
    bool written;
    const char* message;
  };
  // 2.5 is written; "abc" and "-10000" are refused without a box; an empty answer and a cancel
  // both show the "No SetPoint1 value" box.
  const Case cases[] = {
      {"2.5", true, nullptr},
      {"abc", false, nullptr},
      {"-10000", false, nullptr},
      {"", false, "COM1.M1.SetPoint1|No SetPoint1 value was specified."},
      {std::nullopt, false, "COM1.M1.SetPoint1|No SetPoint1 value was specified."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer.value_or("(cancel)"));
    kit.writes.clear();
    prompts.shown.clear();
    // Exactly one answer is queued per case, since Input pops from the front of the deque.
    prompts.inputs = {c.answer};
    w.List3Click();
    ASSERT_GE(prompts.shown.size(), 1u);
    EXPECT_EQ(prompts.shown[0], "COM1.M1.SetPoint1|Please provide a SetPoint1 value|1.0");
    EXPECT_EQ(prompts.shown.size(), c.message ? 2u : 1u);
    if (c.message) {
      EXPECT_EQ(prompts.shown[1], c.message);
    }
    ASSERT_EQ(kit.writes.size(), c.written ? 1u : 0u);
    if (c.written) {
      // Handle 102 is the second item added, SetPoint1; the write goes as a double with async 1.
      EXPECT_EQ(kit.writes[0].item, 102);
      EXPECT_EQ(kit.writes[0].value.vt, platform::VT_R8);
      EXPECT_EQ(kit.writes[0].value.dblVal, 2.5);
      EXPECT_EQ(kit.writes[0].async, 1);
    }
  }
}

// Answering no writes nothing; yes writes 1.0 to the HardReset handle with async 0. Any other item
// gets a box and no write.
TEST_F(FormTest, hard_reset_writes_one_after_yes) {
  frmDataLogger& w = Start("");
  Connect(w);
  for (int row : {0, 2}) w.PropertyDialog().List2Click(row);
  w.List3->setCurrentRow(1);
  prompts.yes = false;
  w.List3Click();
  EXPECT_TRUE(kit.writes.empty());
  prompts.yes = true;
  w.List3Click();
  ASSERT_EQ(kit.writes.size(), 1u);
  EXPECT_EQ(kit.writes[0].item, 102);
  EXPECT_EQ(kit.writes[0].value.dblVal, 1.0);
  EXPECT_EQ(kit.writes[0].async, 0);
  EXPECT_EQ(prompts.shown, Strings(2, "COM1.M1.HardReset|Do you really want to send a HardReset?"));

  prompts.shown.clear();
  w.List3->setCurrentRow(0);
  w.List3Click();
  EXPECT_EQ(prompts.shown, Strings{"COM1.M1.Temp|Only can change SetPoint1 property or send HardReset"});
}

TEST_F(FormTest, failed_set_point_and_hard_reset_writes_are_both_reported) {
  // The kit goes missing after the items were added: the box ends with the system's error code as
  // it stood when the library could not be opened.
  frmDataLogger& w = Start("");
  Connect(w);
  w.PropertyDialog().List2Click(1);
  w.PropertyDialog().List2Click(2);
  // From here every kit call throws, carrying EACCES as the system error code.
  kit.missing = true;
  kit.missingError = EACCES;
  prompts.inputs = {"3"};
  w.List3->setCurrentRow(0);
  w.List3Click();
  w.List3->setCurrentRow(1);
  w.List3Click();
  // The box text ends with 53 and the errno value set through missingError.
  const std::string error = "Error in Write|File not found: TaOPCClient 53 " + std::to_string(EACCES);
  EXPECT_EQ(prompts.shown, (Strings{"COM1.M1.SetPoint1|Please provide a SetPoint1 value|1.0", error,
                                    "COM1.M1.HardReset|Do you really want to send a HardReset?", error}));
  EXPECT_TRUE(kit.writes.empty());

  // No connection object at all.
  prompts.shown.clear();
  // A new window with no connection: AddTagToList still lists the name, and the write reports
  // "Object variable or With block variable not set" with 91.
  window.reset();
  frmDataLogger& v = Start("");
  std::string name = "A.HardReset";
  v.AddTagToList(name);
  v.List3->setCurrentRow(0);
  v.List3Click();
  ASSERT_EQ(prompts.shown.size(), 2u);
  EXPECT_TRUE(prompts.shown[1].starts_with("Error in Write|Object variable or With block variable not set 91 "))
      << prompts.shown[1];
}

// The save dialog proposes c:\log.txt; OK writes both lists, replacing the file, and hides the
// dialog.
TEST_F(FormTest, saving_the_log_writes_both_lists_and_replaces_the_file) {
  frmDataLogger& w = Start("");
  dlgFileSave& save = w.SaveDialog();
  EXPECT_EQ(save.Text1->text().toStdString(), "c:\\log.txt");
  save.OKButtonClick();
  EXPECT_EQ(ReadWindowsFile("c:\\log.txt"), "Entries for first tag\r\n\r\nEntries for second tag\r\n");

  w.List5->addItems({"14:05:09   12.50   GOOD", "14:05:19   12.60   GOOD"});
  w.List6->addItem("14:05:09   1.00   SUB_NORMAL");
  save.show();
  save.OKButtonClick();
  EXPECT_FALSE(save.isVisible());
  EXPECT_EQ(ReadWindowsFile("c:\\log.txt"),
            "Entries for first tag\r\n14:05:09   12.50   GOOD\r\n14:05:19   12.60   GOOD\r\n\r\n"
            "Entries for second tag\r\n14:05:09   1.00   SUB_NORMAL\r\n");
  EXPECT_TRUE(prompts.shown.empty());

  // A file picked from the list is joined to the folder.
  save.hide();
  save.show();
  // After the save, the file list holds just log.txt, and clicking it joins the name to the
  // folder.
  ASSERT_EQ(save.File1->count(), 1);
  save.File1Click(0);
  EXPECT_EQ(save.Text1->text().toStdString(), "c:\\log.txt");
}

// Save Log As driven by hand: the name picked in the file list with the mouse, or typed over the
// path; then OK.
enum class Entry { kPicked, kTyped };
// Ctrl+A selects the whole path, so the typed name replaces it.
void ChooseAndSave(dlgFileSave& save, Entry entry, const std::string& name) {
  if (entry == Entry::kPicked) {
    const auto rows = save.File1->findItems(QString::fromStdString(name), Qt::MatchExactly);
    ASSERT_EQ(rows.size(), 1) << name;
    QTest::mouseClick(save.File1->viewport(), Qt::LeftButton, {}, save.File1->visualItemRect(rows[0]).center());
  } else {
    QTest::mouseClick(save.Text1, Qt::LeftButton);
    QTest::keyClick(save.Text1, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(save.Text1, QString::fromStdString(name));
  }
  QTest::mouseClick(save.OKButton, Qt::LeftButton);
}

TEST_F(FormTest, save_log_as_refuses_the_file_being_logged_to_however_it_is_named) {
  namespace fs = std::filesystem;
  frmDataLogger& w = Start("filelog=c:\\over.txt");
  // Appending these lines creates the log file before the links to it are made.
  for (const char* line : {"0 ,14:00:00   12.50   GOOD", "0 ,14:00:10   12.60   GOOD"}) w.StartupLog(line);
  const std::string history = ReadWindowsFile("c:\\over.txt");
  const fs::path drive = platform::DriveFolder('c');
  fs::create_symlink("over.txt", drive / "link.txt");
  fs::create_hard_link(drive / "over.txt", drive / "hard.txt");
  std::ofstream(drive / "other.txt") << "old other\r\n";
  // Changes the working directory to the drive folder for relative names and restores it when the
  // scope ends.
  struct InDrive {  // the relative names are read from the drive folder
    fs::path was = fs::current_path();
    explicit InDrive(const fs::path& drive) { fs::current_path(drive); }
    ~InDrive() { fs::current_path(was); }
  } inDrive(drive);
  w.List5->addItem("14:05:09   12.50   GOOD");

  dlgFileSave& save = w.SaveDialog();
  save.show();
  // Every entry reaches the log file: drive letter in upper case, a ".." segment, a "." segment, a
  // symbolic link, a hard link and relative names. Each must be refused with the dialog left open
  // and the log unchanged.
  const std::pair<Entry, std::string> sameFile[] = {
      {Entry::kPicked, "over.txt"},          {Entry::kTyped, "C:\\over.txt"},
      {Entry::kTyped, "c:/sub/../over.txt"}, {Entry::kTyped, "c:\\.\\over.txt"},
      {Entry::kTyped, "c:\\link.txt"},       {Entry::kTyped, "c:\\hard.txt"},
      {Entry::kTyped, "over.txt"},           {Entry::kTyped, "./over.txt"},
  };
  for (const auto& [entry, name] : sameFile) {
    SCOPED_TRACE(name);
    prompts.shown.clear();
    ChooseAndSave(save, entry, name);
    const std::string named = save.Text1->text().toStdString();
    EXPECT_EQ(prompts.shown, Strings{"Tallybook|Log not saved: Tallybook is logging to this file.\nFile Name: " + named +
                                     "\nLog file: c:\\over.txt\nChoose another file name."});
    EXPECT_TRUE(save.isVisible());
    EXPECT_EQ(ReadWindowsFile("c:\\over.txt"), history);
  }
  // A refused save must not replace the link itself.
  EXPECT_TRUE(fs::is_symlink(drive / "link.txt"));

  // Every other file is still replaced, and the log, untouched, goes on growing.
  prompts.shown.clear();
  // Another file is replaced as usual, and the log, untouched, keeps taking new lines.
  ChooseAndSave(save, Entry::kPicked, "other.txt");
  EXPECT_TRUE(prompts.shown.empty());
  EXPECT_FALSE(save.isVisible());
  EXPECT_EQ(ReadWindowsFile("c:\\other.txt"),
            "Entries for first tag\r\n14:05:09   12.50   GOOD\r\n\r\nEntries for second tag\r\n");
  w.StartupLog("0 ,14:05:19   12.70   GOOD");
  EXPECT_EQ(ReadWindowsFile("c:\\over.txt"), history + "0 ,14:05:19   12.70   GOOD\r\n");

  // A log not written yet: saving there would make the saved file the log, also where a link
  // on either side leads there only once the file is made (the save and the log follow it).
  fs::create_symlink("fresh.txt", drive / "dangling.txt");
  fs::create_symlink("later.txt", drive / "loglink.txt");
  const struct {
    const char* log;
    const char* saved;
    const char* made;  // the file that neither may make
  } notYetWritten[] = {
      {"c:\\fresh.txt", "C:\\fresh.txt", "fresh.txt"},
      {"c:\\fresh.txt", "c:\\dangling.txt", "fresh.txt"},
      {"c:\\loglink.txt", "c:\\later.txt", "later.txt"},
  };
  for (const auto& c : notYetWritten) {
    SCOPED_TRACE(c.saved);
    window.reset();
    prompts.shown.clear();
    // A new window for each case, logging to a file that does not exist yet; the save must be
    // refused and the file behind the names must not be made.
    dlgFileSave& fresh = Start(std::string("filelog=") + c.log).SaveDialog();
    fresh.show();
    ChooseAndSave(fresh, Entry::kTyped, c.saved);
    EXPECT_EQ(prompts.shown.size(), 1u);
    EXPECT_TRUE(fresh.isVisible());
    EXPECT_FALSE(fs::exists(drive / c.made));
  }
}

// A missing folder shows a box; the dialog stays open with the typed path, and no file appears.
TEST_F(FormTest, save_to_a_missing_folder_says_so_and_stays_open) {
  frmDataLogger& w = Start("");
  dlgFileSave& save = w.SaveDialog();
  save.show();
  save.Text1->setText("c:\\missing\\x.txt");
  save.OKButtonClick();
  EXPECT_EQ(prompts.shown, Strings{"Tallybook|Unable to save log file"});
  EXPECT_TRUE(save.isVisible());
  EXPECT_EQ(save.Text1->text().toStdString(), "c:\\missing\\x.txt");
  EXPECT_TRUE(ReadWindowsFile("c:\\missing\\x.txt").empty());
}

// Timer2 fires after 1 ms for the first tick and then every 1000 ms.
TEST_F(FormTest, unattended_start_connects_picks_the_item_and_logs_each_stage) {
  frmDataLogger& w = Start("filelog servername=TalvernOPC.Kyrel tags=COM1.M1.Temp");
  EXPECT_TRUE(w.Timer2->isActive());
  EXPECT_EQ(w.Timer2->interval(), 1);
  w.Timer2Tick();  // search
  EXPECT_EQ(w.Timer2->interval(), 1000);
  w.Timer2Tick();  // match and connect
  EXPECT_EQ(w.StartupStage, 1);
  w.Timer2Tick();  // items seen
  EXPECT_EQ(w.StartupStage, 2);
  for (int tick = 0; tick < 3; ++tick) {  // waits for a steady count
    w.Timer2Tick();
    seconds += 3;
  }
  EXPECT_EQ(w.StartupStage, 3);
  // Sets the clock back so that the stamps in the lines checked below all read kNow.
  seconds -= 9;
  w.Timer2Tick();
  EXPECT_EQ(w.StartupStage, 13);
  EXPECT_EQ(Texts(w.List3), Strings{"COM1.M1.Temp"});
  EXPECT_EQ(w.Label1->text(), "M1.Temp");
  EXPECT_TRUE(w.Timer1->isActive());
  // One more tick stops the start-up timer.
  w.Timer2Tick();
  EXPECT_FALSE(w.Timer2->isActive());
  w.Timer1Tick();

  EXPECT_EQ(Lines(ReadWindowsFile("c:\\DataLog.txt")),
            (Strings{"data logger started at " + kNow,
                     "Started request for list of OPC Servers: " + kNow,
                     "Server list found: " + kNow,
                     "Server TalvernOPC.Kyrel matched at : " + kNow,
                     "TalvernOPC.Kyrel handle= 7",
                     "Stage: 1 Found Tag List " + kNow + " cnt= 3",
                     "Try again to Get tag list at " + kNow,
                     "TalvernOPC.Kyrel handle= 7",
                     "Stage: 2 add from list COM1.M1.Temp",
                     "Stage: 2 add from list COM1.M1.Temp",
                     "Stage: 2 add from list COM1.M1.Temp",
                     "TalvernOPC.Kyrel handle= 7",
                     "COM1.M1.Temp",
                     "COM1.M1.SetPoint1",
                     "COM1.M1.HardReset",
                     "num of opc items: 3",
                     "COM1.M1.Temp",
                     "Addopcgrp",
                     "item hand = 101",
                     "Stage: 3 Add COM1.M1.Temp Tag to active log " + kNow,
                     "Stage: 13 Path Failure at stage: 3 at time " + kNow,
                     "0 ,14:05:09   12.50   GOOD"}));
}

// The name is matched case-sensitively: the lower-case one is not found, and the run ends at stage
// 10 without connecting.
TEST_F(FormTest, unattended_start_ends_when_the_server_is_not_listed) {
  frmDataLogger& w = Start("filelog servername=talvernopc.kyrel tags=COM1.M1.Temp");
  w.Timer2Tick();
  w.Timer2Tick();
  EXPECT_EQ(w.StartupStage, 10);
  w.Timer2Tick();
  EXPECT_FALSE(w.Timer2->isActive());
  EXPECT_FALSE(w.OPCSource);
  const Strings lines = Lines(ReadWindowsFile("c:\\DataLog.txt"));
  EXPECT_EQ(lines.back(), "Stage: 10 Path Failure at stage: 0 at time " + kNow);
}

// With an empty server list, four ticks end the run at stage 10 with a failure line.
TEST_F(FormTest, unattended_start_gives_up_without_a_server_list) {
  kit.servers.clear();
  frmDataLogger& w = Start("filelog tags=X");
  for (int tick = 0; tick < 4; ++tick) w.Timer2Tick();
  EXPECT_EQ(w.StartupStage, 10);
  EXPECT_FALSE(w.Timer2->isActive());
  EXPECT_EQ(Lines(ReadWindowsFile("c:\\DataLog.txt")).back(), "Failed to get list of OPC Servers: " + kNow);
}

// The hook calls Timer2Tick from inside a running tick; those nested ticks must be skipped, so the
// items are listed once and the stage moves only to 3.
TEST_F(FormTest, tick_arriving_inside_a_running_tick_is_skipped) {
  frmDataLogger& w = Start("filelog servername=TalvernOPC.Kyrel tags=COM1.M1.Temp");
  w.Timer2Tick();
  w.Timer2Tick();
  w.Timer2Tick();
  ASSERT_EQ(w.StartupStage, 2);
  w.Timer2Tick();
  seconds += 3;
  w.Timer2Tick();
  seconds += 3;
  // The next tick lists the items; while it does, the message loop delivers more ticks.
  kit.onItemCall = [&] { w.Timer2Tick(); };
  w.Timer2Tick();
  kit.onItemCall = nullptr;
  EXPECT_EQ(w.PropertyDialog().List2->count(), 3);
  EXPECT_EQ(w.StartupStage, 3);
}

TEST_F(FormTest, server_menu_hands_the_pick_to_the_machine_which_lists_items) {
  frmDataLogger& w = Start("");
  w.ServerDialog();  // loaded (and searched) before the menu shows it
  // The zero-delay shot runs inside the dialog's event loop once MenuServer shows it, clicking row
  // 1 and then OK so that MenuServer returns.
  QTimer::singleShot(0, &w, [&] {
    w.ServerDialog().List1Click(1);
    w.ServerDialog().OKButton->click();
  });
  w.MenuServer();
  EXPECT_FALSE(w.MessageForm().isVisible());
  EXPECT_EQ(w.StartupServer, "TalvernOPC.Kyrel");
  // A pick made by hand leaves stage 17, with Timer2 at 1 ms.
  EXPECT_EQ(w.StartupStage, 17);
  EXPECT_TRUE(w.Timer2->isActive());
  EXPECT_EQ(w.Timer2->interval(), 1);
  w.Timer2->stop();  // the test ticks by itself
  w.Timer2Tick();
  seconds += 3;
  w.Timer2Tick();  // count seen
  seconds += 3;
  w.Timer2Tick();  // steady: listed
  EXPECT_EQ(w.PropertyDialog().List2->count(), 3);
  EXPECT_EQ(w.windowTitle().toStdString(), "TalvernOPC.Kyrel -- Tallybook (OPC Client)");
  EXPECT_EQ(w.StartupStage, 17);
}

// After a cancel the machine keeps ticking; once more than five seconds pass it stops without
// connecting.
TEST_F(FormTest, pick_cancelled_without_a_server_stops_after_five_seconds) {
  frmDataLogger& w = Start("");
  w.ServerDialog();
  QTimer::singleShot(0, &w, [&] { w.ServerDialog().CancelButton->click(); });
  w.MenuServer();
  w.Timer2->stop();
  w.Timer2->start();
  w.Timer2Tick();
  seconds += 6;
  w.Timer2Tick();
  EXPECT_FALSE(w.Timer2->isActive());
  EXPECT_FALSE(w.OPCSource);
}

TEST_F(FormTest, picking_a_server_that_does_not_run_says_so_and_a_pick_after_it_runs_connects) {
  const std::string advice = ".  Make sure the server is running, then select it again.";
  // Picked again after the first pick's wait for items ended, and while it still waits.
  for (const bool againWhileWaiting : {false, true}) {
    SCOPED_TRACE(againWhileWaiting ? "picked again while waiting" : "picked again later");
    kit.calls.clear();
    prompts.shown.clear();
    // Both servers refuse to connect, so each pick shows its own box; the server menu stays
    // enabled and items stay disabled.
    kit.stoppedServers = {"Other.Server", "TalvernOPC.Kyrel"};
    frmDataLogger& w = Start("");
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    PickServersByMouse(w, {"Other.Server", "TalvernOPC.Kyrel"});
    EXPECT_EQ(prompts.shown, (Strings{"Tallybook|Unable to connect to OPC Server Other.Server" + advice,
                                      "Tallybook|Unable to connect to OPC Server TalvernOPC.Kyrel" + advice}));
    EXPECT_TRUE(w.mnuAccessServer->isEnabled());
    EXPECT_FALSE(w.mnuAccessProperties->isEnabled());
    EXPECT_EQ(w.txtStatus->text().toStdString(), "First select Access,Server as TalvernOPC.Kyrel");
    ASSERT_EQ(w.StartupStage, 17);
    w.Timer2->stop();  // the test ticks by itself
    // Either lets 6 s pass so that the wait ends and Timer2 stops, or restarts Timer2 so that the
    // second pick comes while it still waits.
    w.Timer2Tick();
    if (!againWhileWaiting) {
      seconds += 6;
      w.Timer2Tick();
      ASSERT_FALSE(w.Timer2->isActive());
    } else {
      w.Timer2->start();
    }

    // The server runs now; time passes while the dialog is open.
    kit.stoppedServers = {"Other.Server"};
    // Time passes in 3 s steps while the dialog is open; qWait lets the timers run meanwhile.
    PickServersByMouse(w, {"TalvernOPC.Kyrel"}, [&] {
      for (int step = 0; step < 3; ++step) {
        seconds += 3;
        QTest::qWait(20);
      }
    });
    EXPECT_EQ(prompts.shown.size(), 2u);
    // The second pick connects to TalvernOPC.Kyrel once more, while Other.Server was tried in the
    // first pick only.
    EXPECT_EQ(kit.Count("ConnectOPC |TalvernOPC.Kyrel|-1"), 2);
    EXPECT_EQ(kit.Count("ConnectOPC |Other.Server|-1"), 1);
    EXPECT_EQ(w.OPCSource->ServerName(), "TalvernOPC.Kyrel");
    EXPECT_FALSE(w.mnuAccessServer->isEnabled());
    // The machine waits for a steady item count from this pick on, and lists the items once.
    for (int tick = 0; tick < 3 && w.Timer2->isActive(); ++tick) {
      w.Timer2Tick();
      seconds += 3;
    }
    EXPECT_EQ(Texts(w.PropertyDialog().List2), (Strings{"COM1.M1.Temp", "COM1.M1.SetPoint1", "COM1.M1.HardReset"}));
    EXPECT_EQ(w.txtStatus->text().toStdString(), "Now select some tags using Access,Properties");
    EXPECT_TRUE(w.mnuAccessProperties->isEnabled());
    w.close();
  }
}

// The sample waits 50 ms for the read and then goes on; the blocked read must not delay later
// ticks.
TEST_F(FormTest, a_server_that_does_not_answer_reads_as_not_connected_and_its_late_answer_is_dropped) {
  frmDataLogger& w = Start("filelog=c:\\hung.txt");
  Connect(w);
  w.PropertyDialog().List2Click(0);
  w.Timer1->stop();  // the test ticks by itself
  w.SampleAnswerLimit = std::chrono::milliseconds(50);
  HungReads server(kit);
  w.Timer1Tick();
  // The sample came back while its read still waits for the server.
  ASSERT_TRUE(server.Waiting());
  for (int tick = 1; tick <= 10; ++tick) w.Timer1Tick();
  EXPECT_TRUE(server.Waiting());
  // Eleven ticks in all leave List4 blank and two log lines, both NOT_CONNECTED.
  EXPECT_EQ(Texts(w.List4), Strings{""});
  ASSERT_EQ(w.List5->count(), 2);
  for (int i = 0; i < 2; ++i) EXPECT_TRUE(w.List5->item(i)->text().endsWith("   NOT_CONNECTED"));

  // The server answers again, by now with a new reading: the late answer to the old read is not
  // taken for a later sample.
  server.GoOn(&w);
  ASSERT_FALSE(w.KitCallStillWaiting());
  kit.items[0].value = platform::MakeDouble(31.25);
  // A fresh read gives the new 31.25, not the stale answer to the first read.
  w.Timer1Tick();
  EXPECT_EQ(Texts(w.List4), Strings{"31.25"});
  // Ticks 12 to 20 reach the next logged tick.
  for (int tick = 12; tick <= 20; ++tick) w.Timer1Tick();
  const Strings lines = Lines(ReadWindowsFile("c:\\hung.txt"));
  ASSERT_GE(lines.size(), 3u);
  EXPECT_TRUE(lines[lines.size() - 3].ends_with("   NOT_CONNECTED"));
  EXPECT_TRUE(lines[lines.size() - 2].ends_with("   NOT_CONNECTED"));
  EXPECT_EQ(lines.back(), "0 ,14:05:09   31.25   GOOD");
}

// A slow server: the items answered within the sample's wait show and log their readings; only
// those still unanswered read as not connected.
TEST_F(FormTest, a_sample_keeps_the_answers_that_came_in_time) {
  // The first two reads answer at once and the third blocks, so within the 2 s limit only the
  // third reads blank.
  frmDataLogger& w = Start("filelog=c:\\slow.txt");
  Connect(w);
  for (int row : {0, 1, 2}) w.PropertyDialog().List2Click(row);
  w.Timer1->stop();
  w.SampleAnswerLimit = std::chrono::seconds(2);  // the first two answers come at once
  HungReads server(kit, 2);
  w.Timer1Tick();
  ASSERT_TRUE(server.Waiting());
  EXPECT_EQ(Texts(w.List4), (Strings{"12.5", "1", ""}));
  EXPECT_EQ(Texts(w.List5), Strings{"14:05:09   12.50   GOOD"});
  EXPECT_EQ(Texts(w.List6), Strings{"14:05:09   1.00   SUB_NORMAL"});
  EXPECT_EQ(Lines(ReadWindowsFile("c:\\slow.txt")).back(), "0 ,14:05:09   12.50   GOOD");
  // Lets the blocked read finish before the test ends.
  server.GoOn(&w);
}

// Closing while a read is held hides the window at once and sets the connection handle to -1; once
// released, neither group removal nor disconnect is sent.
TEST_F(FormTest, closing_while_the_server_does_not_answer_ends_at_once) {
  frmDataLogger& w = Start("");
  Connect(w);
  w.PropertyDialog().List2Click(0);
  w.Timer1->stop();
  w.SampleAnswerLimit = std::chrono::milliseconds(50);
  HungReads server(kit);
  w.Timer1Tick();
  w.show();
  w.close();
  EXPECT_FALSE(w.isVisible());
  // Closed while the read still waits; the program ends without waiting for it.
  EXPECT_TRUE(server.Waiting());
  EXPECT_TRUE(w.KitCallStillWaiting());
  EXPECT_EQ(w.OPCSource->myconnectionhandle, -1);
  server.GoOn(&w);
  EXPECT_EQ(kit.Count("RemoveOPCGroup"), 0);
  EXPECT_EQ(kit.Count("DisconnectOPC"), 0);
}

// An ordinary close removes group 1 of connection 7, disconnects and stops sampling.
TEST_F(FormTest, closing_removes_the_group_and_disconnects) {
  frmDataLogger& w = Start("");
  Connect(w);
  w.PropertyDialog().List2Click(0);
  w.show();
  w.close();
  EXPECT_EQ(kit.Count("RemoveOPCGroup 7 1"), 1);
  EXPECT_EQ(kit.Count("DisconnectOPC 7"), 1);
  EXPECT_FALSE(w.Timer1->isActive());
}

// The test compares sizes in units of 15 per pixel: a height of 5760 gives 4560-high lists and the
// status at 5280, and a height of 100 leaves the list 0 high.
TEST_F(FormTest, taller_window_gives_taller_lists_and_lower_status) {
  frmDataLogger& w = Start("");
  w.LayoutControls(5160 + 600);
  EXPECT_EQ(w.List3->height() * 15, 4560);
  EXPECT_EQ(w.List6->height() * 15, 4560);
  EXPECT_EQ(w.txtStatus->y() * 15, 5280);
  w.LayoutControls(100);
  EXPECT_EQ(w.List3->height(), 0);

  w.show();
  w.resize(w.width(), w.height() + 40);
  QApplication::processEvents();
  // After the resize, the list height follows the central widget's height by the same rule.
  EXPECT_EQ(w.List3->height() * 15, 3960 + w.centralWidget()->height() * 15 - 5160);
}

TEST_F(FormTest, a_reading_and_a_log_line_with_the_longest_quality_show_whole_inside_the_window) {
  frmDataLogger& w = Start("");
  w.show();
  QApplication::processEvents();
  const std::string logLine = LogLine("23:59:59", "1,234,567.89", QualityText(28));  // OUT_OF_SERVICE
  const std::pair<QListWidget*, std::string> shown[] = {
      {w.List4, "-1234567.89"}, {w.List5, logLine}, {w.List6, logLine}};
  for (const auto& [list, text] : shown) {
    // Room for the text beside a vertical scroll bar, as a list that fills up gets one.
    const int room = list->width() - 2 * list->frameWidth() - list->style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    // The text must fit the list's inner width less a scroll bar.
    EXPECT_LE(list->fontMetrics().horizontalAdvance(QString::fromStdString(text)), room)
        << list->objectName().toStdString();
    EXPECT_TRUE(w.centralWidget()->rect().contains(list->geometry())) << list->objectName().toStdString();
  }
  EXPECT_TRUE(w.centralWidget()->rect().contains(w.txtStatus->geometry()));
  // Each label starts at the left edge of its list.
  EXPECT_EQ(w.Label4->x(), w.List4->x());
  EXPECT_EQ(w.Label2->x(), w.List6->x());
}

TEST_F(FormTest, every_window_and_box_shows_the_programs_icon) {
  // Sets up the application as the program does; every window's 32-pixel icon image must then
  // equal ProgramIcon's.
  SetUpApplication();
  const QImage icon = ProgramIcon().pixmap(32, 32).toImage();
  frmDataLogger& w = Start("");
  frmSplash splash(&w);
  const std::pair<const char*, QWidget*> windows[] = {{"main window", &w},
                                                      {"server dialog", &w.ServerDialog()},
                                                      {"item dialog", &w.PropertyDialog()},
                                                      {"save dialog", &w.SaveDialog()},
                                                      {"message window", &w.MessageForm()},
                                                      {"splash", &splash}};
  for (const auto& [name, window] : windows)
    EXPECT_TRUE(window->windowIcon().pixmap(32, 32).toImage() == icon) << name;

  // The message and input boxes, as the window shows them.
  std::vector<QImage> boxIcons;
  // Boxes from DialogPrompts are modal and would block; this timer records the icon of the active
  // modal dialog and rejects it so that the call returns.
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, [&] {
    if (auto* box = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
      boxIcons.push_back(box->windowIcon().pixmap(32, 32).toImage());
      box->reject();
    }
  });
  watch.start(20);
  DialogPrompts boxes(&w);
  boxes.Message(texts::kProgramName, "Unable to save log file");
  boxes.Input("COM1.M1.SetPoint1", "Please provide a SetPoint1 value", "1.0");
  ASSERT_EQ(boxIcons.size(), 2u);
  for (const QImage& shown : boxIcons) EXPECT_TRUE(shown == icon);
}

// The splash closes on its seventh tick. Before the first tick a key does nothing; after it, a key
// release closes it while a key press alone does not.
TEST_F(FormTest, splash_closes_on_its_seventh_tick_or_a_key_after_the_first) {
  talvern::testing::QtApp();
  {
    frmSplash splash;
    splash.show();
    for (int i = 0; i < 6; ++i) splash.Timer1Tick();
    EXPECT_TRUE(splash.isVisible());
    splash.Timer1Tick();
    EXPECT_FALSE(splash.isVisible());
  }
  frmSplash splash;
  splash.show();
  QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QKeyEvent release(QEvent::KeyRelease, Qt::Key_Escape, Qt::NoModifier);
  QApplication::sendEvent(&splash, &press);
  QApplication::sendEvent(&splash, &release);
  EXPECT_TRUE(splash.isVisible());
  splash.Timer1Tick();
  QApplication::sendEvent(&splash, &press);
  EXPECT_TRUE(splash.isVisible());
  QApplication::sendEvent(&splash, &release);
  EXPECT_FALSE(splash.isVisible());
}

// Without a per-user registry value the splash shows 2.1.0; after one is written under
// HKEY_CURRENT_USER it shows that value.
TEST_F(FormTest, splash_shows_the_per_user_version) {
  talvern::testing::QtApp();
  EXPECT_EQ(frmSplash().lblVersion->text(), "Version 2.1.0");
  platform::ScopedKey key;
  ASSERT_EQ(platform::RegCreateKeyEx(platform::HKEY_CURRENT_USER, "Software\\Tallybook\\App", "",
                                     platform::KEY_ALL_ACCESS, key.out(), nullptr),
            platform::ERROR_SUCCESS);
  ASSERT_EQ(platform::RegSetString(key.get(), "Version", "3.4.5", true), platform::ERROR_SUCCESS);
  EXPECT_EQ(frmSplash().lblVersion->text(), "Version 3.4.5");
}

// Each picture must be loaded, sized exactly to its label and inside Frame1, and no label with
// text may overlap it.
TEST_F(FormTest, splash_shows_its_two_shipped_pictures_inside_the_frame) {
  talvern::testing::QtApp();
  frmSplash splash;
  for (QLabel* picture : {splash.imgLogo, splash.imgInstrument}) {
    ASSERT_FALSE(picture->pixmap().isNull()) << picture->objectName().toStdString();
    EXPECT_EQ(picture->pixmap().size(), picture->size()) << picture->objectName().toStdString();
    EXPECT_TRUE(splash.Frame1->rect().contains(picture->geometry()));
    for (QLabel* text : splash.Frame1->findChildren<QLabel*>()) {
      if (text->text().isEmpty()) continue;
      // A label's text may not run under a picture.
      const QRect used = QStyle::alignedRect(Qt::LeftToRight, text->alignment(),
                                             text->fontMetrics().boundingRect(text->text()).size(), text->geometry());
      EXPECT_FALSE(used.intersects(picture->geometry())) << text->objectName().toStdString();
    }
  }
}

}  // namespace
}  // namespace talvern::logger
