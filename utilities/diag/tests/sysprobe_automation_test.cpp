/*
 * Tests Sysprobe's automation side over D-Bus. The first test covers which start arguments count
 * as an automation start. The second covers what registration writes to the registry and the D-Bus
 * service file. The remaining tests check that an object held by a client keeps the dialog from
 * finishing, that a client leaving the bus releases it, and that the program started for
 * automation serves one object and then drops its name. Bus tests run on a PrivateBus, so the
 * class's well-known name belongs to that test alone.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QProcess>
#include <QPushButton>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "platform/registry/registry.h"
#include "testing/private_bus.h"
#include "testing/qt_events.h"
#include "testing/test_environment.h"
#include "utilities/diag/sysprobe_automation.h"
#include "utilities/diag/sysprobe_dialogs.h"
#include "testing/qt_app.h"

namespace talvern::diag {
namespace {

using talvern::testing::RunEventsUntil;

// A client of the class on a connection of its own, as another program would be.
struct Client {
  // A named connection of its own lets the bus see this client as a separate program.
  // Disconnecting it in the destructor frees the name and tells the bus the client left.
  explicit Client(const char* name) : name(name), bus(QDBusConnection::connectToBus(QDBusConnection::SessionBus, name)) {}
  ~Client() { QDBusConnection::disconnectFromBus(name); }
  QDBusMessage Call(const QString& service, const QString& member) {
    // BlockWithGui keeps events flowing while waiting, so a server in this same process can answer
    // the call.
    return bus.call(QDBusMessage::createMethodCall(service, "/", kApplicationProgId, member), QDBus::BlockWithGui, 60000);
  }
  QString name;
  QDBusConnection bus;
};

TEST(SysprobeAutomation, the_start_switches) {
  const struct {
    QStringList arguments;
    bool automation;
  } cases[] = {
      {{"Sysprobe", "/Automation"}, true}, {{"Sysprobe", "-embedding"}, true}, {{"Sysprobe", "/AUTOMATION"}, true},
      {{"Sysprobe"}, false},               {{"Sysprobe", "Automation"}, false}, {{"Sysprobe", "/Automated"}, false},
      {{"/Automation"}, false},  // the program's own path is no switch
  };
  // Only arguments after the program path count. "/Automation" matches in any letter case, while
  // an unslashed or different word does not.
  for (const auto& c : cases) EXPECT_EQ(StartedForAutomation(c.arguments), c.automation) << c.arguments.join(' ').toStdString();
}

TEST(SysprobeAutomation, registration_names_the_automation_start) {
  ASSERT_TRUE(RegisterApplicationClass("/opt/talvern/bin/Sysprobe"));
  platform::ScopedKey key;
  const std::string server = "CLSID\\" + platform::FormatGuid(ApplicationClass().clsid) + "\\LocalServer32";
  ASSERT_EQ(platform::RegOpenKeyEx(platform::HKEY_CLASSES_ROOT, server, platform::KEY_READ, key.out()),
            platform::ERROR_SUCCESS);
  char data[256] = {};
  // One byte is held back so the string read stays zero-terminated.
  platform::DWORD size = sizeof data - 1;
  ASSERT_EQ(platform::RegQueryValueEx(key.get(), "", nullptr, reinterpret_cast<platform::BYTE*>(data), &size),
            platform::ERROR_SUCCESS);
  EXPECT_STREQ(data, "/opt/talvern/bin/Sysprobe /Automation");
  std::ifstream file(platform::ClassServiceFile(kApplicationProgId));
  std::stringstream text;
  text << file.rdbuf();
  // The registry and the service file must carry the same command line, with the automation
  // switch.
  EXPECT_EQ(text.str(), "[D-BUS Service]\nName=Sysprobe.Application\nExec=/opt/talvern/bin/Sysprobe /Automation\n");
}

TEST(SysprobeAutomation, a_held_object_makes_ok_cancel_and_close_hide_and_its_release_ends_the_dialog) {
  ::talvern::testing::PrivateBus bus;  // the class's name is the test's alone
  ASSERT_TRUE(bus.Ok());
  talvern::testing::QtApp();
  const std::pair<const char*, std::function<void(CSysprobeDlg&)>> closes[] = {
      {"OK", [](CSysprobeDlg& d) { d.findChild<QPushButton*>("1")->click(); }},
      {"Cancel", [](CSysprobeDlg& d) { d.reject(); }},  // the hidden button's action, as Escape gives it
      {"close", [](CSysprobeDlg& d) { d.close(); }},
  };
  for (const auto& [what, close] : closes) {
    SCOPED_TRACE(what);
    CSysprobeDlg dialog;
    bool finished = false;
    QObject::connect(&dialog, &QDialog::finished, [&] { finished = true; });
    auto server = ServeApplicationClass(dialog);
    ASSERT_NE(server, nullptr);
    dialog.show();
    Client client("sysprobe-client");
    const QDBusMessage reply = client.Call(kApplicationProgId, "CreateObject");
    ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    EXPECT_EQ(reply.arguments().value(0).value<QDBusObjectPath>().path(), kApplicationObjectPath);
    EXPECT_TRUE(dialog.AutoProxyHeld());
    // The reply's sender is the serving connection's unique name, and Release goes there rather
    // than to the well-known name.
    const QString owner = reply.service();

    // While the object is held, each way of closing must only hide the dialog, never finish it.
    close(dialog);
    // This lets the hide take effect before it is checked.
    QCoreApplication::processEvents();
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_FALSE(finished);

    // Releasing the last hold finishes the dialog that was already closed.
    EXPECT_EQ(client.Call(owner, "Release").type(), QDBusMessage::ReplyMessage);
    EXPECT_TRUE(finished);
    EXPECT_FALSE(dialog.AutoProxyHeld());
  }
}

TEST(SysprobeAutomation, a_client_leaving_the_bus_lets_the_dialog_end_as_usual) {
  ::talvern::testing::PrivateBus bus;  // the class's name is the test's alone
  ASSERT_TRUE(bus.Ok());
  talvern::testing::QtApp();
  CSysprobeDlg dialog;
  bool finished = false;
  QObject::connect(&dialog, &QDialog::finished, [&] { finished = true; });
  auto server = ServeApplicationClass(dialog);
  ASSERT_NE(server, nullptr);
  dialog.show();
  {
    Client client("sysprobe-leaving");
    ASSERT_EQ(client.Call(kApplicationProgId, "CreateObject").type(), QDBusMessage::ReplyMessage);
  }
  // The client's connection closed when its block ended. The server must notice that on the bus
  // and drop the hold.
  ASSERT_TRUE(RunEventsUntil([&] { return !dialog.AutoProxyHeld(); }));
  EXPECT_TRUE(dialog.isVisible()) << "an open dialog stays open";
  EXPECT_FALSE(finished);
  // With no hold left, OK finishes the dialog the usual way.
  dialog.findChild<QPushButton*>("1")->click();
  EXPECT_TRUE(finished);
}

TEST(SysprobeAutomation, the_program_started_for_automation_serves_one_object) {
  ::talvern::testing::PrivateBus privateBus;  // the class's name is the test's alone
  ASSERT_TRUE(privateBus.Ok());
  talvern::testing::QtApp();
  // Not the process's shared session connection: it would stay on the bus of the first test that used it.
  Client client("sysprobe-automation-start");
  QDBusConnection& bus = client.bus;
  ASSERT_TRUE(bus.isConnected());
  QProcess program;
  program.setProcessChannelMode(QProcess::ForwardedChannels);
  program.start(QString::fromStdString(::talvern::testing::ProgramPath("Sysprobe")), {"/Automation"});
  ASSERT_TRUE(program.waitForStarted(30000));
  // The program may take a while to claim its name, so events run until the bus reports it.
  ASSERT_TRUE(RunEventsUntil([&] { return bus.interface()->isServiceRegistered(kApplicationProgId).value(); }));
  // A plain Block is enough here, because the server is another process.
  const QDBusMessage reply = bus.call(
      QDBusMessage::createMethodCall(kApplicationProgId, "/", kApplicationProgId, "CreateObject"), QDBus::Block, 60000);
  EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
  // Single use: the next client's object needs a process of its own.
  EXPECT_TRUE(RunEventsUntil([&] { return !bus.interface()->isServiceRegistered(kApplicationProgId).value(); }));
  // The program is killed in case it is still running once the test is done.
  program.kill();
  program.waitForFinished(30000);
}

}  // namespace
}  // namespace talvern::diag
