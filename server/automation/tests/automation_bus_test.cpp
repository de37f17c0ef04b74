// The server program with its automation object on a bus of the test's own: a client builds a
// device and an item at run time against the instrument simulator and reads the item through the
// OPC interface, reads and writes settings, removes an item while its device polls, ends the server
// with Quit, and has the server started by the bus after RegServer.
#include <unistd.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QStringList>
#include <QThread>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kits/opcserver/bus/opc_bus.h"
#include "platform/registry/registry.h"
#include "server/app/tests/server_harness.h"
#include "server/automation/automation_bus.h"
#include "server/core/opc_kit.h"
#include "server/config/config_reader.h"
#include "server/config/config_tree.h"
#include "server/core/opc_server_core.h"
#include "testing/bus_calls_in_flight.h"
#include "testing/own_loopback_network.h"
#include "testing/test_environment.h"
#include "tools/regtool/reg_file.h"
#include "tools/simulator/simulator.h"

namespace talvern::server::testing {
namespace {

using opcbus::BusValue;
using opcbus::ItemState;

constexpr int kWaitMs = 60000;
constexpr char kName[] = "TAKyrelOPC.TAConfigOPCX";
constexpr char kFactory[] = "/TAConfigOPCX";
constexpr char kFactoryInterface[] = "org.talvern.TAConfigOPCX.Factory1";
constexpr char kInterface[] = "org.talvern.TAConfigOPCX.ITAConfigOPCX";
constexpr char kError[] = "org.talvern.TAConfigOPCX.Error";

void EnsureApplication() {
  static int argc = 1;
  static char name[] = "automation_bus_test";
  static char* argv[] = {name, nullptr};
  if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
  opcbus::RegisterBusTypes();
}

bool Eventually(const std::function<bool()>& condition) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// The server's tree, made afresh: the tests of this program share one store, and a setting or a
// device that an earlier test left would change what the next test's server does.
std::string ServerKey(const std::string& extra = "") {
  return "REGEDIT4\n\n[-HKEY_LOCAL_MACHINE\\Software\\Talvern Electronics\\KyrelOPC]\n\n"
         "[HKEY_LOCAL_MACHINE\\Software\\Talvern Electronics\\KyrelOPC\\Server]\n"
         "\"Logging\"=dword:00000001\n\"StayActive\"=dword:00000001\n" + extra +
         "\n[HKEY_LOCAL_MACHINE\\Software\\Talvern Electronics\\KyrelOPC\\CommDevices]\n\"Version\"=\"2.1.0\"\n";
}

// One client connection: its own automation object and the OPC interface.
class Client {
 public:
  Client() : connection_(Connect()) {}
  ~Client() { QDBusConnection::disconnectFromBus(connection_.name()); }

  bool Connected() const { return connection_.isConnected(); }
  bool NameOwned(const QString& name) { return connection_.interface()->isServiceRegistered(name).value(); }
  QString UniqueName() const { return connection_.baseService(); }
  // Once answered, the owner's bus thread has taken every call this client sent it before.
  void PingOwnerOf(const char* name) {
    const QString owner = connection_.interface()->serviceOwner(name).value();
    connection_.call(QDBusMessage::createMethodCall(owner, "/", "org.freedesktop.DBus.Peer", "Ping"), QDBus::Block,
                     kWaitMs);
  }

  QDBusMessage CreateObject() {
    auto m = QDBusMessage::createMethodCall(kName, kFactory, kFactoryInterface, "CreateObject");
    QDBusMessage reply = connection_.call(m, QDBus::Block, kWaitMs);
    if (reply.type() == QDBusMessage::ReplyMessage)
      path_ = qvariant_cast<QDBusObjectPath>(reply.arguments().value(0)).path();
    return reply;
  }
  void UseObjectOf(const Client& other) { path_ = other.path_; }
  const QString& ObjectPath() const { return path_; }
  QDBusMessage CallAt(const QString& path, const char* interface, const char* method) {
    return connection_.call(QDBusMessage::createMethodCall(kName, path, interface, method), QDBus::Block, kWaitMs);
  }

  QDBusMessage Call(const char* method, const QList<QVariant>& args = {}) {
    return connection_.call(Message(method, args), QDBus::Block, kWaitMs);
  }
  // Not waited for: the test pumps other callers meanwhile.
  QDBusPendingCall CallAsync(const char* method, const QList<QVariant>& args = {}) {
    return connection_.asyncCall(Message(method, args), kWaitMs);
  }
  QDBusPendingCall CreateObjectAsync() {
    return connection_.asyncCall(QDBusMessage::createMethodCall(kName, kFactory, kFactoryInterface, "CreateObject"),
                                 kWaitMs);
  }
  void UsePath(const QString& path) { path_ = path; }
  // A call on this client's object, as another connection would send it.
  QDBusMessage Message(const char* method, const QList<QVariant>& args = {}) const {
    auto m = QDBusMessage::createMethodCall(kName, path_, kInterface, method);
    m.setArguments(args);
    return m;
  }
  // A call that must succeed; its first result.
  QVariant Ok(const char* method, const QList<QVariant>& args = {}) {
    const QDBusMessage reply = Call(method, args);
    EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << method << ": " << reply.errorMessage().toStdString();
    return reply.arguments().value(0);
  }

  ItemState Read(const std::string& item) {
    auto m = QDBusMessage::createMethodCall("TalvernOPC.Kyrel", "/OPC", "org.talvern.OPC.Server1", "Read");
    m << QStringList{QString::fromStdString(item)};
    const QDBusMessage reply = connection_.call(m, QDBus::Block, kWaitMs);
    const auto states = qdbus_cast<QList<ItemState>>(reply.arguments().value(0));
    return states.isEmpty() ? ItemState{} : states.front();
  }
  bool OpcConnect() {
    auto m = QDBusMessage::createMethodCall("TalvernOPC.Kyrel", "/OPC", "org.talvern.OPC.Server1", "Connect");
    return connection_.call(m, QDBus::Block, kWaitMs).type() == QDBusMessage::ReplyMessage;
  }

 private:
  static QDBusConnection Connect() {
    EnsureApplication();
    static int serial = 0;
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    return QDBusConnection::connectToBus(QString::fromLatin1(address ? address : ""),
                                         QStringLiteral("test-client-%1").arg(++serial));
  }

  QDBusConnection connection_;
  QString path_;
};

QVariant Number(double d) { return QVariant::fromValue(BusValue{5, QDBusVariant(d)}); }
double NumberOf(const ItemState& s) { return s.value.value.variant().toDouble(); }

class AutomationOnBus : public ::testing::Test {
 protected:
  void StartServer(const std::string& config) {
    ASSERT_TRUE(bus.Ok());
    std::string error;
    ASSERT_TRUE(regfile::ImportRegText(config, error)) << error;
    server = std::make_unique<ServerProcess>();
    ASSERT_TRUE(server->Started());
    ASSERT_TRUE(client.Connected());
    // The name is owned only once the configuration is loaded and the threads run.
    ASSERT_TRUE(Eventually([&] { return client.NameOwned(kName); })) << ReadLogFile();
    ASSERT_EQ(client.CreateObject().type(), QDBusMessage::ReplyMessage);
  }
  // Adds the item K1.Reading ("*01X01") of the object's communication device, `item` by its full
  // name, and waits until it is polled and read. It has no driver: its request goes out and it
  // publishes the value it was given.
  void AddPolledItem(const std::string& item) {
    client.Ok("put_DeviceName", {"K1"});
    client.Ok("put_ItemName", {"Reading"});
    client.Ok("put_Request", {"*01X01\r"});
    client.Ok("put_Value", {Number(42.5)});
    client.Ok("TagOperation", {1});
    ASSERT_TRUE(Eventually([&] {
      const ItemState s = client.Read(item);
      return s.error == 0 && s.quality == 192 && NumberOf(s) == 42.5;
    })) << ReadLogFile();
    EXPECT_TRUE(Eventually([&] { return CountRequests("*01X01") > 0; })) << ReadLogFile();
  }
  size_t CountRequests(const std::string& text, std::chrono::steady_clock::time_point after = {}) const {
    size_t n = 0;
    for (const sim::RecordedRequest& r : sim.Record()) n += r.text == text && r.time > after;
    return n;
  }

  PrivateBus bus;
  sim::Simulator sim;
  std::unique_ptr<ServerProcess> server;
  Client client;
};

// The configuration of a device at the simulator's port with a reading item for each of the
// measurement devices given (name and request); an item keeps its polling thread running.
std::string DeviceAtTheSimulator(const sim::Simulator& sim,
                                 const std::vector<std::pair<std::string, std::string>>& readings) {
  char port[16];
  std::snprintf(port, sizeof port, "%08x", sim.Port());
  const std::string root = "[HKEY_LOCAL_MACHINE\\Software\\Talvern Electronics\\KyrelOPC\\CommDevices\\127_0_0_1";
  std::string text = root + "]\n\"Serial\"=\"9600,o,7,1 RS232 fixed\"\n\"Locator\"=\"127.0.0.1\"\n" +
                     "\"Device\"=\"XNS-2\"\n\"PortNumber\"=dword:" + port + "\n\"ReadInterval\"=dword:00000064\n";
  for (const auto& [device, request] : readings)
    text += "\n" + root + "\\" + device + "]\n\"_tagReading\"=\"" + request + "\\\\r~10~0~0~R~\"\n";
  return text;
}

// An item built at run time on a loaded device, at a port the test's simulator chose.
TEST_F(AutomationOnBus, an_item_built_at_run_time_is_polled_and_read_through_the_opc_interface) {
  ASSERT_TRUE(sim.AddInstrument(1, 0));
  ASSERT_TRUE(sim.AddInstrument(2, 0));
  std::string error;
  ASSERT_TRUE(sim.Start(sim::SimulatorOptions{}, &error)) << error;
  StartServer(ServerKey() + "\n" + DeviceAtTheSimulator(sim, {{"K2", "*02X01"}}));
  const std::string item = "127_0_0_1.K1.Reading";

  // The loaded device's settings, read and written by name.
  client.Ok("put_CommDeviceName", {0, "127_0_0_1"});
  client.Ok("DeviceOperation", {2});
  EXPECT_EQ(client.Ok("get_Locator").toString().toStdString(), "127.0.0.1");
  EXPECT_EQ(client.Ok("get_ReadInterval").toInt(), 100);
  client.Ok("put_ReadInterval", {150});
  client.Ok("DeviceOperation", {3});
  client.Ok("put_ReadInterval", {1});
  client.Ok("DeviceOperation", {2});
  EXPECT_EQ(client.Ok("get_ReadInterval").toInt(), 150);

  ASSERT_NO_FATAL_FAILURE(AddPolledItem(item));

  client.Ok("put_Request", {""});
  client.Ok("TagOperation", {2});
  EXPECT_EQ(client.Ok("get_Request").toString().toStdString(), "*01X01\r");
  EXPECT_EQ(client.Ok("get_ItemName").toString().toStdString(), "Reading");
  client.Ok("put_Value", {Number(7.25)});
  client.Ok("TagOperation", {3});
  EXPECT_TRUE(Eventually([&] { return NumberOf(client.Read(item)) == 7.25; }));

  // Bad arguments: a clear error, nothing changed.
  QDBusMessage bad = client.Call("TagOperation", {9});
  EXPECT_EQ(bad.errorName().toStdString(), kError);
  EXPECT_TRUE(bad.errorMessage().startsWith("0x80070057")) << bad.errorMessage().toStdString();
  bad = client.Call("put_ItemName", {QString(40, 'x')});
  EXPECT_EQ(bad.errorName().toStdString(), kError);
  EXPECT_EQ(client.Ok("get_ItemName").toString().toStdString(), "Reading");
  EXPECT_EQ(client.Call("put_ItemName", {7}).errorName().toStdString(), "org.freedesktop.DBus.Error.InvalidSignature");

  // Each object is its client's; the OPC clients are counted.
  Client other;
  other.UseObjectOf(client);
  EXPECT_EQ(other.Call("get_ItemName").errorName().toStdString(), "org.freedesktop.DBus.Error.AccessDenied");
  EXPECT_EQ(client.Ok("ClientCount").toInt(), 0);
  ASSERT_TRUE(other.OpcConnect());
  EXPECT_EQ(client.Ok("ClientCount").toInt(), 1);
  EXPECT_EQ(client.Ok("TestText").toString().toStdString(), "test version");
  EXPECT_EQ(client.Ok("DisabledText").toString().toStdString(), "disabled feature");
}

// A device built at run time connects to the default port 1000, which only root may take on the
// machine's loopback: anyone else's test process takes it in a network of its own, made before
// the fixture's bus and threads.
class DefaultPortHere {
 protected:
  DefaultPortHere() {
    if (!talvern::testing::MayListenOn(kDefaultPort)) talvern::testing::EnterOwnLoopbackNetwork(&lacking);
  }
  static constexpr std::uint16_t kDefaultPort = 1000;
  std::string lacking;  // why the port cannot be had; empty when it can
};

class AutomationAtTheDefaultPort : public DefaultPortHere, public AutomationOnBus {};

TEST_F(AutomationAtTheDefaultPort, a_device_and_an_item_built_at_run_time_are_polled_and_read_through_the_opc_interface) {
  if (!lacking.empty()) GTEST_SKIP() << "port " << kDefaultPort << " cannot be had here: " << lacking;
  // The simulator listens there on a loopback address of this test's own.
  ASSERT_TRUE(sim.AddInstrument(1, 0));
  sim::SimulatorOptions options;
  options.port = kDefaultPort;
  std::string host;
  std::string error;
  for (int attempt = 0; attempt < 8 && host.empty(); ++attempt) {
    options.bindAddress = "127.0." + std::to_string(1 + attempt) + "." + std::to_string(2 + getpid() % 250);
    if (sim.Start(options, &error)) host = options.bindAddress;
  }
  if (host.empty()) GTEST_SKIP() << "port " << kDefaultPort << " is taken on every address tried here: " << error;
  StartServer(ServerKey());
  std::string deviceName = host;
  for (char& c : deviceName) c = c == '.' ? '_' : c;
  const std::string item = deviceName + ".K1.Reading";

  client.Ok("put_CommDeviceName", {0, QString::fromStdString(deviceName)});
  client.Ok("DeviceOperation", {1});
  client.Ok("put_Locator", {QString::fromStdString(host)});
  client.Ok("put_ReadInterval", {100});
  client.Ok("DeviceOperation", {3});
  // Read back into a changed object.
  client.Ok("put_Locator", {"elsewhere"});
  client.Ok("put_ReadInterval", {1});
  client.Ok("DeviceOperation", {2});
  EXPECT_EQ(client.Ok("get_Locator").toString().toStdString(), host);
  EXPECT_EQ(client.Ok("get_ReadInterval").toInt(), 100);
  EXPECT_EQ(client.Ok("get_CommDevice").toInt(), 4);

  ASSERT_NO_FATAL_FAILURE(AddPolledItem(item));
}

TEST_F(AutomationOnBus, an_item_removed_while_its_device_polls_is_never_polled_again) {
  ASSERT_TRUE(sim.AddInstrument(1, 0));
  ASSERT_TRUE(sim.AddInstrument(2, 0));
  sim.SetReading(1, 1, 1.5);
  sim.SetReading(2, 1, 2.5);
  std::string error;
  ASSERT_TRUE(sim.Start(sim::SimulatorOptions{}, &error)) << error;
  StartServer(ServerKey() + "\n" + DeviceAtTheSimulator(sim, {{"K1", "*01X01"}, {"K2", "*02X01"}}));
  ASSERT_TRUE(Eventually([&] { return CountRequests("*01X01") > 2 && CountRequests("*02X01") > 2; }));

  client.Ok("put_CommDeviceName", {0, "127_0_0_1"});
  client.Ok("put_DeviceName", {"K1"});
  client.Ok("put_ItemName", {"Reading"});
  client.Ok("TagOperation", {4});
  const auto removed = std::chrono::steady_clock::now();
  EXPECT_EQ(client.Read("127_0_0_1.K1.Reading").error, static_cast<qint32>(platform::OPC_E_UNKNOWNITEMID));
  // The device goes on with its other item, and never again with the removed one.
  ASSERT_TRUE(Eventually([&] { return CountRequests("*02X01", removed) > 3; }));
  EXPECT_EQ(CountRequests("*01X01", removed), 0u);
  EXPECT_EQ(NumberOf(client.Read("127_0_0_1.K2.Reading")), 2.5);
  EXPECT_EQ(client.Call("TagOperation", {4}).errorName().toStdString(), kError);
  EXPECT_TRUE(server->Running());
}

// A locator is a host name or a port path: a longer text is refused, and a call far larger than any
// the interface needs leaves the interface serving every client.
TEST_F(AutomationOnBus, an_overlong_locator_is_refused_and_a_huge_call_does_not_stop_the_interface) {
  StartServer(ServerKey());
  client.Ok("put_Locator", {QString(255, 'h')});
  for (const qsizetype size : {qsizetype{256}, qsizetype{70} * 1024 * 1024}) {
    SCOPED_TRACE(size);
    const QDBusMessage refused = client.Call("put_Locator", {QString(size, 'h')});
    EXPECT_EQ(refused.errorName().toStdString(), kError);
    EXPECT_TRUE(refused.errorMessage().startsWith("0x80070057 Locator:")) << refused.errorMessage().left(100).toStdString();
    EXPECT_EQ(client.Ok("get_Locator").toString().toStdString(), std::string(255, 'h'));
    Client other;
    EXPECT_EQ(other.CreateObject().type(), QDBusMessage::ReplyMessage);
    EXPECT_EQ(other.Ok("TestText").toString().toStdString(), "test version");
  }
}

// While large calls wait at the automation object, a new client is served at once and no other
// client waits for it. The bound is far below the bus library's 25 s reply time-out that a wait on
// the bus from the automation thread ends with (and then "access denied"), far above what the
// server needs: a call is queued behind at most the three large calls in flight, each refused at
// once.
TEST_F(AutomationOnBus, a_new_client_is_served_promptly_while_large_calls_are_in_flight) {
  StartServer(ServerKey());
  constexpr auto kBound = std::chrono::seconds(15);
  // Each caller's first call is small, so the server knows its callers before the large calls
  // come: bytes, cheap to pass on at both ends, to a method that does not take them.
  const QByteArray large(40 * 1024 * 1024, 'w');
  int made = 0;
  talvern::testing::BusCallsInFlight calls(3, [&] {
    QDBusMessage m = QDBusMessage::createMethodCall(kName, kFactory, kFactoryInterface, "CreateObject");
    if (made++ >= 3) m << large;
    return m;
  });
  ASSERT_TRUE(calls.Flowing(kBound)) << "the callers' first calls not answered in time";
  ASSERT_TRUE(calls.PumpUntil([&] { return made >= 9; }, kBound)) << "the large calls not answered in time";

  Client newcomer;
  QDBusPendingCall created = newcomer.CreateObjectAsync();
  QDBusPendingCall other = client.CallAsync("TestText");
  calls.PumpUntil([&] { return created.isFinished() && other.isFinished(); }, kBound);
  EXPECT_TRUE(created.isFinished()) << "CreateObject not answered in time";
  EXPECT_TRUE(other.isFinished()) << "the other client's call not answered in time";
  created.waitForFinished();
  ASSERT_FALSE(created.isError()) << created.error().message().toStdString();
  other.waitForFinished();
  EXPECT_FALSE(other.isError()) << other.error().message().toStdString();

  // The object it made is its own.
  newcomer.UsePath(qvariant_cast<QDBusObjectPath>(created.reply().arguments().value(0)).path());
  QDBusPendingCall text = newcomer.CallAsync("TestText");
  EXPECT_TRUE(calls.PumpUntil([&] { return text.isFinished(); }, kBound)) << "a call on the new object not answered in time";
  text.waitForFinished();
  ASSERT_FALSE(text.isError()) << text.error().message().toStdString();
  EXPECT_EQ(text.reply().arguments().value(0).toString().toStdString(), "test version");
}

// An error names what is unknown: the object, its interface or the method; the bus's standard
// interfaces still answer.
TEST_F(AutomationOnBus, an_error_names_what_is_unknown_about_a_call) {
  StartServer(ServerKey());
  const QString object = client.ObjectPath();
  const struct {
    QString path;
    const char* interface;
    const char* method;
    const char* error;  // empty: answered
  } cases[] = {
      {object, "org.example.Nothing", "TestText", "org.freedesktop.DBus.Error.UnknownInterface"},
      {kFactory, "org.example.Nothing", "CreateObject", "org.freedesktop.DBus.Error.UnknownInterface"},
      {object, kInterface, "Nothing", "org.freedesktop.DBus.Error.UnknownMethod"},
      {QString(kFactory) + "/999", kInterface, "TestText", "org.freedesktop.DBus.Error.UnknownObject"},
      {object, "org.freedesktop.DBus.Introspectable", "Introspect", ""},
      {object, "org.freedesktop.DBus.Peer", "Ping", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.toStdString() + " " + c.interface + "." + c.method);
    const QDBusMessage reply = client.CallAt(c.path, c.interface, c.method);
    EXPECT_EQ(reply.errorName().toStdString(), c.error) << reply.errorMessage().toStdString();
  }
  EXPECT_EQ(client.Ok("TestText").toString().toStdString(), "test version");
}

TEST_F(AutomationOnBus, quit_ends_the_server_only_with_the_guard_of_its_setting) {
  StartServer(ServerKey("\"QuitGuard\"=dword:000004d2\n"));
  client.Ok("Quit", {QVariant::fromValue(1u)});
  client.Ok("Quit", {QVariant::fromValue(0x54414B51u)});  // the default does not count when set
  EXPECT_EQ(client.Ok("ClientCount").toInt(), 0);
  EXPECT_TRUE(server->Running());
  client.Ok("Quit", {QVariant::fromValue(1234u)});
  int status = -1;
  EXPECT_TRUE(server->WaitForExit(kWaitMs, &status));
}

TEST_F(AutomationOnBus, regserver_lets_a_call_start_the_server_and_unregserver_removes_the_entries) {
  ASSERT_TRUE(bus.Ok());
  std::string error;
  ASSERT_TRUE(regfile::ImportRegText(ServerKey(), error)) << error;
  const std::string exe = talvern::testing::ProgramPath("TAKyrelOPC");
  const char* data = std::getenv("XDG_DATA_HOME");
  ASSERT_NE(data, nullptr);
  const auto serviceFile = std::filesystem::path(data) / "dbus-1/services/TAKyrelOPC.TAConfigOPCX.service";

  ServerProcess reg({"/RegServer"});
  ASSERT_EQ(reg.ExitCode(kWaitMs), 0);
  std::ifstream in(serviceFile);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "[D-BUS Service]\nName=TAKyrelOPC.TAConfigOPCX\nExec=" + exe + "\n");
  platform::ScopedKey key;
  EXPECT_EQ(platform::RegOpenKeyEx(platform::HKEY_CLASSES_ROOT, "TAKyrelOPC.TAConfigOPCX\\CLSID", platform::KEY_READ,
                                   key.out()),
            platform::ERROR_SUCCESS);

  // No server runs: the call starts one through the service file, as COM would.
  ASSERT_TRUE(client.Connected());
  ASSERT_FALSE(client.NameOwned(kName));
  ASSERT_EQ(client.CreateObject().type(), QDBusMessage::ReplyMessage);
  EXPECT_EQ(client.Ok("TestText").toString().toStdString(), "test version");
  client.Ok("Quit", {QVariant::fromValue(0x54414B51u)});  // the default guard
  EXPECT_TRUE(Eventually([&] { return !client.NameOwned(kName); }));

  ServerProcess unreg({"-UnregServer"});
  ASSERT_EQ(unreg.ExitCode(kWaitMs), 0);
  EXPECT_FALSE(std::filesystem::exists(serviceFile));
  platform::ScopedKey gone;
  EXPECT_EQ(platform::RegOpenKeyEx(platform::HKEY_CLASSES_ROOT, "TAKyrelOPC.TAConfigOPCX", platform::KEY_READ,
                                   gone.out()),
            platform::ERROR_FILE_NOT_FOUND);
}

// In this process: the automation bus remembers a caller's access only while its connection is open.
TEST(AutomationBusInProcess, forgets_each_caller_when_its_connection_closes) {
  PrivateBus bus;
  ASSERT_TRUE(bus.Ok());
  EnsureApplication();
  COPCServerCore core(TaOpcKit());
  AutomationBus automation(core, 1, {});
  ASSERT_TRUE(automation.Start());
  automation.SetReady();
  Client stays;
  ASSERT_EQ(stays.CreateObject().type(), QDBusMessage::ReplyMessage);
  for (int i = 0; i < 3; ++i) {
    Client passing;
    ASSERT_EQ(passing.CreateObject().type(), QDBusMessage::ReplyMessage);
    EXPECT_EQ(passing.Ok("TestText").toString().toStdString(), "test version");
  }
  EXPECT_TRUE(Eventually([&] { return automation.KnownCallers() == 1; })) << automation.KnownCallers();
  EXPECT_EQ(stays.Ok("TestText").toString().toStdString(), "test version");
}

// A job on the automation thread that holds it until the test lets it go.
class HeldThread {
 public:
  ~HeldThread() { Release(); }
  // Queued behind what the thread has to do so far.
  void Post(QObject* onThread) {
    QMetaObject::invokeMethod(onThread, [this] {
      std::unique_lock lock(mutex_);
      held_ = true;
      changed_.notify_all();
      changed_.wait_for(lock, std::chrono::milliseconds(kWaitMs), [this] { return released_; });
    });
  }
  // Once the thread has come to it.
  bool WaitHeld() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(kWaitMs), [this] { return held_; });
  }
  void Release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;  // guards the fields below
  std::condition_variable changed_;
  bool held_ = false;
  bool released_ = false;
};

// A caller that left after the bus told its user but before the object asked whether it is still
// there: the answer that it has gone comes while the object stops, after its watcher went, and the
// stop ends without a fault. The test orders the automation thread's events by holding it.
TEST(AutomationBusInProcess, a_stop_with_an_answer_that_a_caller_left_still_to_come_ends_cleanly) {
  PrivateBus bus;
  ASSERT_TRUE(bus.Ok());
  EnsureApplication();
  COPCServerCore core(TaOpcKit());
  std::atomic<QThread*> automationThread{nullptr};
  AutomationBus automation(core, 1, [&] { automationThread = QThread::currentThread(); });
  ASSERT_TRUE(automation.Start());
  automation.SetReady();
  Client first;
  ASSERT_EQ(first.CreateObject().type(), QDBusMessage::ReplyMessage);
  first.Ok("Quit", {QVariant::fromValue(1u)});  // tells the test the automation thread
  ASSERT_TRUE(Eventually([&] { return automationThread.load() != nullptr; }));
  auto* onThread = new QObject;
  onThread->moveToThread(automationThread);

  HeldThread held;
  held.Post(onThread);
  ASSERT_TRUE(held.WaitHeld());
  auto leaving = std::make_unique<Client>();
  const QString leaver = leaving->UniqueName();
  QDBusPendingCall create = leaving->CreateObjectAsync();
  leaving->PingOwnerOf(kName);
  // Its call is taken (its user asked of the bus), then the thread is held again before the
  // bus's answer is taken.
  HeldThread again;
  again.Post(onThread);
  held.Release();
  ASSERT_TRUE(again.WaitHeld());
  std::this_thread::sleep_for(std::chrono::seconds(1));  // the bus has told the caller's user
  leaving.reset();
  ASSERT_TRUE(Eventually([&] { return !first.NameOwned(leaver); }));

  // The answer is taken (the caller is watched and asked about), then the stop's Close, then the
  // events that came meanwhile, the answer that the caller has gone among them.
  std::thread stopping([&] { automation.Stop(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the stop's Close is queued
  QMetaObject::invokeMethod(onThread, [onThread] {
    QCoreApplication::sendPostedEvents();
    onThread->deleteLater();
  });
  again.Release();
  stopping.join();
}

// In this process, so that the test sees the server's device list: DeviceOperation 1 refuses a
// name the store takes for an existing device's (names compare without case) and a name that no
// item could be added under; a refused add makes no device and so starts no thread. Operations 2
// and 3 find a device by name in any case, so `d1` reaches D1.
TEST(AutomationBusInProcess, device_add_refuses_a_taken_name_in_any_case_and_names_items_cannot_use) {
  PrivateBus bus;
  ASSERT_TRUE(bus.Ok());
  EnsureApplication();
  const std::string root = "[HKEY_LOCAL_MACHINE\\Software\\Talvern Electronics\\KyrelOPC\\CommDevices\\D1";
  std::string error;
  ASSERT_TRUE(regfile::ImportRegText(ServerKey() + "\n" + root + "]\n\"Serial\"=\"9600,o,7,1 RS232 fixed\"\n" +
                                         "\"Locator\"=\"127.0.0.1\"\n\"ReadInterval\"=dword:00000064\n\n" + root +
                                         "\\K1]\n\"_tagReading\"=\"*01X01\\\\r~10~0\"\n",
                                     error))
      << error;
  COPCServerCore core(TaOpcKit());
  CConfigReader(core.Devices(), core).LoadCommDevices(platform::HKEY_LOCAL_MACHINE, tree::kCommDevicesKey, 4);
  ASSERT_EQ(core.Devices().Size(), 1u);
  AutomationBus automation(core, 1, {});
  ASSERT_TRUE(automation.Start());
  automation.SetReady();
  Client client;
  ASSERT_EQ(client.CreateObject().type(), QDBusMessage::ReplyMessage);

  const struct {
    const char* name;
    bool added;
  } cases[] = {
      {"d1", false}, {"D1", false}, {"", false}, {"X.Y", false}, {"NEW", true}, {"New", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    client.Ok("put_CommDeviceName", {0, c.name});
    const QDBusMessage reply = client.Call("DeviceOperation", {1});
    if (c.added) {
      EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    } else {
      EXPECT_EQ(reply.errorName().toStdString(), kError);
      EXPECT_TRUE(reply.errorMessage().startsWith("0x80070057")) << reply.errorMessage().toStdString();
    }
  }
  std::vector<std::string> names;
  for (const auto& device : core.Devices().Get()) names.push_back(device->deviceName);
  EXPECT_EQ(names, (std::vector<std::string>{"D1", "NEW"}));
  EXPECT_EQ(core.Devices().Get()[0]->ItemsSnapshot().size(), 1u);

  client.Ok("put_CommDeviceName", {0, "d1"});
  client.Ok("DeviceOperation", {2});
  EXPECT_EQ(client.Ok("get_Locator").toString().toStdString(), "127.0.0.1");
  EXPECT_EQ(client.Ok("get_ReadInterval").toInt(), 100);
}

}  // namespace
}  // namespace talvern::server::testing
