// The two kits across processes on the test's private bus: a test server on TaOPCSvr, and the
// client kit loaded with dlopen as the data logger loads it.
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <cmath>
#include <mutex>
#include <optional>
#include <map>
#include <set>
#include <thread>
#include <vector>

#include "kits/opcclient/tests/ta_opc_client_api.h"
#include "kits/opcserver/opc_types.h"
#include "platform/com/c_locale_text.h"
#include "platform/com/variant.h"
#include "platform/registry/registry.h"
#include "testing/child_process.h"
#include "testing/private_bus.h"
#include "testing/test_environment.h"
#include "testing/user_locale.h"

namespace talvern::testing {
namespace {

using namespace talvern::platform;

// Writes take a pointer to the value, as the data logger passes it.
const VARIANT* Val(VARIANT v) {
  static thread_local VARIANT held;
  held = std::move(v);
  return &held;
}

// Each kit library exports its own interface only. Were the registry and COM helpers it is built
// from exported too, a program with both kits would run one kit's copy against the other's state.
TEST(KitLibraries, export_their_own_interface_and_none_of_the_platform_beneath) {
  const struct {
    const char* library;
    const char* own;
  } kits[] = {{"libTaOPCClient.so", "ConnectOPC"}, {"libTaOPCSvr.so", "_Z9CreateTagPKcRKN7talvern8platform7VARIANTEti"}};
  const char* platform[] = {"_ZN7talvern8platform11RegCloseKeyEPNS0_11RegistryKeyE",
                            "_ZN7talvern8platform12VariantClearEPNS0_7VARIANTE",
                            "_ZN7talvern8platform10FormatGuidB5cxx11ERKNS0_4GUIDE"};
  for (const auto& kit : kits) {
    void* library = dlopen(BuiltFile(kit.library).c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    EXPECT_NE(dlsym(library, kit.own), nullptr) << kit.library;
    for (const char* name : platform) EXPECT_EQ(dlsym(library, name), nullptr) << kit.library << " exports " << name;
  }
}

std::string TestProgId() { return "TalvernTest.Server" + std::to_string(getpid()); }

class KitsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bus.emplace();
    ASSERT_TRUE(bus->Ok());
    ASSERT_TRUE(api.Load()) << dlerror();
    server = std::make_unique<ChildProcess>(std::vector<std::string>{BuiltFile("opc_test_server"), progId});
    ASSERT_EQ(server->ReadLine(), "ready");
  }
  int Create(const std::string& name, const std::string& type, const std::string& value, int writable) {
    const std::string answer = server->Ask("create " + name + " " + type + " " + value + " " + std::to_string(writable));
    return answer.rfind("handle ", 0) == 0 ? std::stoi(answer.substr(7)) : -1;
  }
  int32_t Connect() {
    const int32_t c = api.ConnectOPC("", progId.c_str(), -1);
    EXPECT_GT(c, 0);
    return c;
  }

  // First made, last gone: the server and the clients of the test are on it.
  std::optional<PrivateBus> bus;
  const std::string progId = TestProgId();
  TaOPCClientApi api;
  std::unique_ptr<ChildProcess> server;
};

TEST_F(KitsTest, lists_registered_servers_and_items_with_clean_name_buffers) {
  Create("Line1.Meter7.Reading", "r8", "0", 0);
  Create("Line1.Meter7.SetPoint1", "r8", "0", 1);
  Create("Line2.Valve.Position", "i4", "3", 0);

  // Enumeration finds the test server among the registered OPC servers, in a stable order.
  const int32_t count = api.NumberOfOPCServers(0, "");
  std::vector<std::string> servers;
  for (int32_t i = 0; i < count; ++i) {
    char name[201];
    api.GetOPCServerName(i, name, 100);
    servers.push_back(name);
  }
  EXPECT_NE(std::find(servers.begin(), servers.end(), progId), servers.end());
  EXPECT_TRUE(std::is_sorted(servers.begin(), servers.end(),
                             [](const std::string& a, const std::string& b) { return CompareNoCase(a, b) < 0; }));

  const int32_t c = Connect();
  ASSERT_EQ(api.NumberOfOPCItems(c), 3);
  char buffer[301];
  std::memset(buffer, 'x', sizeof buffer);
  std::vector<std::string> names;
  for (int32_t i = 0; i < 3; ++i) {
    ASSERT_EQ(api.GetOPCItemName(c, i, buffer, 299), 0);
    names.push_back(buffer);
    // Nothing of an earlier, longer name is left behind the terminator.
    EXPECT_TRUE(std::all_of(buffer + std::strlen(buffer), buffer + 299, [](char ch) { return ch == 0; }));
  }
  EXPECT_EQ(names, (std::vector<std::string>{"Line1.Meter7.Reading", "Line1.Meter7.SetPoint1", "Line2.Valve.Position"}));
  // Out of range: an empty name, not the last one again.
  EXPECT_NE(api.GetOPCItemName(c, 3, buffer, 299), 0);
  EXPECT_STREQ(buffer, "");
  // A name longer than the buffer is cut and still terminated.
  char tiny[8];
  api.GetOPCItemName(c, 0, tiny, sizeof tiny);
  EXPECT_STREQ(tiny, "Line1.M");
  EXPECT_EQ(api.DisconnectOPC(c), 0);
}

// Under Turkish case rules strcasecmp leaves 'I' as it is: the list put "IOTA.Opc" before
// "gamma.Opc" and named one server twice when two classes spelt its ProgID in other cases.
TEST(ServerList, orders_and_merges_prog_ids_without_ascii_case_under_turkish_rules) {
  UserLocale turkish(kTurkishLocale);
  ASSERT_TRUE(turkish.Active());
  ASSERT_TRUE(talvern::testing::LeavesCapitalIAsItIs()) << "the locale does not have Turkish case rules";
  const char* progIds[] = {"Talvern.Iris", "IOTA.Opc", "gamma.Opc", "TALVERN.IRIS", "Beta.Opc"};
  int serial = 0;
  for (const char* progId : progIds) {
    const std::string classKey = "CLSID\\{0000000" + std::to_string(++serial) + "-0000-0000-0000-000000000000}";
    ScopedKey key;
    ASSERT_EQ(RegCreateKeyEx(HKEY_CLASSES_ROOT, classKey + "\\ProgID", "", KEY_ALL_ACCESS, key.out(), nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetString(key.get(), "", progId, true), ERROR_SUCCESS);
    ASSERT_EQ(RegCreateKeyEx(HKEY_CLASSES_ROOT, classKey + "\\Implemented Categories\\" + opc::kCatidOpcDa20, "",
                             KEY_ALL_ACCESS, key.out(), nullptr),
              ERROR_SUCCESS);
  }
  TaOPCClientApi api;
  ASSERT_TRUE(api.Load()) << dlerror();
  std::vector<std::string> servers;
  for (int32_t i = 0, count = api.NumberOfOPCServers(0, ""); i < count; ++i) {
    char name[201];
    api.GetOPCServerName(i, name, 100);
    servers.push_back(name);
  }
  ASSERT_EQ(servers.size(), 4u) << ::testing::PrintToString(servers);
  EXPECT_EQ(std::vector<std::string>(servers.begin(), servers.begin() + 3),
            (std::vector<std::string>{"Beta.Opc", "gamma.Opc", "IOTA.Opc"}));
  EXPECT_TRUE(EqualsNoCase(servers[3], "Talvern.Iris")) << servers[3];
}

TEST_F(KitsTest, reads_and_writes_items_with_conversion_rights_and_refusal) {
  const int level = Create("Line1.Meter7.Reading", "r8", "1.5", 1);
  const int count = Create("Line1.Meter7.Count", "i4", "7", 1);
  Create("Line1.Meter7.Model", "bstr", "K100", 0);
  const int32_t c = Connect();
  int32_t rate = 0;
  float deadband = 0;
  const int32_t g = api.AddOPCGroup(c, "", &rate, &deadband);
  ASSERT_GT(g, 0);
  EXPECT_EQ(rate, 50);  // the kit's base rate for a request of 0
  const int32_t iLevel = api.AddOPCItem(c, g, "line1.meter7.reading");  // names ignore case
  const int32_t iCount = api.AddOPCItem(c, g, "Line1.Meter7.Count");
  const int32_t iModel = api.AddOPCItem(c, g, "Line1.Meter7.Model");
  ASSERT_GT(iLevel, 0);
  ASSERT_GT(iCount, 0);
  ASSERT_GT(iModel, 0);

  VARIANT v;
  FILETIME ft;
  int32_t quality = 0;
  ASSERT_EQ(api.ReadOPCItem(c, g, iLevel, &v, &ft, &quality), 0);
  EXPECT_EQ(v.vt, VT_R8);
  EXPECT_DOUBLE_EQ(v.dblVal, 1.5);
  EXPECT_EQ(quality, 64);

  EXPECT_EQ(server->Ask("update " + std::to_string(level) + " 2.25 192"), "ok");
  ASSERT_EQ(api.ReadOPCItem(c, g, iLevel, &v, &ft, &quality), 0);
  EXPECT_DOUBLE_EQ(v.dblVal, 2.25);
  EXPECT_EQ(quality, 192);
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  const auto stamp = static_cast<long long>((FileTimeToTicks(ft) - 116444736000000000ULL) / 10000000ULL);
  EXPECT_LT(std::llabs(stamp - now), 3600);  // a UTC time stamp of this update, not local time
  double date = 0;
  ASSERT_EQ(api.ConvertFileTimeToVBDate(&ft, &date), 0);
  EXPECT_GT(date, 45000.0);

  // A double written to a long item reaches the server as a long and is read back at once.
  EXPECT_EQ(api.WriteOPCItem(c, g, iCount, Val(MakeDouble(12.0)), 0), 0);
  EXPECT_EQ(server->ReadLine(), "write " + std::to_string(count) + " 3 12");
  ASSERT_EQ(api.ReadOPCItem(c, g, iCount, &v, &ft, &quality), 0);
  EXPECT_EQ(v.vt, VT_I4);
  EXPECT_EQ(v.lVal, 12);
  // Text that is no number cannot become one: refused before the server sees it.
  EXPECT_EQ(api.WriteOPCItem(c, g, iCount, Val(MakeText("twelve")), 0), OPC_E_BADTYPE);
  // A read-only item refuses writes.
  EXPECT_EQ(api.WriteOPCItem(c, g, iModel, Val(MakeText("X")), 0), OPC_E_BADRIGHTS);
  // The server's callback may refuse; the value stays.
  EXPECT_EQ(server->Ask("refuse 3221487617"), "ok");
  EXPECT_EQ(api.WriteOPCItem(c, g, iLevel, Val(MakeDouble(9.0)), 0), static_cast<int32_t>(0xC0040001));
  EXPECT_EQ(server->ReadLine(), "write " + std::to_string(level) + " 5 9");
  ASSERT_EQ(api.ReadOPCItem(c, g, iLevel, &v, &ft, &quality), 0);
  EXPECT_DOUBLE_EQ(v.dblVal, 2.25);

  // An unknown name asks the server first, then fails.
  EXPECT_EQ(api.AddOPCItem(c, g, "No.Such.Item"), -1);
  EXPECT_EQ(server->ReadLine(), "unknown [] No.Such.Item");
}

TEST_F(KitsTest, failed_reads_and_calls_on_dead_handles_fail_cleanly) {
  Create("A.B.C", "r8", "4", 1);
  const int32_t c = Connect();
  int32_t rate = 0;
  float deadband = 0;
  const int32_t g = api.AddOPCGroup(c, "", &rate, &deadband);
  const int32_t item = api.AddOPCItem(c, g, "A.B.C");
  VARIANT v = MakeDouble(4.0);
  FILETIME ft;
  int32_t quality = 192;
  ASSERT_EQ(api.ReadOPCItem(c, g, item, &v, &ft, &quality), 0);
  ASSERT_EQ(api.DisconnectOPC(c), 0);
  EXPECT_EQ(server->WaitFor("disconnected"), "disconnected 0");

  // The old value must not look fresh after a failed read.
  EXPECT_NE(api.ReadOPCItem(c, g, item, &v, &ft, &quality), 0);
  EXPECT_EQ(quality, 8);
  EXPECT_EQ(v.vt, VT_EMPTY);
  EXPECT_EQ(FileTimeToTicks(ft), 0u);
  EXPECT_NE(api.WriteOPCItem(c, g, item, &v, 0), 0);
  EXPECT_EQ(api.AddOPCGroup(c, "", &rate, &deadband), -1);
  EXPECT_EQ(api.AddOPCItem(c, g, "A.B.C"), -1);
  EXPECT_EQ(api.NumberOfOPCItems(c), 0);
  EXPECT_NE(api.RemoveOPCGroup(c, g), 0);
  EXPECT_NE(api.DisconnectOPC(c), 0);
  EXPECT_NE(api.EnableShutdownNotification(-1, nullptr), 0);
  // No server of that name on the bus, and none the bus could start.
  EXPECT_EQ(api.ConnectOPC("", "Nobody.Here", -1), -1);
}

struct Delivery {
  std::chrono::steady_clock::time_point at;
  double value;
};
std::mutex deliveriesMutex;
std::vector<Delivery> deliveries;

void RecordChange(int32_t, int32_t, int32_t, const VARIANT* value, const FILETIME*, int32_t) {
  std::lock_guard lock(deliveriesMutex);
  deliveries.push_back({std::chrono::steady_clock::now(), value->dblVal});
}

TEST_F(KitsTest, delivers_data_changes_no_faster_than_the_granted_rate) {
  {
    std::lock_guard lock(deliveriesMutex);
    deliveries.clear();  // the record is the process's: a test run before this one may have filled it
  }
  const int tag = Create("Fast.Changing.Value", "r8", "0", 0);
  const int32_t c = Connect();
  ASSERT_EQ(api.EnableOPCNotification(c, RecordChange), 0);
  int32_t rate = 180;
  float deadband = 0;
  const int32_t g = api.AddOPCGroup(c, "", &rate, &deadband);
  EXPECT_EQ(rate, 200);  // rounded up to a multiple of the base rate
  const auto start = std::chrono::steady_clock::now();
  ASSERT_GT(api.AddOPCItem(c, g, "Fast.Changing.Value"), 0);
  EXPECT_EQ(server->Ask("ramp " + std::to_string(tag) + " 100 5"), "ramped");
  // The last value always arrives.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (;;) {
    {
      std::lock_guard lock(deliveriesMutex);
      if (!deliveries.empty() && deliveries.back().value == 100.0) break;
    }
    ASSERT_LT(std::chrono::steady_clock::now(), end) << "the last update never arrived";
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::lock_guard lock(deliveriesMutex);
  // 100 updates within about half a second are gathered, not delivered one by one.
  EXPECT_LT(deliveries.size(), 50u);
  // At most one delivery per granted period over the run, however slow the machine: a late tick
  // may shorten the next gap, but never adds a tick (two for the ends of the window).
  const auto run = deliveries.back().at - start;
  EXPECT_LE(deliveries.size(), static_cast<size_t>(run / std::chrono::milliseconds(rate)) + 2)
      << deliveries.size() << " deliveries in " << std::chrono::duration_cast<std::chrono::milliseconds>(run).count() << " ms";
  for (size_t i = 1; i < deliveries.size(); ++i) EXPECT_GE(deliveries[i].value, deliveries[i - 1].value);
}

std::string RunToEnd(const std::vector<std::string>& argv);

std::mutex handlesMutex;
std::set<int32_t> handlesSeen;
void RecordHandle(int32_t, int32_t, int32_t item, const VARIANT*, const FILETIME*, int32_t) {
  std::lock_guard lock(handlesMutex);
  handlesSeen.insert(item);
}

TEST_F(KitsTest, many_items_are_added_in_batches_yet_each_gets_its_handle_and_its_data) {
  constexpr int kItems = 1234;  // more than one batch, and a partial one at the end
  {
    std::lock_guard lock(handlesMutex);
    handlesSeen.clear();
  }
  for (int i = 0; i < kItems; ++i) ASSERT_GT(Create("Bulk.Item" + std::to_string(i), "r8", std::to_string(i), 0), 0);
  const int32_t c = Connect();
  ASSERT_EQ(api.EnableOPCNotification(c, RecordHandle), 0);
  int32_t rate = 0;
  float deadband = 0;
  const int32_t g = api.AddOPCGroup(c, "", &rate, &deadband);
  for (int i = 0; i < kItems; ++i) ASSERT_EQ(api.AddOPCItem(c, g, ("Bulk.Item" + std::to_string(i)).c_str()), i + 1);
  // An unknown name among them still fails at once, and takes no handle that data could name.
  EXPECT_EQ(api.AddOPCItem(c, g, "Bulk.NoSuchItem"), -1);
  // Each item's first value arrives under its own handle, the last partial batch included.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (;;) {
    {
      std::lock_guard lock(handlesMutex);
      if (handlesSeen.size() >= static_cast<size_t>(kItems)) break;
    }
    ASSERT_LT(std::chrono::steady_clock::now(), end) << handlesSeen.size() << " items delivered";
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::lock_guard lock(handlesMutex);
  EXPECT_EQ(*handlesSeen.begin(), 1);
  EXPECT_EQ(*handlesSeen.rbegin(), kItems);
  VARIANT v;
  FILETIME ft;
  int32_t quality = 0;
  ASSERT_EQ(api.ReadOPCItem(c, g, kItems, &v, &ft, &quality), 0);
  EXPECT_DOUBLE_EQ(v.dblVal, kItems - 1);
}

std::mutex groupsMutex;
std::map<int32_t, double> lastByGroup;
void RecordGroup(int32_t, int32_t group, int32_t, const VARIANT* value, const FILETIME*, int32_t) {
  std::lock_guard lock(groupsMutex);
  lastByGroup[group] = value->dblVal;
}

TEST_F(KitsTest, groups_sharing_a_rate_each_get_their_changes_also_after_one_of_them_goes) {
  {
    std::lock_guard lock(groupsMutex);
    lastByGroup.clear();
  }
  const int tag = Create("Shared.Rate.Value", "r8", "1", 0);
  const int32_t c = Connect();
  ASSERT_EQ(api.EnableOPCNotification(c, RecordGroup), 0);
  // More groups than start phases, so two of them share a timer.
  std::vector<int32_t> groups;
  for (int i = 0; i < 6; ++i) {
    int32_t rate = 0;
    float deadband = 0;
    groups.push_back(api.AddOPCGroup(c, "", &rate, &deadband));
    ASSERT_GT(groups.back(), 0);
    ASSERT_GT(api.AddOPCItem(c, groups.back(), "Shared.Rate.Value"), 0);
  }
  ASSERT_EQ(api.RemoveOPCGroup(c, groups[0]), 0);
  groups.erase(groups.begin());
  EXPECT_EQ(server->Ask("update " + std::to_string(tag) + " 7.5 192"), "ok");
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (;;) {
    {
      std::lock_guard lock(groupsMutex);
      if (std::all_of(groups.begin(), groups.end(), [](int32_t g) { return lastByGroup[g] == 7.5; })) break;
    }
    ASSERT_LT(std::chrono::steady_clock::now(), end) << "a group never got the change";
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(api.DisconnectOPC(c), 0);
}

TEST_F(KitsTest, names_with_latin1_bytes_travel_the_bus_and_back) {
  const std::string latin1 = "Tank\xE9.Level";  // e acute as one Latin-1 byte
  const int tag = Create(latin1, "r8", "2.5", 1);
  ASSERT_GT(tag, 0);
  const int32_t c = Connect();
  ASSERT_EQ(api.NumberOfOPCItems(c), 1);
  char name[64];
  ASSERT_EQ(api.GetOPCItemName(c, 0, name, sizeof name), 0);
  EXPECT_STREQ(name, "Tank\xC3\xA9.Level");  // the platform's 8-bit text as UTF-8, no replacement
  int32_t rate = 0;
  float deadband = 0;
  const int32_t g = api.AddOPCGroup(c, "", &rate, &deadband);
  // Both the listed name and the original bytes find the tag.
  const int32_t fromList = api.AddOPCItem(c, g, name);
  const int32_t fromBytes = api.AddOPCItem(c, g, latin1.c_str());
  ASSERT_GT(fromList, 0);
  ASSERT_GT(fromBytes, 0);
  VARIANT v;
  FILETIME ft;
  int32_t quality = 0;
  ASSERT_EQ(api.ReadOPCItem(c, g, fromBytes, &v, &ft, &quality), 0);
  EXPECT_DOUBLE_EQ(v.dblVal, 2.5);
  EXPECT_EQ(api.WriteOPCItem(c, g, fromList, Val(MakeDouble(4.0)), 0), 0);
  EXPECT_EQ(server->ReadLine(), "write " + std::to_string(tag) + " 5 4");
}

TEST_F(KitsTest, refuses_dead_bands_that_are_no_percentage_and_calls_naming_too_many_items) {
  const int32_t c = Connect();
  for (const float band : {std::nanf(""), INFINITY, -INFINITY, -0.5f, 100.5f}) {
    int32_t rate = 0;
    float deadband = band;
    EXPECT_EQ(api.AddOPCGroup(c, "", &rate, &deadband), -1) << band;
  }
  const std::vector<std::string> read{"busctl", "--user", "call", progId, "/OPC", "org.talvern.OPC.Server1", "Read", "as"};
  auto readNames = [&](int count) {
    std::vector<std::string> argv = read;
    argv.push_back(std::to_string(count));
    for (int i = 0; i < count; ++i) argv.push_back("No.Such" + std::to_string(i));
    return RunToEnd(argv);
  };
  EXPECT_EQ(readNames(1001), "");  // refused (the error goes to busctl's standard error)
  EXPECT_EQ(readNames(3).rfind("a((qv)uti) 3 ", 0), 0u);
}

TEST_F(KitsTest, suspended_tag_is_invisible_until_asked_for_by_name) {
  Create("Dev.Unit.Visible", "r8", "1", 0);
  const int hidden = Create("Dev.Unit.OnCall", "r8", "2", 0);
  EXPECT_EQ(server->Ask("oncall " + std::to_string(hidden) + " Dev.Unit.OnCall"), "ok");
  const int32_t c = Connect();
  EXPECT_EQ(api.NumberOfOPCItems(c), 1);
  int32_t rate = 0;
  float deadband = 0;
  const int32_t g = api.AddOPCGroup(c, "", &rate, &deadband);
  // Asking by name makes the server resume it during the request.
  const int32_t item = api.AddOPCItem(c, g, "DEV.UNIT.ONCALL");
  EXPECT_EQ(server->ReadLine(), "unknown [] DEV.UNIT.ONCALL");
  ASSERT_GT(item, 0);
  VARIANT v;
  FILETIME ft;
  int32_t quality = 0;
  ASSERT_EQ(api.ReadOPCItem(c, g, item, &v, &ft, &quality), 0);
  EXPECT_DOUBLE_EQ(v.dblVal, 2.0);
  EXPECT_EQ(api.NumberOfOPCItems(c), 2);
}

TEST_F(KitsTest, killed_client_counts_as_disconnection) {
  Create("Dev.Unit.Value", "r8", "1", 0);
  const int32_t stays = Connect();
  {
    ChildProcess client({BuiltFile("opc_test_client"), progId, "Dev.Unit.Value"});
    ASSERT_EQ(client.ReadLine(), "ready");
    EXPECT_EQ(server->Ask("clients"), "clients 2");
    client.Kill(SIGKILL);
    client.Wait();
    EXPECT_EQ(server->WaitFor("disconnected"), "disconnected 1");
  }
  EXPECT_EQ(server->Ask("clients"), "clients 1");
  api.DisconnectOPC(stays);
  EXPECT_EQ(server->WaitFor("disconnected"), "disconnected 0");
}

TEST_F(KitsTest, stopping_the_kit_with_clients_connected_drops_each_of_them_cleanly) {
  Create("Dev.Unit.Value", "r8", "1", 0);
  const int32_t c = Connect();
  int32_t rate = 100;
  float deadband = 0;
  ASSERT_GT(api.AddOPCItem(c, api.AddOPCGroup(c, "g", &rate, &deadband), "Dev.Unit.Value"), 0);
  ChildProcess other({BuiltFile("opc_test_client"), progId, "Dev.Unit.Value"});
  ASSERT_EQ(other.ReadLine(), "ready");
  ASSERT_EQ(server->Ask("clients"), "clients 2");
  server->Send("quit");
  EXPECT_EQ(server->WaitFor("disconnected"), "disconnected 1");
  EXPECT_EQ(server->WaitFor("disconnected"), "disconnected 0");
  const int status = server->Wait();
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

std::atomic<int32_t> shutdownFor{0};
std::atomic<bool> shutdownOnMainThread{false};
std::thread::id mainThread;
void OnShutdown(int32_t connection) {
  shutdownOnMainThread = std::this_thread::get_id() == mainThread;
  shutdownFor = connection;
}

TEST_F(KitsTest, disconnect_request_reaches_the_shutdown_callback) {
  mainThread = std::this_thread::get_id();
  shutdownFor = 0;
  shutdownOnMainThread = false;
  const int32_t c = Connect();
  ASSERT_EQ(api.EnableShutdownNotification(c, OnShutdown), 0);
  EXPECT_EQ(server->Ask("disconnect"), "ok");
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (shutdownFor == 0 && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(shutdownFor, c);
  EXPECT_FALSE(shutdownOnMainThread);  // it comes on a kit thread
}

// A client that closes its connection from inside the shutdown callback, as a program going down
// on the server's request does.
TaOPCClientApi* closingApi = nullptr;
std::atomic<int32_t> closedWith{1};
std::atomic<bool> closed{false};
void CloseOnShutdown(int32_t connection) {
  closedWith = closingApi->DisconnectOPC(connection);
  closed = true;
}

TEST_F(KitsTest, shutdown_callback_may_disconnect_its_own_connection) {
  closingApi = &api;
  closedWith = 1;
  closed = false;
  const int32_t c = Connect();
  ASSERT_EQ(api.EnableShutdownNotification(c, CloseOnShutdown), 0);
  // The client may close before the server has said "ok": the two lines come in either order.
  server->Send("disconnect");
  std::vector<std::string> said{server->ReadLine(), server->ReadLine()};
  std::sort(said.begin(), said.end());
  EXPECT_EQ(said, (std::vector<std::string>{"disconnected 0", "ok"}));
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!closed && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(closed);
  EXPECT_EQ(closedWith, 0);
  // The kit goes on serving new connections.
  const int32_t again = Connect();
  EXPECT_EQ(api.NumberOfOPCItems(again), 0);
  EXPECT_EQ(api.DisconnectOPC(again), 0);
}

}  // namespace
}  // namespace talvern::testing

namespace talvern::testing {
namespace {

// Everything a command prints, up to its end.
std::string RunToEnd(const std::vector<std::string>& argv) {
  ChildProcess p(argv);
  std::string all, line;
  while (!(line = p.ReadLine()).empty()) all += line + "\n";
  p.Wait();
  return all;
}

TEST_F(KitsTest, user_tools_browse_read_write_and_watch_events) {
  const int tag = Create("Plant.Tank1.Level", "r8", "3.5", 1);
  const std::vector<std::string> call{"busctl", "--user", "call", progId, "/OPC", "org.talvern.OPC.Server1"};
  auto busctl = [&](std::vector<std::string> args) {
    std::vector<std::string> argv = call;
    argv.insert(argv.end(), args.begin(), args.end());
    return RunToEnd(argv);
  };
  EXPECT_EQ(busctl({"Browse", "s", ""}), "asas 1 \"Plant\" 0\n");
  EXPECT_EQ(busctl({"Browse", "s", "plant.TANK1"}), "asas 0 1 \"Level\"\n");
  EXPECT_EQ(busctl({"Read", "as", "1", "Plant.Tank1.Level"}).rfind("a((qv)uti) 1 5 d 3.5 64 ", 0), 0u);
  EXPECT_EQ(busctl({"Read", "as", "1", "No.Such"}).rfind("a((qv)uti) 1 0 s \"\" 0 0 -1073479673", 0), 0u);
  EXPECT_EQ(busctl({"Write", "s(qv)", "Plant.Tank1.Level", "5", "d", "7.25"}), "i 0\n");
  EXPECT_EQ(server->WaitFor("write"), "write " + std::to_string(tag) + " 5 7.25");
  EXPECT_EQ(busctl({"GetStatus"}).rfind("sttu \"Talvern test vendor\" ", 0), 0u);
  // The slowest rate is the largest multiple of the base rate a timer can hold, never a wrapped one.
  const std::string group = busctl({"AddGroup", "sud", "", "4294967295", "0"});
  EXPECT_EQ(group.substr(group.rfind(' ')), " 2147483600\n") << group;
  // Adding a group made busctl a client; its leaving is reported from the bus thread in its own time.
  EXPECT_EQ(server->WaitFor("disconnected"), "disconnected 0");

  ChildProcess monitor({"gdbus", "monitor", "--session", "--dest", progId, "--object-path", "/OPC"});
  // The monitor subscribes in its own time: send messages until one arrives.
  bool seen = false;
  for (int i = 0; i < 100 && !seen; ++i) {
    server->Ask("message 300 ping " + std::to_string(i));
    seen = !monitor.WaitFor("'ping", 200).empty();
  }
  ASSERT_TRUE(seen);
  EXPECT_EQ(server->Ask("alarm " + std::to_string(tag) + " 3 10 700"), "ok");
  EXPECT_EQ(server->Ask("update " + std::to_string(tag) + " 15 192"), "ok");
  const std::string exceeded = monitor.WaitFor("LEVEL");
  EXPECT_NE(exceeded.find("Event (uint32 4, uint32 1, uint32 700, 'Plant.Tank1.Level', 'Hi limit 10 exceeded: 15'"),
            std::string::npos) << exceeded;
  EXPECT_NE(exceeded.find("'LEVEL', 'HI', uint32 3)"), std::string::npos) << exceeded;
  EXPECT_EQ(server->Ask("update " + std::to_string(tag) + " 4 192"), "ok");
  const std::string normal = monitor.WaitFor("LEVEL");
  EXPECT_NE(normal.find("uint32 700, 'Plant.Tank1.Level', 'Back to normal"), std::string::npos) << normal;
  EXPECT_NE(normal.find("'LEVEL', 'HI', uint32 2)"), std::string::npos) << normal;
  EXPECT_EQ(server->Ask("message 900 Device failed"), "ok");
  EXPECT_NE(monitor.WaitFor("Device failed").find("Event (uint32 1, uint32 2, uint32 900"), std::string::npos);
}

}  // namespace
}  // namespace talvern::testing

namespace talvern::testing {
namespace {

TEST_F(KitsTest, registration_lets_the_bus_start_the_server_and_unregistration_removes_it) {
  // A new bus that reads the service files the server's start has written, and where the server
  // does not own its name.
  bus.reset();
  bus.emplace();
  ASSERT_TRUE(bus->Ok());

  const int32_t c = Connect();  // nothing runs there yet: the bus starts the registered program
  ASSERT_GT(c, 0);
  // The started program owns its name before it has made its tag.
  int32_t items = 0;
  for (int i = 0; i < 3000 && (items = api.NumberOfOPCItems(c)) == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(items, 1);
  char name[64];
  api.GetOPCItemName(c, 0, name, sizeof name);
  EXPECT_STREQ(name, "Started.By.Bus");
  api.DisconnectOPC(c);

  EXPECT_EQ(server->Ask("unregister"), "ok");
  std::vector<std::string> servers;
  for (int32_t i = 0, n = api.NumberOfOPCServers(0, ""); i < n; ++i) {
    char progIdBuffer[201];
    api.GetOPCServerName(i, progIdBuffer, 100);
    servers.push_back(progIdBuffer);
  }
  EXPECT_EQ(std::find(servers.begin(), servers.end(), progId), servers.end());
  EXPECT_FALSE(std::filesystem::exists(TestDir() + "/data/dbus-1/services/" + progId + ".service"));
}

}  // namespace
}  // namespace talvern::testing

namespace talvern::testing {
namespace {

TEST_F(KitsTest, security_serves_only_defined_unix_accounts) {
  Create("A.B.C", "r8", "1", 0);
  const std::vector<std::string> read{"busctl", "--user", "call", progId, "/OPC", "org.talvern.OPC.Server1",
                                      "Read", "as", "1", "A.B.C"};
  const std::string me = getpwuid(getuid())->pw_name;
  EXPECT_EQ(server->Ask("secure someone.else 131071"), "ok");
  EXPECT_EQ(RunToEnd(read), "");  // refused: busctl prints the error on stderr only
  EXPECT_EQ(api.ConnectOPC("", progId.c_str(), -1), -1);
  EXPECT_EQ(server->Ask("secure " + me + " 0"), "ok");  // defined without access
  EXPECT_EQ(RunToEnd(read), "");
  EXPECT_EQ(server->Ask("secure " + me + " 131071"), "ok");
  EXPECT_EQ(RunToEnd(read).rfind("a((qv)uti) 1 5 d 1 64", 0), 0u);
  EXPECT_GT(api.ConnectOPC("", progId.c_str(), -1), 0);
}

}  // namespace
}  // namespace talvern::testing
