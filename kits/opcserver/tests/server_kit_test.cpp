// The server kit in this process: serving while its host holds the client calls, and checking its
// callers with security on. (Before the start: server_kit_before_start_test.cpp, in a process of
// its own.)
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QStringList>
#include <string>

#include "kits/opcserver/TaOPCSvr.h"
#include "testing/bus_calls_in_flight.h"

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
  HoldClientCalls(FALSE);
}

// With security on, the kit asks the bus for a caller's account without waiting for it: while large
// calls wait at the kit, a new caller is refused or served, as its account says, at once. (Waiting,
// the kit would get the answer only after the bus library's 25 s time-out: its connection is not
// read while it holds the large calls.)
TEST(ServerKit, with_security_on_new_callers_are_checked_promptly_while_large_calls_are_in_flight) {
  const CLSID cls{0x5A6B7C8E, 0x1234, 0x4321, {0x8A, 0x9B, 0x10, 0x21, 0x32, 0x43, 0x54, 0x67}};
  const std::string progId = "TalvernTest.Secure" + std::to_string(getpid());
  ASSERT_TRUE(UpdateRegistry(cls, progId.c_str(), "Secure calls", "/bin/false"));
  ASSERT_TRUE(InitTaOPCSvr(cls, 50));
  EnableNTSecurity(TRUE, 0);
  DefineNTUser("Operators", "someone.else", 131071);
  const QString name = QString::fromStdString(progId);
  auto call = [&](const char* method, const QList<QVariant>& arguments = {}) {
    QDBusMessage m = QDBusMessage::createMethodCall(name, "/OPC", "org.talvern.OPC.Server1", method);
    m.setArguments(arguments);
    return m;
  };
  constexpr auto kBound = std::chrono::seconds(15);  // far below the 25 s, far above the few calls ahead
  // Refused at once whoever sends them, for the account or for the arguments.
  const QByteArray large(40 * 1024 * 1024, 'w');
  {
    talvern::testing::BusCallsInFlight calls(3, [&] { return call("GetStatus", {large}); });
    // Each of them waits for its caller's account too.
    ASSERT_TRUE(calls.Flowing(kBound)) << "the large calls not answered in time";

    QDBusConnection refused = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "secure-refused");
    QDBusPendingCall status = refused.asyncCall(call("GetStatus"), 60000);
    EXPECT_TRUE(calls.PumpUntil([&] { return status.isFinished(); }, kBound)) << "not refused in time";
    status.waitForFinished();
    EXPECT_EQ(status.error().name().toStdString(), "org.freedesktop.DBus.Error.AccessDenied");

    DefineNTUser("Operators", getpwuid(getuid())->pw_name, 131071);
    QDBusConnection served = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "secure-served");
    QDBusPendingCall group = served.asyncCall(call("AddGroup", {"g", 500u, 0.0}), 60000);
    EXPECT_TRUE(calls.PumpUntil([&] { return group.isFinished(); }, kBound)) << "not served in time";
    group.waitForFinished();
    ASSERT_FALSE(group.isError()) << group.error().message().toStdString();
    EXPECT_GT(group.reply().arguments().value(0).toUInt(), 0u);
  }
  QDBusConnection::disconnectFromBus("secure-refused");
  QDBusConnection::disconnectFromBus("secure-served");
  EnableNTSecurity(FALSE, 0);
  UninitTaOPCSvr();
}

}  // namespace
}  // namespace talvern::opc
