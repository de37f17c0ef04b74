#include "platform/bus/caller_user_lookup.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QObject>
#include <map>
#include <vector>

#include "testing/qt_events.h"

namespace talvern::platform {
namespace {

QCoreApplication& App() {
  static int argc = 1;
  static char name[] = "caller_user_lookup_test";
  static char* argv[] = {name, nullptr};
  static auto* app = new QCoreApplication(argc, argv);
  return *app;
}

// A call as the served side sees it: service() is its caller.
QDBusMessage CallFrom(const QString& caller, const char* member) {
  return QDBusMessage::createMethodCall(caller, "/Thing", "org.talvern.Test", member);
}

struct Told {
  CallerUser user;
  std::vector<QString> members;
};

// Each caller's kept calls come back together, in the order they came, with its user; a caller
// that has left comes back as gone, and its calls do not hold up another caller's. Calls kept when
// the lookup closes are handed back, and the answer that comes later finds none.
TEST(CallerUserLookup, hands_back_each_callers_calls_in_order_with_its_user_or_as_gone) {
  App();
  QObject context;
  std::map<QString, Told> told;
  CallerUserLookup lookup(&context, [&](const QString& caller, const CallerUser& user, std::deque<QDBusMessage> calls) {
    Told& t = told[caller];
    t.user = user;
    for (const QDBusMessage& m : calls) t.members.push_back(m.member());
  });
  ASSERT_TRUE(lookup.Open(QDBusConnection::SessionBus, QStringLiteral("lookup-test")));
  const QString living = QDBusConnection::sessionBus().baseService();
  const QString left = QStringLiteral(":1.999999");  // a unique name the bus has not given

  lookup.Keep(CallFrom(left, "First"));
  lookup.Keep(CallFrom(living, "A"));
  lookup.Keep(CallFrom(living, "B"));
  EXPECT_TRUE(lookup.Waiting(living));
  lookup.Keep(CallFrom(living, "C"));
  ASSERT_TRUE(talvern::testing::RunEventsUntil([&] { return told.size() == 2; }));
  EXPECT_FALSE(lookup.Waiting(living));
  ASSERT_TRUE(told[living].user.uid.has_value());
  EXPECT_EQ(*told[living].user.uid, getuid());
  EXPECT_FALSE(told[living].user.gone);
  EXPECT_EQ(told[living].members, (std::vector<QString>{"A", "B", "C"}));
  EXPECT_FALSE(told[left].user.uid.has_value());
  EXPECT_TRUE(told[left].user.gone);
  EXPECT_EQ(told[left].members, (std::vector<QString>{"First"}));

  told.clear();
  lookup.Keep(CallFrom(living, "D"));
  const std::deque<QDBusMessage> handedBack = lookup.Close();
  ASSERT_EQ(handedBack.size(), 1u);
  EXPECT_EQ(handedBack.front().member(), QStringLiteral("D"));
  QElapsedTimer waited;
  waited.start();
  while (waited.elapsed() < 300) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  EXPECT_TRUE(told.empty());
}

}  // namespace
}  // namespace talvern::platform
