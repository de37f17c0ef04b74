// A running log keeps its newest line in view unless the user scrolled away.
#include <gtest/gtest.h>

#include <QApplication>
#include <QScrollBar>

#include "testing/qt_app.h"
#include "widgets/running_log_list.h"

namespace talvern::widgets {
namespace {

class RunningLogListTest : public ::testing::Test {
 protected:
  RunningLogListTest() {
    list.resize(200, 120);  // a few lines high
    list.show();
  }

  void Add(int lines) {
    for (int i = 0; i < lines; ++i) list.addItem(QString("line %1").arg(list.count()));
    QApplication::processEvents();  // the view lays new lines out later
  }
  bool InView(int row) {
    return list.viewport()->rect().contains(list.visualItemRect(list.item(row)));
  }
  bool NewestInView() { return InView(list.count() - 1); }
  void ScrollTo(int value) {
    list.verticalScrollBar()->setValue(value);
    QApplication::processEvents();
  }

  QApplication& app = talvern::testing::QtApp();
  RunningLogList list;
};

TEST_F(RunningLogListTest, newest_line_stays_in_view_one_line_at_a_time_and_in_bursts) {
  Add(3);
  EXPECT_TRUE(NewestInView());
  for (int i = 0; i < 30; ++i) {
    Add(1);
    ASSERT_TRUE(NewestInView()) << list.count() << " lines";
  }
  list.addItem("a");
  list.addItem("b");
  EXPECT_TRUE(NewestInView());  // at once, before the event loop runs again
  // A capped log drops its oldest line as the newest comes, also when the oldest is the current
  // line (the view then scrolls to the next one).
  list.setCurrentRow(0);
  delete list.takeItem(0);
  Add(1);
  EXPECT_TRUE(NewestInView());
}

TEST_F(RunningLogListTest, scrolled_away_the_view_stays_until_the_user_is_back_at_the_end_or_the_list_empties) {
  Add(40);
  ScrollTo(5);
  Add(10);
  EXPECT_EQ(list.verticalScrollBar()->value(), 5);
  EXPECT_FALSE(NewestInView());
  list.setCurrentRow(0);
  delete list.takeItem(0);
  Add(1);
  EXPECT_EQ(list.verticalScrollBar()->value(), 5);

  ScrollTo(list.verticalScrollBar()->maximum());
  Add(10);
  EXPECT_TRUE(NewestInView());

  ScrollTo(0);
  list.clear();
  Add(40);
  EXPECT_TRUE(NewestInView());
}

}  // namespace
}  // namespace talvern::widgets
