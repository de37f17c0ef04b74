#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QEventLoop>
#include <QTimer>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include <unistd.h>

#include "platform/bus/single_use_class.h"
#include "platform/registry/registry.h"
#include "testing/qt_events.h"

namespace talvern::platform {
namespace {

// The tests of this file run at once on one bus: each process takes a name of its own.
const std::string kName = "Talvern.TestClass.P" + std::to_string(getpid());
const QString kQName = QString::fromStdString(kName);
const SingleUseClass kClass{kName,
                            {0x11223344, 0x5566, 0x7788, {0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xF0, 0x01}},
                            "Talvern Test Class",
                            "/Embedding",
                            "CreateThing",
                            "/Thing"};

QCoreApplication& App() {
  static int argc = 1;
  static char name[] = "single_use_class_test";
  static char* argv[] = {name, nullptr};
  static auto* app = new QCoreApplication(argc, argv);
  return *app;
}

using talvern::testing::RunEventsUntil;

std::string Default(const std::string& path) {
  ScopedKey key;
  if (RegOpenKeyEx(HKEY_CLASSES_ROOT, path, KEY_READ, key.out()) != ERROR_SUCCESS) return "<missing>";
  BYTE data[512];
  DWORD size = sizeof data;
  if (RegQueryValueEx(key.get(), "", nullptr, data, &size) != ERROR_SUCCESS) return "<no value>";
  std::string text(reinterpret_cast<const char*>(data), size);
  while (!text.empty() && text.back() == '\0') text.pop_back();
  return text;
}

std::string Slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(SingleUseClass, registration_quotes_a_path_with_blanks_for_the_bus_and_unregistration_removes_everything) {
  ASSERT_TRUE(RegisterSingleUseClass(kClass, "/opt/my tools/Prog"));
  const std::string clsid = "CLSID\\" + FormatGuid(kClass.clsid);
  EXPECT_EQ(Default(kName), "Talvern Test Class");
  EXPECT_EQ(Default(kName + "\\CLSID"), FormatGuid(kClass.clsid));
  EXPECT_EQ(Default(clsid + "\\ProgID"), kName);
  EXPECT_EQ(Default(clsid + "\\LocalServer32"), "/opt/my tools/Prog /Embedding");
  EXPECT_EQ(Slurp(ClassServiceFile(kName)),
            "[D-BUS Service]\nName=" + kName + "\nExec=\"/opt/my tools/Prog\" /Embedding\n");

  ASSERT_TRUE(UnregisterSingleUseClass(kClass));
  EXPECT_EQ(Default(kName), "<missing>");
  EXPECT_EQ(Default(clsid), "<missing>");
  EXPECT_FALSE(std::filesystem::exists(ClassServiceFile(kName)));
  EXPECT_TRUE(UnregisterSingleUseClass(kClass)) << "already removed counts as removed";
}

struct Client {
  explicit Client(const char* name) : name(name), bus(QDBusConnection::connectToBus(QDBusConnection::SessionBus, name)) {}
  ~Client() { QDBusConnection::disconnectFromBus(name); }
  // The server answers on this thread's event loop, so the call must keep it running.
  QDBusMessage Call(const QString& service, const QString& member, const QList<QVariant>& arguments = {}) {
    QDBusMessage m = QDBusMessage::createMethodCall(service, "/", kQName, member);
    m.setArguments(arguments);
    return bus.call(m, QDBus::BlockWithGui, 60000);
  }
  QString name;
  QDBusConnection bus;
};

TEST(SingleUseClass, serves_one_object_then_frees_the_name_and_releases_once) {
  App();
  int created = 0, released = 0;
  CSingleUseClassServer server(kClass, [&] { ++created; }, [&] { ++released; });
  ASSERT_TRUE(server.RegisterClassObject());
  Client client("client-a");
  ASSERT_TRUE(client.bus.isConnected());
  const QString owner = client.bus.interface()->serviceOwner(kQName);

  const QDBusMessage reply = client.Call(kQName, "CreateThing");
  ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
  EXPECT_EQ(reply.arguments().value(0).value<QDBusObjectPath>().path(), "/Thing");
  EXPECT_EQ(created, 1);
  EXPECT_TRUE(server.HasObject());
  EXPECT_TRUE(RunEventsUntil([&] { return !client.bus.interface()->isServiceRegistered(kQName); }));

  // Reached by its own name, the process still refuses a second object.
  const QDBusMessage second = client.Call(owner, "CreateThing");
  EXPECT_EQ(second.type(), QDBusMessage::ErrorMessage);
  EXPECT_EQ(second.errorName(), kQName + ".Error.InUse");
  EXPECT_EQ(created, 1);

  EXPECT_EQ(client.Call(owner, "Release").type(), QDBusMessage::ReplyMessage);
  EXPECT_EQ(client.Call(owner, "Release").type(), QDBusMessage::ReplyMessage);
  EXPECT_EQ(released, 1);
  EXPECT_FALSE(server.HasObject());
}

TEST(SingleUseClass, only_the_client_that_created_the_object_may_release_it) {
  App();
  int released = 0;
  CSingleUseClassServer server(kClass, [] {}, [&] { ++released; });
  ASSERT_TRUE(server.RegisterClassObject());
  Client creator("client-c");
  Client stranger("client-d");
  const QString owner = creator.bus.interface()->serviceOwner(kQName);
  ASSERT_EQ(creator.Call(kQName, "CreateThing").type(), QDBusMessage::ReplyMessage);

  const QDBusMessage refused = stranger.Call(owner, "Release");
  EXPECT_EQ(refused.type(), QDBusMessage::ErrorMessage);
  EXPECT_EQ(refused.errorName(), "org.freedesktop.DBus.Error.AccessDenied");
  EXPECT_EQ(released, 0);
  EXPECT_TRUE(server.HasObject());

  EXPECT_EQ(creator.Call(owner, "Release").type(), QDBusMessage::ReplyMessage);
  EXPECT_EQ(released, 1);
  EXPECT_FALSE(server.HasObject());
}

TEST(SingleUseClass, a_client_leaving_the_bus_releases_its_object) {
  App();
  int released = 0;
  CSingleUseClassServer server(kClass, [] {}, [&] { ++released; });
  ASSERT_TRUE(server.RegisterClassObject());
  {
    Client client("client-b");
    ASSERT_EQ(client.Call(kQName, "CreateThing").type(), QDBusMessage::ReplyMessage);
  }
  EXPECT_TRUE(RunEventsUntil([&] { return released == 1; }));
  EXPECT_FALSE(server.HasObject());
}

// The class object lives on the program's main thread, the connection on Qt's bus thread: a call far
// larger than any the class needs must not leave the connection deaf to the calls after it.
TEST(SingleUseClass, a_huge_call_is_answered_and_the_class_serves_on) {
  App();
  int created = 0;
  CSingleUseClassServer server(kClass, [&] { ++created; }, [] {});
  ASSERT_TRUE(server.RegisterClassObject());
  Client client("client-e");
  const QString huge(70 * 1024 * 1024, 'h');
  // One the class answers itself, one it leaves to Qt to refuse.
  for (const char* member : {"Release", "NoSuchMethod"}) {
    SCOPED_TRACE(member);
    const QDBusMessage answer = client.Call(kQName, member, {huge});
    ASSERT_NE(answer.errorName().toStdString(), "org.freedesktop.DBus.Error.NoReply");
    EXPECT_EQ(answer.type(), member == std::string("Release") ? QDBusMessage::ReplyMessage : QDBusMessage::ErrorMessage);
  }
  const QDBusMessage made = client.Call(kQName, "CreateThing");
  ASSERT_EQ(made.type(), QDBusMessage::ReplyMessage) << made.errorMessage().toStdString();
  EXPECT_EQ(created, 1);
}

// The making of the object may run an event loop (the tool's first-use notice). Either way a huge
// create call is let go on the connection's thread, and nothing waits on the bus while it is held:
// the connection reads on, the object stays made, and the client's Release after it is answered.
// The bound is far below the bus library's 25 s time-out that a deaf connection or a wait on the
// bus while the call is held ends with, far above what passing the call on takes.
TEST(SingleUseClass, a_huge_create_call_leaves_the_class_serving_also_when_the_making_runs_an_event_loop) {
  App();
  const struct {
    const char* way;
    bool runsEventLoop;
  } ways[] = {{"a plain making", false}, {"a making that runs an event loop", true}};
  const QString huge(70 * 1024 * 1024, 'h');
  for (const auto& way : ways) {
    SCOPED_TRACE(way.way);
    int released = 0;
    CSingleUseClassServer server(
        kClass,
        [&] {
          if (!way.runsEventLoop) return;
          QEventLoop notice;
          QTimer::singleShot(200, &notice, &QEventLoop::quit);
          notice.exec();
        },
        [&] { ++released; });
    ASSERT_TRUE(server.RegisterClassObject());
    Client client("client-i");
    const QString owner = client.bus.interface()->serviceOwner(kQName);
    const auto start = std::chrono::steady_clock::now();
    const QDBusMessage made = client.Call(kQName, "CreateThing", {huge});
    ASSERT_EQ(made.type(), QDBusMessage::ReplyMessage) << made.errorMessage().toStdString();
    EXPECT_TRUE(server.HasObject()) << "let go before its client released it";
    const QDBusMessage release = client.Call(owner, "Release");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
    EXPECT_EQ(release.type(), QDBusMessage::ReplyMessage) << release.errorName().toStdString();
    EXPECT_EQ(released, 1);
    EXPECT_FALSE(server.HasObject());
  }
}

// Making the object may show a modal box whose event loop delivers calls and departures (the
// tool's first-use notice): a release asked for meanwhile waits until the object is made, and a
// Release call is answered then.
TEST(SingleUseClass, a_release_asked_for_while_the_object_is_made_waits_until_it_is_made) {
  App();
  const struct {
    const char* way;
    bool leaves;  // else the client calls Release
  } ways[] = {{"the client leaves the bus", true}, {"the client calls Release", false}};
  for (const auto& way : ways) {
    SCOPED_TRACE(way.way);
    bool making = false;
    int released = 0, releasedWhileMaking = 0;
    std::unique_ptr<Client> creator = std::make_unique<Client>("client-g");
    Client stranger("client-h");
    const QString creatorName = creator->bus.baseService();
    QDBusPendingCall release = QDBusPendingCall::fromCompletedCall(QDBusMessage());
    bool releaseAnsweredWhileMaking = true;
    std::function<void()> whileMaking = [&] {
      if (way.leaves) {
        creator.reset();
        ASSERT_TRUE(RunEventsUntil([&] { return !stranger.bus.interface()->isServiceRegistered(creatorName); }));
      } else {
        release = creator->bus.asyncCall(QDBusMessage::createMethodCall(kQName, "/", kQName, "Release"), 60000);
      }
      // Answered only after the server has handled what came before it from the same sender, or
      // from the bus for a departure: then it has seen the release asked for.
      const QDBusMessage barrier = way.leaves ? stranger.Call(kQName, "Release") : creator->Call(kQName, "CreateThing");
      EXPECT_EQ(barrier.type(), QDBusMessage::ErrorMessage);
      if (!way.leaves) releaseAnsweredWhileMaking = release.isFinished();
    };
    CSingleUseClassServer server(
        kClass,
        [&] {
          making = true;
          whileMaking();
          making = false;
        },
        [&] {
          ++released;
          if (making) ++releasedWhileMaking;
        });
    ASSERT_TRUE(server.RegisterClassObject());
    QDBusPendingCall create =
        creator->bus.asyncCall(QDBusMessage::createMethodCall(kQName, "/", kQName, "CreateThing"), 60000);
    EXPECT_TRUE(RunEventsUntil([&] { return released > 0; }));
    EXPECT_EQ(released, 1);
    EXPECT_EQ(releasedWhileMaking, 0);
    EXPECT_FALSE(server.HasObject());
    if (!way.leaves) {
      EXPECT_FALSE(releaseAnsweredWhileMaking);
      EXPECT_TRUE(RunEventsUntil([&] { return create.isFinished() && release.isFinished(); }));
      EXPECT_FALSE(create.isError()) << create.error().message().toStdString();
      EXPECT_FALSE(release.isError()) << release.error().message().toStdString();
    }
  }
}

}  // namespace
}  // namespace talvern::platform
