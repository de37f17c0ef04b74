/*
 * Checks COPCServerCore against two fakes: FakeKit, which records each toolkit call as a line of
 * text under a lock, and FakeHost, which counts quit timers. Settings go into the Server key
 * through the platform registry functions. They are written one value at a time with
 * SetServerValue and SetServerDword, or as REGEDIT4 text through ImportTree. The log file is read
 * back whole with ReadLog. CoreTest gives each test a fresh kit and core, and AddDevice puts
 * hand-built devices straight into the core's device list. The cases cover call order at start,
 * client writes, unknown-item activation, the quit timer, shutdown order, descriptor exhaustion
 * and device-list walks that race additions.
 */
#include "server/core/opc_server_core.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>
#include <thread>

#include "platform/paths/windows_path.h"
#include "platform/registry/registry.h"
#include "server/config/config_tree.h"
#include "testing/descriptors_used_up.h"
#include "tools/regtool/reg_file.h"

namespace talvern::server {
namespace {

using namespace platform;

// Records every kit call by name; tags get handles from 100 on.
class FakeKit : public IOpcKit {
 public:
  // Records the update rate, so the start test can see that kKitUpdateRateMs reaches the kit as
  // "Init 50".
  opc::BOOL InitTaOPCSvr(const opc::CLSID&, unsigned rate) override {
    Call("Init " + std::to_string(rate));
    return 1;
  }
  void UninitTaOPCSvr() override { Call("Uninit"); }
  opc::BOOL UpdateRegistry(const opc::CLSID&, const char*, const char*, const char*) override { return 1; }
  opc::BOOL UnregisterServer(const opc::CLSID&, const char*) override { return 1; }
  void SetVendorInfo(const char* vendor) override { Call(std::string("Vendor ") + vendor); }
  // Handles are handed out in creation order from nextHandle, so a fresh kit's first three tags
  // get 100, 101 and 102. The shutdown and descriptor tests expect exactly those numbers.
  opc::TagHandle CreateTag(const char* name, const opc::VARIANT&, unsigned short, opc::BOOL) override {
    Call(std::string("CreateTag ") + name);
    return nextHandle++;
  }
  opc::BOOL RemoveTag(opc::TagHandle tag) override {
    Call("RemoveTag " + std::to_string(tag));
    return 1;
  }
  opc::BOOL UpdateTag(opc::TagHandle tag, const opc::VARIANT&, unsigned short quality) override {
    Call("UpdateTag " + std::to_string(tag) + " " + std::to_string(quality));
    return 1;
  }
  opc::BOOL SuspendTagUpdates(opc::TagHandle tag, opc::BOOL suspend) override {
    Call("Suspend " + std::to_string(tag) + " " + std::to_string(suspend));
    return 1;
  }
  opc::BOOL SetItemLevelAlarm(opc::TagHandle, int, float, opc::DWORD, opc::BOOL) override { return 1; }
  opc::BOOL UserAEMessage(const char* text, opc::DWORD) override {
    Call(std::string("AE ") + text);
    return 1;
  }
  // Always reports no connected clients.
  int NumbrClientConnections() override { return 0; }
  void RequestDisconnect() override { Call("RequestDisconnect"); }
  opc::BOOL EnableNTSecurity(opc::BOOL enable, opc::DWORD level) override {
    Call("Security " + std::to_string(enable) + " " + std::to_string(level));
    return 1;
  }
  // The mask is printed in hex, so the start test can compare the full-access mask as "1ffff".
  opc::BOOL DefineNTUser(const char* group, const char* account, opc::DWORD mask) override {
    std::ostringstream s;
    s << "User " << group << " " << account << " " << std::hex << mask;
    Call(s.str());
    return 1;
  }
  // These setters keep the callback pointers the core installs, so tests can call them the way the
  // kit would from its own threads.
  opc::BOOL EnableWriteNotification2(opc::WriteNotificationProc cb, opc::BOOL convert) override {
    write = cb;
    Call("Write " + std::to_string(convert));
    return 1;
  }
  opc::BOOL EnableUnknownItemNotification(opc::UnknownItemProc cb) override {
    unknown = cb;
    Call("Unknown");
    return 1;
  }
  opc::BOOL EnableItemRemovalNotification(opc::ItemRemovalProc) override {
    Call("Removal");
    return 1;
  }
  opc::BOOL EnableDisconnectNotification(opc::DisconnectProc cb) override {
    disconnect = cb;
    Call("Disconnect");
    return 1;
  }
  opc::BOOL EnableEventMsgs(opc::EventMsgProc) override {
    Call("Events");
    return 1;
  }
  void HoldClientCalls(opc::BOOL hold) override { Call("Hold " + std::to_string(hold)); }

  // Polling threads and kit callbacks call this while the test thread reads, so every append takes
  // the lock.
  void Call(std::string text) {
    std::lock_guard lock(mutex);
    calls.push_back(std::move(text));
  }
  // Returns a copy taken under the lock, so a caller can walk it while other threads keep
  // appending.
  std::vector<std::string> Calls() {
    std::lock_guard lock(mutex);
    return calls;
  }
  // Polling threads may still report while a test clears: every touch of the list takes its lock.
  void Clear() {
    std::lock_guard lock(mutex);
    calls.clear();
  }
  // rfind with start position 0 can only match at the front, so this is a prefix test.
  std::vector<std::string> CallsStartingWith(const std::string& prefix) {
    std::vector<std::string> out;
    for (const auto& c : Calls())
      if (c.rfind(prefix, 0) == 0) out.push_back(c);
    return out;
  }

  opc::TagHandle nextHandle = 100;
  opc::WriteNotificationProc write = nullptr;
  opc::UnknownItemProc unknown = nullptr;
  opc::DisconnectProc disconnect = nullptr;

 private:
  std::mutex mutex;
  std::vector<std::string> calls;
};

// The counter is atomic because StartQuitTimer can run on a kit thread while the test reads it.
// Lookup completions are ignored.
class FakeHost : public ICoreHost {
 public:
  void StartQuitTimer() override { ++quitTimers; }
  void PostHostLookupDone(std::uintptr_t, std::size_t, int) override {}
  std::atomic<int> quitTimers{0};
};

// Creates the Server key, with class "OPC", if it is missing, and stores the bytes exactly as
// given, so a string can carry its own zero. An ASSERT inside a void helper only returns from the
// helper; the calling test goes on.
void SetServerValue(const char* name, DWORD type, const std::string& data) {
  ScopedKey key;
  ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, tree::kServerKey, "OPC", KEY_ALL_ACCESS, key.out(), nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueEx(key.get(), name, type, reinterpret_cast<const BYTE*>(data.data()),
                          static_cast<DWORD>(data.size())),
            ERROR_SUCCESS);
}

// Stores the four bytes of the DWORD in host byte order as a REG_DWORD value.
void SetServerDword(const char* name, DWORD value) {
  SetServerValue(name, REG_DWORD, std::string(reinterpret_cast<const char*>(&value), 4));
}

// Binary mode keeps the CR LF line ends intact for exact comparison; a log that was never created
// reads as an empty string.
std::string ReadLog() {
  std::ifstream in(DefaultLogPath(), std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The kit is declared before the core, so it is destroyed after it. The core's destruction still
// calls RemoveTag on the kit, as the shutdown test shows.
struct CoreTest : ::testing::Test {
  FakeKit kit;
  COPCServerCore core{kit};

  // A device with items named "<device>.<key>.<item>", handles as given.
  CommServer& AddDevice(const std::string& name, std::vector<std::pair<TagHandle, std::string>> items) {
    // The devices are built by hand, without the registry or the kit: the handles are the ones
    // given, not ones from CreateTag. The returned reference stays valid only while the core's
    // list still holds the shared pointer.
    auto device = std::make_shared<CommServer>();
    device->deviceName = name;
    device->SetCore(&core);
    device->CreateStopEvent();
    for (auto& [handle, itemName] : items) {
      auto item = std::make_shared<CTagItem>();
      item->ResetTagItem();
      item->tagHandle = static_cast<std::uintptr_t>(handle);
      item->name = itemName;
      item->commDevice = device.get();
      device->AddItem(item);
    }
    CommServer& ref = *device;
    core.Devices().Append(device);
    return ref;
  }
};

TEST_F(CoreTest, init_server_starts_the_kit_and_installs_the_callbacks_in_order) {
  // The REG_SZ value is 19 bytes, trailing zero included: "alice; bob ,,carol". Semicolons and
  // commas both separate names, spaces are trimmed, and the empty entry between the two commas is
  // dropped, which leaves three users.
  SetServerValue(tree::kEngineerAccounts, REG_SZ, std::string("alice; bob ,,carol\0", 19));
  core.InitServer(opc::CLSID{}, kKitUpdateRateMs);
  // Client calls wait from before the bus name is owned until the start has ended.
  EXPECT_EQ(kit.Calls(), (std::vector<std::string>{
                             "Hold 1", "Init 50", "Write 1", "Unknown", "Removal", "Disconnect", "Events",
                             "Security 0 0", "User Engineers alice 1ffff", "User Engineers bob 1ffff",
                             "User Engineers carol 1ffff"}));
  // Only the hold release is expected after this point, so the start's own calls are cleared
  // first.
  kit.Clear();
  core.ServeClients();
  EXPECT_EQ(kit.Calls(), (std::vector<std::string>{"Hold 0"}));

  // The plain callbacks reach this core.
  FakeHost host;
  core.SetMainWindow(&host);
  // A count of 0 remaining clients starts the quit timer through the host just set.
  kit.disconnect(0);
  EXPECT_EQ(host.quitTimers, 1);
  DWORD error = 0;
  VARIANT v;
  v.vt = VT_R8;
  // No device holds handle 5, so the write is refused through the callback as it would be through
  // the core.
  kit.write(5, &v, &error, "x");
  EXPECT_EQ(error, static_cast<DWORD>(OPC_E_INVALIDHANDLE));
}

TEST_F(CoreTest, without_accounts_setting_no_user_is_defined) {
  core.InitServer(opc::CLSID{}, 50);
  EXPECT_TRUE(kit.CallsStartingWith("User").empty());
}

TEST_F(CoreTest, client_writes_are_handed_to_the_item) {
  CommServer& device = AddDevice("COM1", {{7, "COM1.D.Set"}, {8, "COM1.D.Text"}});
  const auto setPoint = device.FindTagByHandle(7);
  const auto text = device.FindTagByHandle(8);
  text->responseCode = 50;

  auto number = [](double d) {
    VARIANT v;
    v.vt = VT_R8;
    v.dblVal = d;
    return v;
  };

  DWORD error = 0;
  VARIANT v = number(12.5);
  // A number is formatted into a write buffer 10 characters wide with three decimals: 12.5 becomes
  // four spaces and "12.500".
  core.OnClientWrite(7, &v, &error, "");
  EXPECT_EQ(error, 0u);
  EXPECT_EQ(setPoint->WriteBuffer(), "    12.500");
  EXPECT_TRUE(setPoint->WritePending());
  EXPECT_EQ(setPoint->Value().vt, VT_R8);
  EXPECT_DOUBLE_EQ(setPoint->Value().dblVal, 12.5);

  VARIANT longText;
  longText.vt = VT_BSTR;
  // A 300-character string is cut to 255 characters in the write buffer.
  longText.bstrVal = std::string(300, 'a');
  core.OnClientWrite(8, &longText, &error, "");
  EXPECT_EQ(error, 0u);
  EXPECT_EQ(text->WriteBuffer(), std::string(255, 'a'));
  EXPECT_TRUE(text->WritePending());
  EXPECT_EQ(text->Value().vt, VT_BSTR);

  // Handle 9 is on no device, so the write gets the same error as a write to an empty server.
  core.OnClientWrite(9, &v, &error, "");
  EXPECT_EQ(error, 0xC0040001u);

  // A numeric item keeps the type of its value: the number is converted to it, type and data
  // together.
  setPoint->SetValue(MakeLong(1));
  // 3.25 is stored as a VT_I4 of 3, because the item already holds a long. The buffer still
  // carries the written number, as five spaces and "3.250".
  VARIANT written = number(3.25);
  core.OnClientWrite(7, &written, &error, "");
  EXPECT_EQ(setPoint->Value().vt, VT_I4);
  EXPECT_EQ(setPoint->Value().lVal, 3);
  EXPECT_EQ(setPoint->WriteBuffer(), "     3.250");
}

TEST_F(CoreTest, a_number_too_large_for_the_write_buffer_is_refused) {
  CommServer& device = AddDevice("COM1", {{7, "COM1.D.Set"}});
  const auto item = device.FindTagByHandle(7);
  // Each refused number leaves the item untouched: no pending write, an empty buffer and a value
  // of 0.
  for (double huge : {1e300, -1e260}) {
    DWORD error = 0;
    VARIANT v;
    v.vt = VT_R8;
    v.dblVal = huge;
    core.OnClientWrite(7, &v, &error, "");
    EXPECT_EQ(error, static_cast<DWORD>(OPC_E_RANGE)) << huge;
    EXPECT_FALSE(item->WritePending());
    EXPECT_EQ(item->WriteBuffer(), "");
    EXPECT_DOUBLE_EQ(item->ValueNumber(), 0.0);
  }
  // The largest numbers that fit are taken.
  DWORD error = 0;
  VARIANT v;
  v.vt = VT_R8;
  v.dblVal = 1e240;
  core.OnClientWrite(7, &v, &error, "");
  EXPECT_EQ(error, 0u);
  EXPECT_TRUE(item->WritePending());
}

TEST_F(CoreTest, a_write_to_an_empty_server_is_an_invalid_handle) {
  DWORD error = 0;
  VARIANT v;
  v.vt = VT_R8;
  core.OnClientWrite(1, &v, &error, "");
  EXPECT_EQ(error, 0xC0040001u);
}

TEST_F(CoreTest, unknown_item_requests_activate_the_named_on_call_item) {
  // Logging is on, so each request writes a line and the log check at the end sees all six.
  SetServerDword(tree::kLogging, 1);
  const std::string longName(120, 'L');
  CommServer& a = AddDevice("COM1", {{1, "COM1.SCA01.Reading"}, {2, "COM1.SCA01.OnCall"},
                                     {3, "COM1.SCA01." + longName}});
  // "com1" differs from "COM1" only in case, and its OnCall item carries the COM1 name. The first
  // case shows that matching ignores case and reaches both devices.
  CommServer& b = AddDevice("com1", {{4, "com1.X.Y"}, {5, "COM1.SCA01.OnCall"}});
  // COM10 begins with "COM1" but is never matched, so device names are compared whole.
  AddDevice("COM10", {{6, "COM10.SCA01.OnCall"}});
  for (auto* d : {&a, &b})
    for (auto& item : d->ItemsSnapshot()) item->polled = 1;
  // flagM is set on the long-named item: it gets activated but keeps polled at 1.
  a.FindTagByHandle(3)->flagM = 1;

  struct Case {
    const char* path;
    std::string id;
    std::vector<std::string> suspendCalls;
  };
  // A non-empty path, an id without a key and item, an empty device part and an unknown item each
  // lead to no kit call. The 120-character item name is still found.
  const Case cases[] = {
      {"", "com1.sca01.oncall", {"Suspend 2 0", "Suspend 5 0"}},  // both devices of that name
      {"path", "COM1.SCA01.OnCall", {}},
      {"", "COM1", {}},
      {"", ".SCA01.OnCall", {}},
      {"", "COM1.SCA01.Missing", {}},
      {"", "COM1.SCA01." + longName, {"Suspend 3 0"}},
  };
  for (const auto& c : cases) {
    kit.Clear();
    core.OnUnknownItem(c.path, c.id.c_str());
    EXPECT_EQ(kit.Calls(), c.suspendCalls) << c.id;
  }
  EXPECT_EQ(a.FindTagByHandle(2)->polled, 0);
  EXPECT_EQ(b.FindTagByHandle(5)->polled, 0);
  EXPECT_EQ(a.FindTagByHandle(1)->polled, 1);
  EXPECT_EQ(a.FindTagByHandle(3)->polled, 1);  // an M item stays polled

  std::string expected;
  // Every call is logged, including the five that found nothing or were refused.
  for (int i = 0; i < 6; ++i) expected += "unknown item access\r\n";
  EXPECT_EQ(ReadLog(), expected);
}

TEST_F(CoreTest, the_last_client_leaving_starts_the_quit_timer_unless_the_server_stays_active) {
  FakeHost host;
  core.SetMainWindow(&host);
  // One client still connected: no quit timer.
  core.OnClientDisconnect(1);
  EXPECT_EQ(host.quitTimers, 0);
  // While StayActive is set, even the last client leaving starts no timer.
  core.SetStayActive(1);
  core.OnClientDisconnect(0);
  EXPECT_EQ(host.quitTimers, 0);
  core.SetStayActive(0);
  core.OnClientDisconnect(0);
  EXPECT_EQ(host.quitTimers, 1);
}

TEST_F(CoreTest, a_last_client_leaving_before_the_main_window_exists_still_ends_the_server) {
  // Both disconnects come before any host exists. They leave one pending quit, which is replayed
  // once when the main window is set.
  core.OnClientDisconnect(0);
  core.OnClientDisconnect(0);
  FakeHost host;
  core.SetMainWindow(&host);
  EXPECT_EQ(host.quitTimers, 1);
  // The pending quit is used once.
  FakeHost later;
  core.SetMainWindow(&later);
  EXPECT_EQ(later.quitTimers, 0);
}

TEST(StayActive, counts_only_as_a_dword) {
  // An absent value reads as 0, and so does a REG_SZ "1": only a REG_DWORD counts.
  EXPECT_EQ(ReadStayActive(), 0u);
  SetServerValue(tree::kStayActive, REG_SZ, "1");
  EXPECT_EQ(ReadStayActive(), 0u);
  SetServerDword(tree::kStayActive, 1);
  EXPECT_EQ(ReadStayActive(), 1u);
}

// Three devices with one tag each. Only the "_tag"-prefixed value becomes a tag, named without its
// prefix, so TagSet creates none. COM3 carries DisableComm, so its thread never starts. The
// CommDevices key holds Version "2.4.7".
constexpr char kTree[] =
    "REGEDIT4\n\n"
    "[HKEY_LOCAL_MACHINE\\Software\\Talvern Electronics\\KyrelOPC\\CommDevices]\n"
    "\"Version\"=\"2.4.7\"\n\n"
    "[HKEY_LOCAL_MACHINE\\Software\\Talvern Electronics\\KyrelOPC\\CommDevices\\10_0_0_5]\n"
    "\"Serial\"=\"9600,o,7,1 RS232 fixed\"\n\n"
    "[HKEY_LOCAL_MACHINE\\Software\\Talvern Electronics\\KyrelOPC\\CommDevices\\10_0_0_5\\SCA01]\n"
    "\"_tagReading\"=\"*01X01\\\\r~0~0\"\n\"TagSet\"=\"x\"\n\n"
    "[HKEY_LOCAL_MACHINE\\Software\\Talvern Electronics\\KyrelOPC\\CommDevices\\COM2]\n"
    "\"Serial\"=\"9600,o,7,1 RS232 fixed\"\n\"CommDevice\"=dword:00000003\n\n"
    "[HKEY_LOCAL_MACHINE\\Software\\Talvern Electronics\\KyrelOPC\\CommDevices\\COM2\\SCA02]\n"
    "\"_tagReading\"=\"*02X01\\\\r~0~0\"\n\"TagSet\"=\"x\"\n\n"
    "[HKEY_LOCAL_MACHINE\\Software\\Talvern Electronics\\KyrelOPC\\CommDevices\\COM3]\n"
    "\"Serial\"=\"9600,o,7,1 RS232 fixed\"\n\"DisableComm\"=\"1\"\n\n"
    "[HKEY_LOCAL_MACHINE\\Software\\Talvern Electronics\\KyrelOPC\\CommDevices\\COM3\\SCA03]\n"
    "\"_tagReading\"=\"*03X01\\\\r~0~0\"\n\"TagSet\"=\"x\"\n"
    // COM2 names a line that is not there: no test opens a serial port of the machine.
    "\n[HKEY_LOCAL_MACHINE\\HARDWARE\\DEVICEMAP\\SERIALCOMM]\n"
    "\"/nonexistent/kyrel-test-line\"=\"COM2\"\n";

// A failed import ends only this helper; the message comes from the importer.
void ImportTree(const std::string& text) {
  std::string error;
  ASSERT_TRUE(regfile::ImportRegText(text, error)) << error;
}

TEST_F(CoreTest, setup_loads_the_tree_and_its_version_text) {
  SetServerDword(tree::kLogging, 1);
  ImportTree(kTree);
  EXPECT_EQ(core.SetupCommAndTags(), 0);
  EXPECT_EQ(core.VersionText(), "2.4.7");
  EXPECT_EQ(core.Devices().Size(), 3u);
  EXPECT_EQ(kit.CallsStartingWith("CreateTag"),
            (std::vector<std::string>{"CreateTag 10_0_0_5.SCA01.Reading", "CreateTag COM2.SCA02.Reading",
                                      "CreateTag COM3.SCA03.Reading"}));
  // rfind from position 0 checks that the log begins with the setup line.
  EXPECT_EQ(ReadLog().rfind("Setup Comm and Tags\r\n", 0), 0u);
}

TEST_F(CoreTest, version_text_rules) {
  struct Case {
    std::string reg;
    std::string expected;
  };
  const std::string key = "[HKEY_LOCAL_MACHINE\\Software\\Talvern Electronics\\KyrelOPC\\CommDevices]\n";
  // With no CommDevices key the version defaults to "2.1.0". With the key but no Version value it
  // is empty. 29 characters are kept, but 30 characters, 31 bytes with the zero, give an empty
  // text. Raw bytes are read up to the first zero byte.
  const Case cases[] = {
      {"", "2.1.0"},                                              // no CommDevices key
      {key, ""},                                                  // no Version value
      {key + "\"Version\"=\"" + std::string(29, '9') + "\"\n", std::string(29, '9')},
      {key + "\"Version\"=\"" + std::string(30, '9') + "\"\n", ""},  // 31 bytes with its zero
      {key + "\"Version\"=hex(1):33,2e,31,00,39\n", "3.1"},       // up to the first zero byte
  };
  for (const auto& c : cases) {
    // Each case starts from a deleted CommDevices tree, with a fresh kit and core, so no earlier
    // case's version carries over.
    RegDeleteTree(HKEY_LOCAL_MACHINE, tree::kCommDevicesKey);
    if (!c.reg.empty()) ImportTree("REGEDIT4\n\n" + c.reg);
    FakeKit k;
    COPCServerCore fresh(k, "");
    fresh.SetupCommAndTags();
    EXPECT_EQ(fresh.VersionText(), c.expected) << c.reg;
  }
}

TEST_F(CoreTest, shutdown_stops_every_thread_before_the_kit_and_then_leaves_the_kit_alone) {
  ImportTree(kTree);
  core.SetupCommAndTags();
  core.StartCommThreads();
  const auto devices = core.Devices().Get();
  EXPECT_TRUE((*devices)[0]->ThreadStarted());
  EXPECT_TRUE((*devices)[1]->ThreadStarted());
  EXPECT_FALSE((*devices)[2]->ThreadStarted());  // DisableComm

  kit.Clear();
  core.StopKit();
  // A stop is requested from every device, the disabled COM3 included, even though its thread
  // never ran.
  EXPECT_TRUE((*devices)[0]->StopRequested());
  EXPECT_TRUE((*devices)[2]->StopRequested());
  auto calls = kit.Calls();
  // The serial loop shows the item of a port it cannot open as not connected (8) until it stops.
  std::erase_if(calls, [](const std::string& c) { return c.starts_with("UpdateTag") && c.ends_with(" 8"); });
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls.back(), "Uninit");  // after both threads marked their items out of service
  // Each of the two started threads marks its item with quality 28 before Uninit.
  EXPECT_EQ(calls[0].substr(calls[0].size() - 3), " 28");
  EXPECT_EQ(calls[1].substr(calls[1].size() - 3), " 28");

  kit.Clear();
  VARIANT v;
  // After StopKit the core no longer reaches the kit: UpdateTag returns 0, CreateTag returns -1,
  // and the unknown-item and serve calls record nothing.
  EXPECT_EQ(core.UpdateTag(100, v, 192), 0);
  EXPECT_EQ(core.CreateTag("x", v, 64, 0), -1);
  core.OnUnknownItem("", "10_0_0_5.SCA01.Reading");
  core.ServeClients();
  EXPECT_TRUE(kit.Calls().empty());
}

// Out of descriptors, a device added at run time cannot run its polling thread: the log says why
// and its item shows a lost connection instead of the good quality it was made with.
TEST_F(CoreTest, a_device_added_at_run_time_whose_thread_cannot_run_logs_why_and_its_item_is_not_connected) {
  SetServerDword(tree::kLogging, 1);
  core.LogMessage("Setup Comm and Tags");
  {
    // The descriptors stay used up only within this block, so the log can be read after it.
    talvern::testing::DescriptorsUsedUp usedUp;
    ASSERT_TRUE(usedUp.Ok());
    const CommServerPtr device = core.AddCommDeviceAtRunTime("COM9");
    auto item = std::make_shared<CTagItem>();
    item->ResetTagItem();
    item->name = "COM9.D.Reading";
    // The fresh kit's first tag gets handle 100 and is created with quality 192. The failed thread
    // later turns it to 8.
    item->tagHandle = static_cast<std::uintptr_t>(core.CreateTag(item->name.c_str(), item->Value(), 192, 0));
    item->commDevice = device.get();
    device->AddItem(item);
    EXPECT_TRUE(device->CannotPoll());
  }
  EXPECT_EQ(kit.CallsStartingWith("UpdateTag"), std::vector<std::string>{"UpdateTag 100 8"});
  const std::string log = ReadLog();
  // Finding the line after a CR LF proves that the device line was appended after the setup line,
  // even though it was written while no descriptor was free.
  EXPECT_NE(log.find("\r\nCOM9 1 ,error= 4 Error during creation of polling thread "), std::string::npos) << log;
}

TEST(CoreShutdown, the_destruction_of_the_core_removes_the_tags_of_every_device) {
  ImportTree(kTree);
  FakeKit kit;
  {
    COPCServerCore core(kit);
    core.SetupCommAndTags();
    core.StartCommThreads();
  }
  // Destroying the core removes the tags of all three devices, in creation order.
  EXPECT_EQ(kit.CallsStartingWith("RemoveTag"),
            (std::vector<std::string>{"RemoveTag 100", "RemoveTag 101", "RemoveTag 102"}));
}

TEST(CoreShutdown, kit_callbacks_never_reach_a_core_being_destroyed) {
  FakeKit kit;
  auto core = std::make_unique<COPCServerCore>(kit, "");
  core->InitServer(opc::CLSID{}, 50);
  auto device = std::make_shared<CommServer>();
  device->SetCore(core.get());
  auto item = std::make_shared<CTagItem>();
  item->tagHandle = 100;
  device->AddItem(item);
  core->Devices().Append(device);
  // Dropping the local pointers leaves the core's device list as the only owner of the device and
  // item.
  device.reset();
  item.reset();

  // A disconnect still under way on a kit thread when the core goes: the core waits for it.
  struct BlockingHost : ICoreHost {
    void StartQuitTimer() override {
      entered.set_value();
      release.get_future().wait();
      kit->Call("callback done");
    }
    void PostHostLookupDone(std::uintptr_t, std::size_t, int) override {}
    FakeKit* kit = nullptr;
    std::promise<void> entered, release;
  } host;
  host.kit = &kit;
  core->SetMainWindow(&host);
  // The kit thread blocks inside StartQuitTimer, so the disconnect callback is still running when
  // teardown starts.
  std::thread kitThread([&] { kit.disconnect(0); });
  host.entered.get_future().wait();
  std::thread teardown([&] { core.reset(); });
  // The pause gives the teardown time to reach tag removal. If it did not wait for the callback,
  // RemoveTag 100 would be recorded before "callback done".
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  host.release.set_value();
  kitThread.join();
  teardown.join();
  const auto calls = kit.Calls();
  const auto done = std::find(calls.begin(), calls.end(), "callback done");
  const auto removed = std::find(calls.begin(), calls.end(), "RemoveTag 100");
  ASSERT_NE(removed, calls.end());
  EXPECT_LT(done - calls.begin(), removed - calls.begin());

  // Afterwards a call is refused, not lost in silence.
  DWORD error = 0;
  VARIANT v;
  v.vt = VT_R8;
  // The callbacks stay installed in the kit after the core is gone. The write must be refused with
  // an error, and the disconnect and unknown-item calls must return without touching the old core.
  kit.write(100, &v, &error, "x");
  EXPECT_EQ(error, static_cast<DWORD>(OPC_E_INVALIDHANDLE));
  kit.disconnect(0);
  kit.unknown("", "A.B.C");
}

// Devices joining the list on one thread (the automation object) while the kit callbacks and the
// lookup relay walk it on others: each walk must hold the list it walks. The sanitizer builds
// report a walk over a list that was replaced and freed under it.
TEST_F(CoreTest, walks_of_the_device_list_survive_devices_added_meanwhile) {
  struct Walk {
    const char* name;
    std::function<void()> run;
  };
  const Walk walks[] = {
      {"OnClientWrite",
       [this] {
         DWORD error = 0;
         VARIANT v;
         v.vt = VT_R8;
         v.dblVal = 1.0;
         core.OnClientWrite(99999, &v, &error, "");
       }},
      {"OnUnknownItem", [this] { core.OnUnknownItem("", "D.K.Missing"); }},
      {"NotifyHostResolved", [this] { core.NotifyHostResolved(99999, 0, 0); }},
  };
  // Each walk races 150 added devices, with handles 1000 to 1149.
  constexpr int kAdded = 150;
  for (const Walk& walk : walks) {
    SCOPED_TRACE(walk.name);
    std::atomic<bool> adding{true};
    std::atomic<bool> walking{false};
    std::thread adder([&] {
      while (!walking) std::this_thread::yield();
      for (int i = 0; i < kAdded; ++i) {
        CommServer& d = AddDevice("D", {{1000 + i, "D.K.Item"}});
        // The stop is set so that a lookup completion walking the list does not wait on these
        // devices.
        d.SetStop();  // a lookup completion need not wait for it
      }
      adding = false;
    });
    int walked = 0;
    // A do-while makes at least one walk happen even if the adder finishes first.
    do {
      walking = true;
      walk.run();
      ++walked;
    } while (adding);
    adder.join();
    EXPECT_GT(walked, 0);
    // The list is emptied so the next walk starts from no devices and its handles do not repeat.
    core.Devices().TakeAll();
  }
}

TEST_F(CoreTest, host_lookup_completions_go_to_every_device) {
  CommServer& a = AddDevice("A", {});
  CommServer& b = AddDevice("B", {});
  // Device A is stopped with no lookup posted, so its wait ends at once without marking it done.
  a.SetStop();  // no lookup of its own: its wait ends at once
  b.lookupHandle = 9;
  b.lookupPosted.Set();
  // Only device B, whose lookup handle is 9 and whose lookup was posted, is marked done.
  core.NotifyHostResolved(9, 100, 0);
  EXPECT_TRUE(b.lookupDone.IsSet());
  EXPECT_FALSE(a.lookupDone.IsSet());
}

}  // namespace
}  // namespace talvern::server
