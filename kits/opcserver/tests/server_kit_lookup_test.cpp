// The server kit with security on, on a bus of this process's own whose policy the test changes:
// a caller whose account the bus does not tell, while the caller is still there, is told that the
// bus did not answer, not that it is refused, and nothing of it is remembered.
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <fstream>
#include <string>

#include "kits/opcserver/TaOPCSvr.h"
#include "testing/private_bus.h"
#include "testing/test_environment.h"

namespace talvern::opc {
namespace {

// The standard session bus, the account question refused to everyone while `refused`.
void WriteBusConfig(const std::string& path, bool refused) {
  std::ofstream(path) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                         " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                         "<busconfig>\n"
                         "  <include>/usr/share/dbus-1/session.conf</include>\n"
                      << (refused ? "  <policy context=\"default\">\n"
                                    "    <deny send_destination=\"org.freedesktop.DBus\" "
                                    "send_interface=\"org.freedesktop.DBus\" send_member=\"GetConnectionUnixUser\"/>\n"
                                    "  </policy>\n"
                                  : "")
                      << "</busconfig>\n";
}

TEST(ServerKit, a_caller_whose_account_the_bus_does_not_tell_is_told_so_and_asked_again_on_its_next_call) {
  const std::string config = talvern::testing::TestDir() + "/bus.conf";
  WriteBusConfig(config, true);
  talvern::testing::PrivateBus bus(config);
  ASSERT_TRUE(bus.Ok());
  const CLSID cls{0x5A6B7C8E, 0x1234, 0x4321, {0x8A, 0x9B, 0x10, 0x21, 0x32, 0x43, 0x54, 0x68}};
  const std::string progId = "TalvernTest.Lookup" + std::to_string(getpid());
  ASSERT_TRUE(UpdateRegistry(cls, progId.c_str(), "Account lookup", "/bin/false"));
  ASSERT_TRUE(InitTaOPCSvr(cls, 50));
  EnableNTSecurity(TRUE, 0);
  DefineNTUser("Operators", getpwuid(getuid())->pw_name, 131071);
  QDBusConnection client = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "lookup-client");
  const QDBusMessage status = QDBusMessage::createMethodCall(QString::fromStdString(progId), "/OPC",
                                                            "org.talvern.OPC.Server1", "GetStatus");

  const QDBusMessage failed = client.call(status, QDBus::Block, 60000);
  EXPECT_EQ(failed.errorName().toStdString(), "org.talvern.OPC.Error");
  EXPECT_EQ(failed.errorMessage().toStdString(), "0x80004005 the bus did not tell whose call this is");

  WriteBusConfig(config, false);
  const QDBusMessage reload = client.call(QDBusMessage::createMethodCall(
      "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReloadConfig"));
  ASSERT_EQ(reload.type(), QDBusMessage::ReplyMessage) << reload.errorMessage().toStdString();
  const QDBusMessage served = client.call(status, QDBus::Block, 60000);
  EXPECT_EQ(served.type(), QDBusMessage::ReplyMessage) << served.errorMessage().toStdString();

  QDBusConnection::disconnectFromBus("lookup-client");
  EnableNTSecurity(FALSE, 0);
  UninitTaOPCSvr();
}

}  // namespace
}  // namespace talvern::opc
