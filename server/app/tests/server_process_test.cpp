// TAKyrelOPC end to end: started as a child process on the test's own bus with a configuration
// imported from a .reg fixture, and used by a client through the client kit.
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kits/opcclient/TaOPCClient.h"
#include "platform/com/guid.h"
#include "platform/paths/windows_path.h"
#include "platform/registry/registry.h"
#include "server/app/app_texts.h"
#include "server/app/tests/server_harness.h"
#include "server/config/config_tree.h"
#include "server/core/server_log.h"
#include "testing/bus_calls_in_flight.h"
#include "testing/child_process.h"
#include "testing/test_environment.h"
#include "tools/regtool/reg_file.h"

namespace talvern::server::testing {
namespace {

using namespace talvern::platform;

constexpr int kStartMs = 30000;
constexpr char kLastItem[] = "Line_9.CN7.Reading";  // the last item of plant.reg

class ServerProcessTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(bus.Ok()); }

  // Starts the server and connects `client` once the whole configuration is served. The bus name is
  // owned before the first log line, but the items appear one by one while the tree loads (an
  // on-call item even shows for a moment before it is suspended): only the fixture's last item
  // tells that the load is over.
  void Start(const std::vector<std::string>& arguments = {}) {
    server = std::make_unique<ServerProcess>(arguments);
    ASSERT_TRUE(server->Started());
    ASSERT_TRUE(WaitForLog("Setup Comm and Tags\r\n", kStartMs)) << ReadLogFile();
    client = Connect();
    ASSERT_GT(client, 0);
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartMs);
    for (auto names = ItemNames(client); names.empty() || names.back() != kLastItem; names = ItemNames(client)) {
      ASSERT_LT(std::chrono::steady_clock::now(), end) << "items served: " << names.size();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  int32_t Connect() {
    const int32_t c = ConnectOPC("", "TalvernOPC.Kyrel", -1);
    EXPECT_GT(c, 0);
    return c;
  }
  int32_t AddGroup(int32_t c) {
    int32_t rate = 500;
    float deadband = 0;
    const int32_t group = AddOPCGroup(c, "g", &rate, &deadband);
    EXPECT_GT(group, 0);
    return group;
  }
  std::vector<std::string> ItemNames(int32_t c) {
    std::vector<std::string> names;
    const int32_t n = NumberOfOPCItems(c);
    for (int32_t i = 0; i < n; ++i) {
      char name[300] = {};
      EXPECT_EQ(GetOPCItemName(c, i, name, sizeof name), 0);
      names.emplace_back(name);
    }
    return names;
  }

  PrivateBus bus;
  std::unique_ptr<ServerProcess> server;
  int32_t client = 0;
};

std::string ClassesDefault(const std::string& path) {
  ScopedKey key;
  if (RegOpenKeyEx(HKEY_CLASSES_ROOT, path, KEY_READ, key.out()) != ERROR_SUCCESS) return "<missing>";
  char buffer[600] = {};
  DWORD size = sizeof buffer - 1;
  DWORD type = 0;
  if (RegQueryValueEx(key.get(), "", &type, reinterpret_cast<BYTE*>(buffer), &size) != ERROR_SUCCESS) return "<empty>";
  return buffer;
}

std::filesystem::path ServiceFile() {
  return std::filesystem::path(std::getenv("XDG_DATA_HOME")) / "dbus-1/services/TalvernOPC.Kyrel.service";
}

TEST_F(ServerProcessTest, client_sees_the_configured_items_with_their_initial_state) {
  ImportFixture("plant.reg");
  ASSERT_NO_FATAL_FAILURE(Start());
  const int32_t c = client;

  // On-call items stay hidden; the rest in configuration order.
  const std::vector<std::string> expected = {"127_0_0_1.CN801.Reading", "127_0_0_1.CN801.SetPoint1",
                                             "COM2.CN902.Reading",      "COM2.CN902.Alarm",
                                             "COM2.CN903.Output",       "Line_9.CN7.Reading"};
  EXPECT_EQ(ItemNames(c), expected);

  const int32_t group = AddGroup(c);
  ASSERT_GT(group, 0);
  struct Expect {
    const char* name;
    double value;
    bool writable;
  };
  const Expect items[] = {
      {"127_0_0_1.CN801.Reading", 0.0, false},  {"127_0_0_1.CN801.SetPoint1", 0.0, true},
      {"COM2.CN902.Reading", 2.5, false},       {"COM2.CN902.Alarm", 0.0, false},
      {"COM2.CN903.Output", 0.0, true},
  };
  for (const Expect& e : items) {
    SCOPED_TRACE(e.name);
    const int32_t item = AddOPCItem(c, group, e.name);
    ASSERT_GT(item, 0);
    TaVariant value;
    TaFileTime time{};
    int32_t quality = 0;
    ASSERT_EQ(ReadOPCItem(c, group, item, &value, &time, &quality), 0);
    EXPECT_EQ(value.vt, VT_R8);
    EXPECT_DOUBLE_EQ(value.dblVal, e.value);
    EXPECT_EQ(quality, 64);
    TaVariant written;
    written.vt = VT_R8;
    written.dblVal = 12.5;
    const int32_t result = WriteOPCItem(c, group, item, &written, 0);
    if (e.writable) {
      EXPECT_EQ(result, 0);
      ASSERT_EQ(ReadOPCItem(c, group, item, &value, &time, &quality), 0);
      EXPECT_DOUBLE_EQ(value.dblVal, 12.5);
    } else {
      EXPECT_EQ(result, static_cast<int32_t>(OPC_E_BADRIGHTS));
    }
  }

  // Asked for by name, the on-call item appears with its bad-reading value.
  const int32_t peak = AddOPCItem(c, group, "127_0_0_1.cn801.PEAK");
  ASSERT_GT(peak, 0);
  TaVariant value;
  TaFileTime time{};
  int32_t quality = 0;
  ASSERT_EQ(ReadOPCItem(c, group, peak, &value, &time, &quality), 0);
  EXPECT_DOUBLE_EQ(value.dblVal, -0.001);
  EXPECT_EQ(quality, 64);
  // A name no item has stays unknown.
  EXPECT_LT(AddOPCItem(c, group, "127_0_0_1.CN801.Nothing"), 0);
  const auto names = ItemNames(c);
  EXPECT_NE(std::find(names.begin(), names.end(), "127_0_0_1.CN801.Peak"), names.end());

  // No StayActive: the server ends about a second after its last client.
  ASSERT_EQ(DisconnectOPC(c), 0);
  int status = -1;
  ASSERT_TRUE(server->WaitForExit(30000, &status));
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);

  // The log, byte for byte but for the times: the loader's walk releases one settings template per
  // key visited (deepest first), the client's two unknown names, then each device at the end. The
  // polled endpoint's own lines come from its thread, at moments of their own: they are checked
  // apart from the rest.
  std::string log = std::regex_replace(ReadLogFile(), std::regex(R"(\d\d/\d\d/\d\d \d\d:\d\d:\d\d)"), "T");
  const std::regex loopLine(R"(Line_9 (?!102 )[^\r]*\r\n)");
  std::smatch first;
  ASSERT_TRUE(std::regex_search(log, first, loopLine));
  EXPECT_EQ(first.str(), "Line_9 4 ,error= 10061 Error during Initialize Socket T \r\n");
  log = std::regex_replace(log, loopLine, "");
  const std::string shutdown = " 102 ,error= 0 Shutdown T CommServer class\r\n";
  EXPECT_EQ(log, "Setup Comm and Tags\r\n"
                 "localhost" + shutdown + "127_0_0_1" + shutdown +
                 "localhost" + shutdown + "localhost" + shutdown + "COM2" + shutdown +
                 "localhost" + shutdown + "Line_9" + shutdown + "localhost" + shutdown +
                 "unknown item access\r\n"
                 "unknown item access\r\n" +
                 "127_0_0_1" + shutdown + "COM2" + shutdown + "Line_9" + shutdown);
}

std::atomic<int> shutdownRequests{0};
void OnShutdownRequest(int32_t) { ++shutdownRequests; }

constexpr char kAutomationName[] = "TAKyrelOPC.TAConfigOPCX";

// A connection of the test's own to the test's bus.
QDBusConnection TestBus(const QString& connectionName) {
  QDBusConnection::disconnectFromBus(connectionName);  // one left by an earlier run is on an ended bus
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  return QDBusConnection::connectToBus(QString::fromLatin1(address ? address : ""), connectionName);
}

QDBusMessage CreateObjectCall() {
  return QDBusMessage::createMethodCall(kAutomationName, "/TAConfigOPCX", "org.talvern.TAConfigOPCX.Factory1",
                                        "CreateObject");
}

// The automation object's Quit with the product's default guard; true when it was answered.
bool QuitThroughAutomation() {
  QDBusConnection bus = TestBus("quit-caller");
  const QString name = kAutomationName;
  const QDBusMessage made = bus.call(CreateObjectCall(), QDBus::Block, kStartMs);
  EXPECT_EQ(made.type(), QDBusMessage::ReplyMessage) << made.errorMessage().toStdString();
  if (made.type() != QDBusMessage::ReplyMessage) return false;
  auto quit = QDBusMessage::createMethodCall(name, qvariant_cast<QDBusObjectPath>(made.arguments().value(0)).path(),
                                             "org.talvern.TAConfigOPCX.ITAConfigOPCX", "Quit");
  quit << QVariant::fromValue(0x54414B51u);
  const QDBusMessage reply = bus.call(quit, QDBus::Block, kStartMs);
  EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
  const bool answered = reply.type() == QDBusMessage::ReplyMessage;
  QDBusConnection::disconnectFromBus("quit-caller");
  return answered;
}

// A service manager's stop (SIGTERM), a terminal's Ctrl+C (SIGINT) and the automation object's
// Quit end the server as the tray's "Shutdown" does, also while OPC clients are connected.
class ServerEndTest : public ServerProcessTest, public ::testing::WithParamInterface<int> {};
constexpr int kAutomationQuit = 0;

TEST_P(ServerEndTest, ends_the_server_by_its_shutdown_path) {
  ImportFixture("plant.reg");
  ASSERT_NO_FATAL_FAILURE(Start());
  shutdownRequests = 0;  // the count is the process's: the ways before this one have theirs in it
  ASSERT_EQ(EnableShutdownNotification(client, OnShutdownRequest), 0);
  if (GetParam() == kAutomationQuit) ASSERT_TRUE(QuitThroughAutomation());
  else server->Kill(GetParam());
  int status = -1;
  ASSERT_TRUE(server->WaitForExit(30000, &status));
  EXPECT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The request reaches the client kit's own thread a moment after the server has sent it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (shutdownRequests.load() == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(shutdownRequests.load(), 1);
  const std::string log = ReadLogFile();
  for (const char* device : {"127_0_0_1", "COM2", "Line_9"})
    EXPECT_NE(log.find(std::string(device) + " 102 ,error= 0 Shutdown"), std::string::npos) << device << log;
}

INSTANTIATE_TEST_SUITE_P(Ways, ServerEndTest, ::testing::Values(SIGTERM, SIGINT, kAutomationQuit),
                         [](const auto& info) {
                           return info.param == SIGTERM ? "sigterm" : info.param == SIGINT ? "sigint" : "quit";
                         });

std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

// The process that owns a bus name, as the bus daemon knows it (0: none).
uint32_t OwnerPid(QDBusConnection& bus, const QString& name) {
  const auto owner = bus.interface()->serviceOwner(name);
  if (!owner.isValid()) return 0;
  const auto pid = bus.interface()->servicePid(owner.value());
  return pid.isValid() ? pid.value() : 0;
}

// A second server, started by hand beside the first, ends before it loads anything, says why,
// and leaves no hidden server behind once the first has gone.
// Each device holds several descriptors; with the soft limit left as it came, the newest devices'
// threads could not run long before the system was short of any.
TEST_F(ServerProcessTest, raises_its_soft_limit_of_open_files_to_the_hard_limit) {
  rlimit mine{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &mine), 0);
  ASSERT_GT(mine.rlim_max, 256u);
  rlimit low = mine;
  low.rlim_cur = 256;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  ImportFixture("plant.reg");
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &mine), 0);
  std::ifstream limits("/proc/" + std::to_string(server->Pid()) + "/limits");
  std::string line;
  while (std::getline(limits, line) && line.rfind("Max open files", 0) != 0) {
  }
  std::istringstream fields(line.substr(std::string("Max open files").size()));
  std::string soft, hard;
  fields >> soft >> hard;
  EXPECT_EQ(soft, std::to_string(mine.rlim_max)) << line;
  EXPECT_EQ(hard, std::to_string(mine.rlim_max)) << line;
}

TEST_F(ServerProcessTest, a_second_server_ends_at_once_and_the_first_serves_on) {
  ImportFixture("plant.reg");
  ASSERT_NO_FATAL_FAILURE(Start());
  {
    talvern::testing::ChildProcess second(
        {"/bin/sh", "-c", "exec \"$0\" 2>&1", talvern::testing::ProgramPath("TAKyrelOPC")},
        talvern::testing::ChildProcess::Pipes::kOutput);
    const std::string said = second.WaitFor("bus name", kStartMs);
    EXPECT_NE(said.find(kAutomationName), std::string::npos) << said;
    EXPECT_NE(said.find("process " + std::to_string(server->Pid())), std::string::npos) << said;
    EXPECT_EQ(second.ExitCode(kStartMs), 1);
  }
  const std::string log = ReadLogFile();
  EXPECT_EQ(Count(log, "Setup Comm and Tags"), 1u) << log;
  EXPECT_EQ(Count(log, "bus name TAKyrelOPC.TAConfigOPCX"), 1u) << log;
  EXPECT_EQ(NumberOfOPCItems(client), 6);

  // Gone first, so that no call of it starts a server through the service file.
  ASSERT_EQ(DisconnectOPC(client), 0);
  server->Kill(SIGTERM);
  ASSERT_EQ(server->ExitCode(kStartMs), 0);
  QDBusConnection bus = TestBus("watcher");
  EXPECT_EQ(OwnerPid(bus, "TalvernOPC.Kyrel"), 0u);
  EXPECT_EQ(OwnerPid(bus, kAutomationName), 0u);
}

// With the service files in place, an automation call that comes while the server loads its
// configuration waits for it at that server: the bus never starts a second one for it.
TEST_F(ServerProcessTest, an_automation_call_during_the_load_waits_for_it_and_starts_no_second_server) {
  // A configuration whose load takes a while: devices never polled, many items each.
  std::string config = "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Talvern Electronics\\KyrelOPC\\Server]\n"
                       "\"Logging\"=dword:00000001\n\"StayActive\"=dword:00000001\n";
  for (int d = 0; d < 20; ++d) {
    const std::string key = "\n[HKEY_LOCAL_MACHINE\\Software\\Talvern Electronics\\KyrelOPC\\CommDevices\\D" +
                            std::to_string(d);
    config += key + "]\n\"Locator\"=\"127.0.0.1\"\n\"DisableComm\"=\"1\"\n" + key + "\\K1]\n";
    for (int i = 0; i < 500; ++i) config += "\"_tagR" + std::to_string(i) + "\"=\"*01X01\\\\r~10~0~0~R~\"\n";
  }
  std::string error;
  ASSERT_TRUE(regfile::ImportRegText(config, error)) << error;
  {
    ServerProcess reg({"/RegServer"});
    ASSERT_EQ(reg.ExitCode(kStartMs), 0);
  }

  server = std::make_unique<ServerProcess>();
  ASSERT_TRUE(server->Started());
  // Held in the middle of its load.
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartMs);
  while (ReadLogFile().find("Setup Comm and Tags") == std::string::npos) {
    ASSERT_LT(std::chrono::steady_clock::now(), end);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  server->Kill(SIGSTOP);

  QDBusConnection bus = TestBus("caller");
  const QDBusPendingCall made = bus.asyncCall(CreateObjectCall(), kStartMs * 2);
  // The bus has taken the call by the time it answers the next one on the same connection.
  EXPECT_EQ(OwnerPid(bus, kAutomationName), static_cast<uint32_t>(server->Pid()));
  EXPECT_EQ(OwnerPid(bus, "TalvernOPC.Kyrel"), static_cast<uint32_t>(server->Pid()));
  server->Kill(SIGCONT);

  QDBusPendingCall waiting = made;
  waiting.waitForFinished();
  EXPECT_FALSE(waiting.isError()) << waiting.error().message().toStdString();
  EXPECT_EQ(Count(ReadLogFile(), "Setup Comm and Tags"), 1u);
  EXPECT_TRUE(server->Running());
}

QDBusMessage OpcCall(const char* method, const QList<QVariant>& arguments = {}) {
  QDBusMessage m = QDBusMessage::createMethodCall("TalvernOPC.Kyrel", "/OPC", "org.talvern.OPC.Server1", method);
  m.setArguments(arguments);
  return m;
}

// An OPC value on the bus: (VARTYPE, value).
QVariant OpcValue(quint16 vt, const QVariant& value) {
  QDBusArgument argument;
  argument.beginStructure();
  argument << vt << QDBusVariant(value);
  argument.endStructure();
  return QVariant::fromValue(argument);
}

// A call far larger than any the interface needs is answered, and every client is served after it:
// the server's connection must not stay deaf once libdbus has stopped reading it for the size of
// the messages it holds.
TEST_F(ServerProcessTest, a_huge_call_is_answered_and_every_client_is_served_after_it) {
  ImportFixture("plant.reg");
  ASSERT_NO_FATAL_FAILURE(Start());
  const QString huge(70 * 1024 * 1024, 'h');
  QDBusConnection caller = TestBus("huge-caller");
  QDBusConnection other = TestBus("other-caller");
  const struct {
    const char* method;
    QList<QVariant> arguments;
    const char* errorName;  // "" for a reply
    QVariant first;         // its first result, or the error message
  } cases[] = {
      // The text is no number for the item's value.
      {"Write", {"127_0_0_1.CN801.SetPoint1", OpcValue(8, huge)}, "", static_cast<qint32>(OPC_E_BADTYPE)},
      {"Browse", {huge}, "", QStringList()},
      {"GetStatus", {huge}, "org.freedesktop.DBus.Error.InvalidSignature", QString("0x80070057 bad arguments")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    const QDBusMessage answer = caller.call(OpcCall(c.method, c.arguments), QDBus::Block, kStartMs * 2);
    EXPECT_EQ(answer.errorName().toStdString(), c.errorName) << answer.errorMessage().left(200).toStdString();
    EXPECT_EQ(answer.arguments().value(0), c.first);
    const QDBusMessage status = other.call(OpcCall("GetStatus"), QDBus::Block, kStartMs * 2);
    ASSERT_EQ(status.type(), QDBusMessage::ReplyMessage) << status.errorMessage().toStdString();
    EXPECT_EQ(status.arguments().value(0).toString().toStdString(), "TALVERN Electronics");
  }
  EXPECT_EQ(NumberOfOPCItems(Connect()), 6);
}

// While large calls wait at the server, a new client is served at once and no client waits for
// it. The bound is far below the bus library's 25 s reply time-out that a wait on the bus from
// the kit's thread ends with ("client gone"), and far above what the server needs: a client's
// call is queued behind at most the three Writes in flight, each passed on and refused in under a
// second.
TEST_F(ServerProcessTest, a_new_client_is_served_promptly_while_large_calls_are_in_flight) {
  ImportFixture("plant.reg");
  ASSERT_NO_FATAL_FAILURE(Start());
  constexpr auto kBound = std::chrono::seconds(15);
  // Bytes, cheap to pass on at both ends, to a read-only item: refused at once.
  const QByteArray large(40 * 1024 * 1024, 'w');
  talvern::testing::BusCallsInFlight writes(
      3, [&] { return OpcCall("Write", {"127_0_0_1.CN801.Reading", OpcValue(8, large)}); });
  ASSERT_TRUE(writes.Flowing(kBound));

  QDBusConnection newcomer = TestBus("newcomer");
  QDBusConnection other = TestBus("other-caller");
  QDBusPendingCall group = newcomer.asyncCall(OpcCall("AddGroup", {"g", 500u, 0.0}), kStartMs * 2);
  QDBusPendingCall status = other.asyncCall(OpcCall("GetStatus"), kStartMs * 2);
  writes.PumpUntil([&] { return group.isFinished() && status.isFinished(); }, kBound);
  EXPECT_TRUE(group.isFinished()) << "AddGroup not answered in time";
  EXPECT_TRUE(status.isFinished()) << "GetStatus not answered in time";
  group.waitForFinished();
  ASSERT_FALSE(group.isError()) << group.error().message().toStdString();
  const quint32 id = group.reply().arguments().value(0).toUInt();
  EXPECT_GT(id, 0u);
  status.waitForFinished();
  ASSERT_FALSE(status.isError()) << status.error().message().toStdString();
  EXPECT_EQ(status.reply().arguments().value(0).toString().toStdString(), "TALVERN Electronics");

  // Still a client once the bus has answered for it: its group is there.
  const QDBusMessage removed = newcomer.call(OpcCall("RemoveGroup", {id}), QDBus::Block, kStartMs * 2);
  EXPECT_EQ(removed.type(), QDBusMessage::ReplyMessage) << removed.errorMessage().toStdString();
  QDBusConnection::disconnectFromBus("newcomer");
  QDBusConnection::disconnectFromBus("other-caller");
}

// Holds the server at the first line of its load: the log file is a pipe, and opening it for the
// line waits until someone opens the other end. Release opens it and puts the pipe away, so the
// later lines go to a plain file.
class LoadHold {
 public:
  LoadHold() : path_(MapWindowsPath(kLogFileWindowsPath)) { made_ = mkfifo(path_.c_str(), 0600) == 0; }
  ~LoadHold() {
    if (reader_ >= 0) close(reader_);
  }
  bool Made() const { return made_; }
  void Release() {
    reader_ = open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    unlink(path_.c_str());
  }

 private:
  std::string path_;
  bool made_ = false;
  int reader_ = -1;
};

// The first result of a Read reply: the value as a number, its quality and its result.
struct FirstState {
  explicit FirstState(const QDBusMessage& reply) {
    const QDBusArgument states = reply.arguments().value(0).value<QDBusArgument>();
    states.beginArray();
    if (!states.atEnd()) {
      quint16 vt = 0;
      QDBusVariant v;
      quint64 time = 0;
      states.beginStructure();
      states.beginStructure();
      states >> vt >> v;
      states.endStructure();
      states >> quality >> time >> error;
      states.endStructure();
      value = v.variant().toDouble();
    }
    states.endArray();  // frees the array's reader
  }
  double value = 0;
  quint32 quality = 0;
  qint32 error = -1;
};

// The OPC name is owned before the configuration is loaded, so that a client's call during the load
// reaches this server: such calls wait for the load and then see the configured server.
TEST_F(ServerProcessTest, opc_calls_during_the_load_wait_for_it_and_see_the_loaded_items) {
  ImportFixture("plant.reg");
  LoadHold hold;
  ASSERT_TRUE(hold.Made());
  server = std::make_unique<ServerProcess>();
  ASSERT_TRUE(server->Started());
  QDBusConnection caller = TestBus("early-caller");
  // Only once the name is owned: before, the call would have the bus start a second server.
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartMs);
  while (!caller.interface()->isServiceRegistered("TalvernOPC.Kyrel").value()) {
    ASSERT_LT(std::chrono::steady_clock::now(), end);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // The Read last: it asks the server about an unknown name, which logs, and so waits for the pipe.
  QDBusPendingCall status = caller.asyncCall(OpcCall("GetStatus"), kStartMs * 2);
  QDBusPendingCall items = caller.asyncCall(OpcCall("ListItems"), kStartMs * 2);
  QDBusPendingCall read = caller.asyncCall(OpcCall("Read", {QStringList{"COM2.CN902.Reading"}}), kStartMs * 2);
  // The server's connection has taken the calls by the time it answers the next one.
  const QString owner = caller.interface()->serviceOwner("TalvernOPC.Kyrel").value();
  const QDBusMessage ping = caller.call(QDBusMessage::createMethodCall(owner, "/", "org.freedesktop.DBus.Peer", "Ping"),
                                        QDBus::Block, kStartMs);
  ASSERT_EQ(ping.type(), QDBusMessage::ReplyMessage) << ping.errorMessage().toStdString();
  hold.Release();

  status.waitForFinished();
  ASSERT_FALSE(status.isError()) << status.error().message().toStdString();
  const QDBusMessage s = status.reply();
  EXPECT_EQ(s.arguments().value(0).toString().toStdString(), "TALVERN Electronics");
  EXPECT_EQ(s.arguments().value(3).toUInt(), 1u);  // running
  items.waitForFinished();
  ASSERT_FALSE(items.isError()) << items.error().message().toStdString();
  EXPECT_EQ(items.reply().arguments().value(0).toStringList(),
            (QStringList{"127_0_0_1.CN801.Reading", "127_0_0_1.CN801.SetPoint1", "COM2.CN902.Reading",
                         "COM2.CN902.Alarm", "COM2.CN903.Output", kLastItem}));
  read.waitForFinished();
  ASSERT_FALSE(read.isError()) << read.error().message().toStdString();
  const FirstState reading(read.reply());
  EXPECT_EQ(reading.error, 0);
  EXPECT_DOUBLE_EQ(reading.value, 2.5);
  EXPECT_EQ(reading.quality, 64u);
}

TEST_F(ServerProcessTest, stays_after_its_last_client_with_stay_active) {
  ImportFixture("plant.reg");
  {
    ScopedKey key;
    ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, tree::kServerKey, KEY_ALL_ACCESS, key.out()), ERROR_SUCCESS);
    ASSERT_EQ(RegSetDword(key.get(), "StayActive", 1), ERROR_SUCCESS);
  }
  // A log one byte short of its limit takes one more line, then nothing.
  const std::string filler(999'999, 'x');
  {
    std::ofstream(platform::MapWindowsPath("C:\\TAOPC.txt"), std::ios::binary) << filler;
  }
  ASSERT_NO_FATAL_FAILURE(Start());
  const int32_t c = client;
  EXPECT_GT(AddOPCItem(c, AddGroup(c), "127_0_0_1.CN801.Peak"), 0);
  ASSERT_EQ(DisconnectOPC(c), 0);
  EXPECT_FALSE(server->WaitForExit(4000));
  // Still serving.
  const int32_t again = Connect();
  EXPECT_GT(again, 0);
  EXPECT_EQ(NumberOfOPCItems(again), 7);
  EXPECT_TRUE(ReadLogFile() == filler + "Setup Comm and Tags\r\n");
}

TEST_F(ServerProcessTest, regserver_and_unregserver_leave_and_remove_the_registration) {
  ImportFixture("plant.reg");
  const std::string opcClass = "CLSID\\" + FormatGuid(kOpcServerClsid);
  const std::string automationClass = "CLSID\\" + FormatGuid(kAutomationClsid);
  {
    ServerProcess reg({"/REGSERVER"});
    int status = -1;
    ASSERT_TRUE(reg.WaitForExit(30000, &status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
  EXPECT_EQ(ClassesDefault("TalvernOPC.Kyrel"), "TALVERN Kyrel OPC Server");
  EXPECT_EQ(ClassesDefault(opcClass + "\\ProgID"), "TalvernOPC.Kyrel");
  EXPECT_EQ(ClassesDefault(opcClass + "\\LocalServer32"), ::talvern::testing::ProgramPath("TAKyrelOPC"));
  EXPECT_TRUE(std::filesystem::exists(ServiceFile()));
  EXPECT_EQ(ClassesDefault("TAKyrelOPC.TAConfigOPCX"), "TAConfigOPCX Class");
  EXPECT_EQ(ClassesDefault(automationClass + "\\LocalServer32"), ::talvern::testing::ProgramPath("TAKyrelOPC"));
  EXPECT_EQ(ClassesDefault("AppID\\" + FormatGuid(kAppId)), "TAKyrelOPC");
  // A registration run loads nothing and logs nothing.
  EXPECT_EQ(ReadLogFile(), "");

  {
    ServerProcess unreg({"-unregserver"});
    int status = -1;
    ASSERT_TRUE(unreg.WaitForExit(30000, &status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
  for (const std::string& gone : {std::string("TalvernOPC.Kyrel"), opcClass, std::string("TAKyrelOPC.TAConfigOPCX"),
                                  automationClass, "AppID\\" + FormatGuid(kAppId)}) {
    EXPECT_EQ(ClassesDefault(gone), "<missing>") << gone;
  }
  EXPECT_FALSE(std::filesystem::exists(ServiceFile()));
}

TEST_F(ServerProcessTest, a_switch_followed_by_another_argument_starts_the_server) {
  ImportFixture("plant.reg");
  ASSERT_NO_FATAL_FAILURE(Start({"/RegServer", "now"}));
  EXPECT_EQ(ClassesDefault("TAKyrelOPC.TAConfigOPCX"), "<missing>");
  EXPECT_EQ(NumberOfOPCItems(client), 6);
}

// A store the server cannot use ends the start with a failure status, saying why on standard
// error and in the log, instead of serving no items.
TEST_F(ServerProcessTest, a_damaged_store_ends_the_start_with_the_reason) {
  ImportFixture("plant.reg");
  const std::string hive = std::getenv("TALVERN_MACHINE_HIVE");
  std::string sound;
  {
    std::ifstream in(hive, std::ios::binary);
    sound.assign(std::istreambuf_iterator<char>(in), {});
  }
  std::string corrupt = sound;
  for (std::size_t i = 4096; i < 2 * 4096 && i < corrupt.size(); ++i) corrupt[i] = '\x5a';
  const struct {
    const char* what;
    std::string content;  // empty: a folder in its place
    const char* reason;
  } cases[] = {
      {"garbage", std::string(10000, 'g'), "not a database"},
      {"corrupted page", corrupt, "damaged"},
      {"folder", "", "is a folder"},
  };
  for (const auto& c : cases) {
    std::filesystem::remove_all(hive);
    std::filesystem::remove(MapWindowsPath(kLogFileWindowsPath));
    if (c.content.empty()) std::filesystem::create_directory(hive);
    else std::ofstream(hive, std::ios::binary) << c.content;
    talvern::testing::ChildProcess server({"/bin/sh", "-c", "exec \"$0\" 2>&1", talvern::testing::ProgramPath("TAKyrelOPC")},
                                          talvern::testing::ChildProcess::Pipes::kOutput);
    const std::string said = server.WaitFor("configuration store", kStartMs);
    EXPECT_EQ(server.ExitCode(kStartMs), 1) << c.what;
    EXPECT_NE(said.find(hive), std::string::npos) << c.what << ": " << said;
    EXPECT_NE(said.find(c.reason), std::string::npos) << c.what << ": " << said;
    EXPECT_NE(ReadLogFile().find("The configuration store cannot be used: " + hive), std::string::npos) << c.what;
  }
}

}  // namespace
}  // namespace talvern::server::testing
