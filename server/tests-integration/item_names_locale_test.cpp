// TAKyrelOPC as a child process under an engineer's Turkish language settings, polling the
// simulator over loopback: item names asked for on the bus in another case find their items, as
// they do in every locale. Under Turkish case rules the C library's tolower leaves 'I' as it is, so
// a name folded through it made "READING" another name than "Reading".
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QStringList>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "kits/opcclient/TaOPCClient.h"
#include "platform/com/variant.h"
#include "server/app/tests/server_harness.h"
#include "server/tests-integration/data_change_log.h"
#include "testing/user_locale.h"
#include "tools/simulator/simulator.h"

namespace talvern::server::testing {
namespace {

constexpr int kWaitMs = 60000;

// Instrument 1 holds the reading of "K100_1"; instruments 2 and 3 the items of "Kiln2", its limit
// an on-call item.
std::string ConfigText(int port) {
  return DeviceServerConfig(port, 200, 1000, "XNS-2",
                            DeviceKey("K100_1") + "\"_tagReading\"=\"*01X01\\\\r~10~0~0~R~\"\n\n" +
                                DeviceKey("Kiln2") +
                                "\"_tagInlet\"=\"*02X01\\\\r~10~0~0~R~\"\n"
                                "\"_tagLimit\"=\"*03X01\\\\r~10~0~1~R~\"\n");
}

// The branches (0) or leaves (1) of a Browse reply, joined by blanks.
std::string Names(const QDBusMessage& browsed, int which) {
  return browsed.arguments().value(which).toStringList().join(' ').toStdString();
}

class ServerUnderTurkishRules : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(turkish.Active());
    ASSERT_TRUE(talvern::testing::LeavesCapitalIAsItIs()) << "the locale does not have Turkish case rules";
    ASSERT_TRUE(bus.Ok());
    Changes().Clear();
    ASSERT_TRUE(sim.AddInstrument(1, 0));
    ASSERT_TRUE(sim.AddInstrument(2, 0));
    ASSERT_TRUE(sim.AddInstrument(3, 0));
    // As the instruments send them: the simulator's own number formatting would follow this locale.
    ASSERT_TRUE(sim.SetData(1, "X01", "21.500"));
    ASSERT_TRUE(sim.SetData(2, "X01", "-3.250"));
    ASSERT_TRUE(sim.SetData(3, "X01", "7.250"));
    std::string error;
    ASSERT_TRUE(sim.Start(sim::SimulatorOptions{}, &error)) << error;
    ASSERT_NO_FATAL_FAILURE(StartSubscribedServer(ConfigText(sim.Port()), server, client, group, kWaitMs));
  }
  void TearDown() override {
    if (client > 0) DisconnectOPC(client);
  }

  // Adds the item by that name through the client kit, then reads it by that name until it shows
  // a polled reading with good quality.
  ::testing::AssertionResult ReadsAs(const char* name, double expected) {
    const int32_t item = AddOPCItem(client, group, name);
    if (item <= 0) return ::testing::AssertionFailure() << name << ": the server knows no such item";
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    double value = 0;
    int32_t quality = 0;
    while (std::chrono::steady_clock::now() < end) {
      TaVariant read, number;
      TaFileTime time{};
      if (ReadOPCItem(client, group, item, &read, &time, &quality) == 0 && quality == 192 &&
          platform::VariantChangeType(&number, &read, 0, platform::VT_R8) == platform::S_OK) {
        value = number.dblVal;
        if (value == expected) return ::testing::AssertionSuccess();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return ::testing::AssertionFailure() << name << ": last read " << value << " with quality " << quality;
  }

  QDBusMessage Browse(const char* branch) {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    QDBusConnection::disconnectFromBus("browser");  // one left by an earlier test is on an ended bus
    QDBusConnection bus = QDBusConnection::connectToBus(QString::fromLatin1(address ? address : ""), "browser");
    QDBusMessage m = QDBusMessage::createMethodCall("TalvernOPC.Kyrel", "/OPC", "org.talvern.OPC.Server1", "Browse");
    m << QString(branch);
    const QDBusMessage reply = bus.call(m, QDBus::Block, kWaitMs);
    EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << branch << ": " << reply.errorMessage().toStdString();
    return reply;
  }

  talvern::testing::UserLocale turkish{talvern::testing::kTurkishLocale};  // first: all below starts under it
  PrivateBus bus;
  sim::Simulator sim;
  std::unique_ptr<ServerProcess> server;
  int32_t client = -1;
  int32_t group = -1;
};

TEST_F(ServerUnderTurkishRules, reads_items_asked_for_in_any_case) {
  EXPECT_TRUE(ReadsAs("127_0_0_1.K100_1.READING", 21.5));
  EXPECT_TRUE(ReadsAs("127_0_0_1.k100_1.reading", 21.5));
  EXPECT_TRUE(ReadsAs("127_0_0_1.KILN2.INLET", -3.25));
  EXPECT_TRUE(ReadsAs("127_0_0_1.kiln2.inlet", -3.25));
  // The data changes of an item added in capitals follow too.
  const int32_t item = AddOPCItem(client, group, "127_0_0_1.K100_1.READING");
  ASSERT_GT(item, 0);
  EXPECT_TRUE(Changes().WaitFor(item, [](const Change& c) { return c.quality == 192 && c.value == 21.5; }, kWaitMs))
      << Changes().Describe(item);
}

TEST_F(ServerUnderTurkishRules, browses_branches_named_in_any_case) {
  EXPECT_EQ(Names(Browse(""), 0), "127_0_0_1");
  EXPECT_EQ(Names(Browse("127_0_0_1"), 0), "K100_1 Kiln2");
  for (const char* branch : {"127_0_0_1.KILN2", "127_0_0_1.kiln2", "127_0_0_1.Kiln2"}) {
    const QDBusMessage reply = Browse(branch);
    EXPECT_EQ(Names(reply, 0), "") << branch;
    // The on-call limit stays hidden until a client asks for it.
    EXPECT_EQ(Names(reply, 1), "Inlet") << branch;
  }
}

// The server makes an on-call item known when a client asks for it; the kit then looks the name
// up again, in whatever case the client wrote it.
TEST_F(ServerUnderTurkishRules, an_on_call_item_asked_for_in_capitals_is_read) {
  EXPECT_TRUE(ReadsAs("127_0_0_1.KILN2.LIMIT", 7.25));
}

}  // namespace
}  // namespace talvern::server::testing
