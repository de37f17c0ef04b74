// The server kit in this process, serving while its host holds the client calls. (Before the
// start: server_kit_before_start_test.cpp, in a process of its own.)
#include <gtest/gtest.h>
#include <unistd.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QStringList>
#include <string>

#include "kits/opcserver/TaOPCSvr.h"

namespace talvern::opc {
namespace {

using namespace talvern::platform;

// A host that owns its bus name before its tags are there holds the client calls: they wait, then
// see what the host made meanwhile; calls still held when the kit stops are told so.
TEST(ServerKit, held_calls_wait_for_the_host_and_are_refused_when_the_kit_stops) {
  const CLSID cls{0x5A6B7C8E, 0x1234, 0x4321, {0x8A, 0x9B, 0x10, 0x21, 0x32, 0x43, 0x54, 0x66}};
  const std::string progId = "TalvernTest.Held" + std::to_string(getpid());
  ASSERT_TRUE(UpdateRegistry(cls, progId.c_str(), "Held calls", "/bin/false"));
  HoldClientCalls(TRUE);
  ASSERT_TRUE(InitTaOPCSvr(cls, 50));
  QDBusConnection client = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "held-client");
  const QString name = QString::fromStdString(progId);
  auto call = [&](const char* method) {
    return client.asyncCall(QDBusMessage::createMethodCall(name, "/OPC", "org.talvern.OPC.Server1", method), 60000);
  };
  // The kit's connection has taken the calls before it answers the next one.
  auto taken = [&] {
    const QString owner = client.interface()->serviceOwner(name).value();
    const QDBusMessage ping = client.call(QDBusMessage::createMethodCall(owner, "/", "org.freedesktop.DBus.Peer", "Ping"));
    ASSERT_EQ(ping.type(), QDBusMessage::ReplyMessage) << ping.errorMessage().toStdString();
  };

  QDBusPendingCall items = call("ListItems");
  QDBusPendingCall status = call("GetStatus");
  taken();
  CreateTag("Made.While.Held", MakeDouble(1.0), OPC_QUALITY_GOOD, FALSE);
  SetVendorInfo("Held vendor");
  EXPECT_FALSE(items.isFinished());
  HoldClientCalls(FALSE);
  items.waitForFinished();
  EXPECT_TRUE(items.reply().arguments().value(0).toStringList().contains("Made.While.Held"));
  status.waitForFinished();
  EXPECT_EQ(status.reply().arguments().value(0).toString().toStdString(), "Held vendor");

  HoldClientCalls(TRUE);
  QDBusPendingCall late = call("GetStatus");
  taken();
  UninitTaOPCSvr();
  late.waitForFinished();
  ASSERT_TRUE(late.isError());
  EXPECT_EQ(late.error().name().toStdString(), "org.talvern.OPC.Error");
  EXPECT_EQ(late.error().message().toStdString(), "0x80004005 the server is ending");
  QDBusConnection::disconnectFromBus("held-client");
}

}  // namespace
}  // namespace talvern::opc
