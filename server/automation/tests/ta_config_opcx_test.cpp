/*
 * Tests for CTAConfigOPCX, an automation object that edits the devices and tags held by a
 * COPCServerCore. The fixture builds a FakeKit, a core over it, and the object over the core, then
 * fills the core's device list directly. A test sets names and settings through the object's
 * setters and calls TagOperation (codes 1 to 5) or DeviceOperation (codes 1 to 3). It then checks
 * the returned AutomationResult, the tag calls the kit recorded, and the items left on each
 * device. One test polls a simulated instrument on a real thread, and another races a second
 * object that adds devices against lookups.
 */
#include "server/automation/ta_config_opcx.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "server/comm/polling_threads.h"
#include "server/config/config_reader.h"
#include "server/core/opc_server_core.h"
#include "server/protocol/tag_driver_a.h"
#include "server/protocol/tag_driver_b.h"
#include "tools/simulator/simulator.h"

namespace talvern::server {
namespace {

using namespace platform;

// Records the tag calls; tags get handles from 100 on, clients are counted as set.
class FakeKit : public IOpcKit {
 public:
  // The setup, security and notification entry points report success and record nothing, so only
  // tag creation, removal and suspension show up in Calls().
  opc::BOOL InitTaOPCSvr(const opc::CLSID&, unsigned) override { return 1; }
  void UninitTaOPCSvr() override {}
  opc::BOOL UpdateRegistry(const opc::CLSID&, const char*, const char*, const char*) override { return 1; }
  opc::BOOL UnregisterServer(const opc::CLSID&, const char*) override { return 1; }
  void SetVendorInfo(const char*) override {}
  // Reads dblVal whatever vt says, and std::to_string prints six decimals, so Number(4.5) is
  // recorded as "4.500000". Handles are handed out as 100, 101 and so on in creation order, so the
  // first tag a test creates gets 100.
  opc::TagHandle CreateTag(const char* name, const opc::VARIANT& v, unsigned short quality, opc::BOOL writable) override {
    Call("CreateTag " + std::string(name) + " " + std::to_string(v.dblVal) + " " + std::to_string(quality) + " " +
         std::to_string(writable));
    return nextHandle++;
  }
  // The handle is recorded so a test can tell which tag was removed, e.g. "RemoveTag 7" for a
  // loaded item with handle 7.
  opc::BOOL RemoveTag(opc::TagHandle tag) override {
    Call("RemoveTag " + std::to_string(tag));
    return 1;
  }
  opc::BOOL UpdateTag(opc::TagHandle, const opc::VARIANT&, unsigned short) override { return 1; }
  // The flag is printed as an integer, so a suspension is recorded as "Suspend 100 1".
  opc::BOOL SuspendTagUpdates(opc::TagHandle tag, opc::BOOL suspend) override {
    Call("Suspend " + std::to_string(tag) + " " + std::to_string(suspend));
    return 1;
  }
  opc::BOOL SetItemLevelAlarm(opc::TagHandle, int, float, opc::DWORD, opc::BOOL) override { return 1; }
  opc::BOOL UserAEMessage(const char*, opc::DWORD) override { return 1; }
  // Returns the public field, so a test sets the client count by assigning clients.
  int NumbrClientConnections() override { return clients; }
  void RequestDisconnect() override {}
  opc::BOOL EnableNTSecurity(opc::BOOL, opc::DWORD) override { return 1; }
  opc::BOOL DefineNTUser(const char*, const char*, opc::DWORD) override { return 1; }
  opc::BOOL EnableWriteNotification2(opc::WriteNotificationProc, opc::BOOL) override { return 1; }
  opc::BOOL EnableUnknownItemNotification(opc::UnknownItemProc) override { return 1; }
  opc::BOOL EnableItemRemovalNotification(opc::ItemRemovalProc) override { return 1; }
  opc::BOOL EnableDisconnectNotification(opc::DisconnectProc) override { return 1; }
  opc::BOOL EnableEventMsgs(opc::EventMsgProc) override { return 1; }
  void HoldClientCalls(opc::BOOL) override {}

  // Appends under the mutex. Calls() copies the list under the same lock, so a test reads a
  // snapshot rather than the live vector.
  void Call(std::string text) {
    std::lock_guard lock(mutex);
    calls.push_back(std::move(text));
  }
  std::vector<std::string> Calls() {
    std::lock_guard lock(mutex);
    return calls;
  }

  std::mutex mutex;
  std::vector<std::string> calls;
  // Starts at 100 so kit-made handles cannot be mistaken for the small handles (6, 7) given to
  // items built by AddLoadedItem.
  opc::TagHandle nextHandle = 100;
  int clients = 0;
};

// Builds a VT_R8 variant, the only kind whose payload the fake's CreateTag prints correctly.
VARIANT Number(double d) {
  VARIANT v;
  v.vt = VT_R8;
  v.dblVal = d;
  return v;
}

// Members are built in declaration order, and that order is needed: core takes kit by reference
// and object takes core. The object's guard is 4711, which Quit must be given, and its quit
// callback only counts calls in quits.
struct Automation : ::testing::Test {
  FakeKit kit;
  COPCServerCore core{kit};
  int quits = 0;
  CTAConfigOPCX object{core, 4711, [this] { ++quits; }};

  // A loaded device without a polling thread.
  CommServer& AddDevice(const std::string& name) {
    // The device list holds the shared pointer. No polling thread is started, so item edits never
    // wait for a poll.
    auto device = std::make_shared<CommServer>();
    device->deviceName = name;
    device->SetCore(&core);
    device->CreateStopEvent();
    // The reference is taken before Append, so it does not depend on what Append does with the
    // local pointer; it stays valid while the list holds the device.
    CommServer& ref = *device;
    core.Devices().Append(device);
    return ref;
  }
  // An item as the loader makes it: the driver of its device type, its full name, its slots.
  TagItemPtr AddLoadedItem(CommServer& device, const std::string& fullName, TagHandle handle, int deviceType,
                           int slotBlock = kDefaultSlotBlock) {
    // ResetTagItem runs first so every field not set below has its reset value. responseCode 10,
    // the request and baseSlot 6 are the values later tests expect to read back or see kept.
    CTagItem definition;
    definition.ResetTagItem();
    definition.deviceType = deviceType;
    definition.responseCode = 10;
    definition.request = "*01X01\r";
    definition.name = fullName;
    definition.tagHandle = static_cast<std::uintptr_t>(handle);
    definition.commDevice = &device;
    definition.baseSlot = 6;
    definition.slotBlock = slotBlock;
    // CreateTagForType picks the concrete item class from deviceType. resultSlot is set on the
    // made item afterwards, and a rewrite must keep it.
    TagItemPtr item = CConfigReader::CreateTagForType(definition);
    item->resultSlot = 7;
    device.AddItem(item);
    return item;
  }
  // The ASSERTs here return only from this helper, so a failed setter marks the test failed but
  // the test body goes on.
  void Name(const std::string& comm, const std::string& dev, const std::string& item) {
    ASSERT_TRUE(object.SetCommDeviceName(comm).Ok());
    ASSERT_TRUE(object.SetDeviceName(dev).Ok());
    ASSERT_TRUE(object.SetItemName(item).Ok());
  }
};

// Each text property has a fixed width. A string of exactly that width is taken, e.g. 39 'a's for
// ItemName. One more character gives E_INVALIDARG with the property's name in the message, and the
// value already stored is kept.
TEST_F(Automation, texts_longer_than_their_field_are_refused_and_change_nothing) {
  struct Case {
    const char* property;
    std::size_t width;
    std::function<AutomationResult(CTAConfigOPCX&, const std::string&)> put;
    std::function<std::string(CTAConfigOPCX&)> get;
  };
  const std::vector<Case> cases = {
      {"Request", 99, &CTAConfigOPCX::SetRequest, &CTAConfigOPCX::Request},
      {"ItemName", 39, &CTAConfigOPCX::SetItemName, &CTAConfigOPCX::ItemName},
      {"DeviceName", 99, &CTAConfigOPCX::SetDeviceName, &CTAConfigOPCX::DeviceName},
      {"CommDeviceName", 199, &CTAConfigOPCX::SetCommDeviceName, &CTAConfigOPCX::CommDeviceName},
      {"Serial", 30, &CTAConfigOPCX::SetSerial, &CTAConfigOPCX::Serial},
      {"Locator", 255, &CTAConfigOPCX::SetLocator, &CTAConfigOPCX::Locator},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.property);
    const std::string fits(c.width, 'a');
    ASSERT_TRUE(c.put(object, fits).Ok());
    const AutomationResult tooLong = c.put(object, fits + "b");
    EXPECT_EQ(tooLong.hr, E_INVALIDARG);
    EXPECT_NE(tooLong.message.find(c.property), std::string::npos) << tooLong.message;
    EXPECT_EQ(c.get(object), fits);
  }
}

// The comm name is given as "com1" while the device is "COM1". The add still finds the device, and
// the tag's name uses the text as given.
TEST_F(Automation, tag_add_makes_the_tag_and_hands_a_driverless_copy_to_the_named_device) {
  CommServer& device = AddDevice("COM1");
  Name("com1", "K1", "Reading");
  object.SetValue(Number(4.5));
  ASSERT_TRUE(object.SetRequest("*01X01\r").Ok());
  object.SetOnCall(1);

  ASSERT_TRUE(object.TagOperation(1).Ok());
  // Expects one CreateTag with value 4.5, quality 192 and writable 0, then updates on the new
  // handle 100 suspended.
  EXPECT_EQ(kit.Calls(), (std::vector<std::string>{"CreateTag com1.K1.Reading 4.500000 192 0", "Suspend 100 1"}));
  const auto items = device.ItemsSnapshot();
  ASSERT_EQ(items.size(), 1u);
  // A tag added at run time becomes a CRunTimeTagItem, not a driver class. Its resultSlot stays
  // -1, and the object keeps its ItemName after the add.
  EXPECT_NE(dynamic_cast<CRunTimeTagItem*>(items[0].get()), nullptr);
  EXPECT_EQ(items[0]->name, "com1.K1.Reading");
  EXPECT_EQ(items[0]->tagHandle, 100u);
  EXPECT_EQ(items[0]->request, "*01X01\r");
  EXPECT_EQ(items[0]->ValueNumber(), 4.5);
  EXPECT_EQ(items[0]->resultSlot, -1);
  EXPECT_EQ(object.ItemName(), "Reading");

  // An empty name does nothing; a device that does not exist gets no tag either.
  kit.calls.clear();
  ASSERT_TRUE(object.SetItemName("").Ok());
  EXPECT_TRUE(object.TagOperation(1).Ok());
  Name("COM9", "K1", "Reading");
  // An unknown device gives E_INVALIDARG naming it, with no tag created; the empty item name
  // before it returned Ok and also did nothing.
  const AutomationResult unknown = object.TagOperation(1);
  EXPECT_EQ(unknown.hr, E_INVALIDARG);
  EXPECT_NE(unknown.message.find("COM9"), std::string::npos);
  EXPECT_TRUE(kit.Calls().empty());
  EXPECT_EQ(device.ItemCount(), 1u);
}

// Clients find items by walking the branches of their names; a name with an empty part between
// the separators would be listed but never reached.
TEST_F(Automation, tag_add_refuses_names_the_item_tree_cannot_hold) {
  // A null refusedProperty marks a case that must be added. Otherwise it is the property the
  // refusal message must name.
  struct Case {
    const char* deviceName;
    const char* itemName;
    const char* refusedProperty;  // null: added
  };
  // A device name may not be empty or contain a dot. An item name may contain inner dots
  // ("Max.Reading") but not leading, trailing or doubled ones, or a lone dot.
  const Case cases[] = {
      {"", "Reading", "DeviceName"},    {".", "Reading", "DeviceName"},    {"a.b", "Reading", "DeviceName"},
      {"K1.", "Reading", "DeviceName"}, {"K1", ".", "ItemName"},           {"K1", ".Reading", "ItemName"},
      {"K1", "Reading.", "ItemName"},   {"K1", "a..b", "ItemName"},        {"K1", "Reading", nullptr},
      {"K1", "Max.Reading", nullptr},
  };
  CommServer& device = AddDevice("COM1");
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.deviceName) + "|" + c.itemName);
    kit.calls.clear();
    const std::size_t before = device.ItemCount();
    // One device serves every case, so an added case is checked by the count growing by one from
    // before.
    Name("COM1", c.deviceName, c.itemName);
    const AutomationResult r = object.TagOperation(1);
    if (c.refusedProperty == nullptr) {
      EXPECT_TRUE(r.Ok()) << r.message;
      EXPECT_EQ(device.ItemCount(), before + 1);
    } else {
      EXPECT_EQ(r.hr, E_INVALIDARG);
      EXPECT_NE(r.message.find(c.refusedProperty), std::string::npos) << r.message;
      EXPECT_TRUE(kit.Calls().empty());
      EXPECT_EQ(device.ItemCount(), before);
    }
  }
}

// Two items sit on the device, so the lookup by name must pick the second (handle 7) rather than
// the first.
TEST_F(Automation, item_settings_are_read_and_rewritten_keeping_tag_device_and_slots) {
  CommServer& device = AddDevice("COM1");
  AddLoadedItem(device, "COM1.K1.First", 6, 0);
  const TagItemPtr loaded = AddLoadedItem(device, "COM1.K1.Reading", 7, 0);
  Name("COM1", "K1", "Reading");

  // Operation 2 copies the item's settings into the object: response code 10 and the request set
  // by AddLoadedItem.
  ASSERT_TRUE(object.TagOperation(2).Ok());
  EXPECT_EQ(object.ResponseCode(), 10);
  EXPECT_EQ(object.Request(), "*01X01\r");
  EXPECT_EQ(object.ItemName(), "Reading");  // still finds the item afterwards

  object.SetResponseCode(12);
  object.SetDeviceType(15);
  object.SetValue(Number(3.25));
  // Operation 3 rewrites from the object's settings: response code 12, device type 15, value 3.25.
  ASSERT_TRUE(object.TagOperation(3).Ok());
  const auto items = device.ItemsSnapshot();
  ASSERT_EQ(items.size(), 2u);
  const TagItemPtr& rewritten = items[1];
  // The rewrite puts a new item in the same place, so loaded still shows response code 10.
  EXPECT_NE(rewritten, loaded);  // a fresh item took its place; the old one was never half-copied
  EXPECT_EQ(loaded->responseCode, 10);
  EXPECT_EQ(rewritten->responseCode, 12);
  EXPECT_EQ(rewritten->ValueNumber(), 3.25);
  EXPECT_EQ(rewritten->name, "COM1.K1.Reading");
  EXPECT_EQ(rewritten->tagHandle, 7u);
  EXPECT_EQ(rewritten->commDevice, &device);
  EXPECT_EQ(rewritten->baseSlot, 6);
  EXPECT_EQ(rewritten->resultSlot, 7);
  // Name, handle, device, base slot and result slot come from the old item; the class comes from
  // the new device type 15. FindTagByHandle(7) must now return the replacement.
  EXPECT_NE(dynamic_cast<CTagDriverB*>(rewritten.get()), nullptr);  // the driver of device type 15
  EXPECT_EQ(device.FindTagByHandle(7), rewritten);

  // A run-time item stays without a driver.
  ASSERT_TRUE(object.SetItemName("Added").Ok());
  // The object's device type is still 15 from above, yet rewriting a tag added at run time leaves
  // it a CRunTimeTagItem, the third item on the device.
  ASSERT_TRUE(object.TagOperation(1).Ok());
  ASSERT_TRUE(object.TagOperation(3).Ok());
  EXPECT_NE(dynamic_cast<CRunTimeTagItem*>(device.ItemsSnapshot()[2].get()), nullptr);
}

// The item's key took a slot block for the drivers its items had when loaded. A rewrite to a
// driver that uses more slots would write over the next instrument's readings: it is refused.
TEST_F(Automation, a_rewrite_must_fit_the_slot_block_of_the_items_key) {
  struct Case {
    int keyBlock;
    int deviceType;
    int responseCode;
    bool fits;
  };
  // Whether a type and response code fit depends on the key's block. For example, type 20 with
  // code 54 is refused in a block of 3 but fits a block of 13.
  const Case cases[] = {
      {3, 20, 54, false},  // a 13-field line into a block of 3
      {3, 21, 84, false},
      {3, 30, 1, false},
      {13, 22, 50, false},
      {3, 20, 10, true},
      {3, 15, 12, true},
      {13, 20, 54, true},
      {19, 35, 31, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.keyBlock) + " " + std::to_string(c.deviceType) + "~" +
                 std::to_string(c.responseCode));
    // Each case gets a fresh device, removed at the end, so the "COM1" lookup finds only this
    // case's item at index 0.
    CommServer& device = AddDevice("COM1");
    const TagItemPtr loaded = AddLoadedItem(device, "COM1.K1.Reading", 7, 0, c.keyBlock);
    Name("COM1", "K1", "Reading");
    object.SetDeviceType(c.deviceType);
    object.SetResponseCode(c.responseCode);

    const AutomationResult r = object.TagOperation(3);
    const TagItemPtr now = device.ItemsSnapshot()[0];
    if (c.fits) {
      ASSERT_TRUE(r.Ok()) << r.message;
      EXPECT_NE(now.get(), loaded.get());
      EXPECT_EQ(now->deviceType, c.deviceType);
      // A replacement keeps the key's slot block rather than one taken from the new device type.
      EXPECT_EQ(now->slotBlock, c.keyBlock);
    } else {
      EXPECT_EQ(r.hr, E_INVALIDARG);
      EXPECT_NE(r.message.find("COM1.K1"), std::string::npos) << r.message;
      // A refused rewrite gives E_INVALIDARG naming the key "COM1.K1", and the same item object
      // stays in the list.
      EXPECT_EQ(now.get(), loaded.get());  // the old item polls on, unchanged
    }
    core.Devices().Remove(&device);
  }
}

TEST_F(Automation, remove_takes_the_items_of_the_name_out_and_removes_their_tags) {
  CommServer& device = AddDevice("COM1");
  const TagItemPtr first = AddLoadedItem(device, "COM1.K1.First", 6, 0);
  AddLoadedItem(device, "COM1.K1.Reading", 7, 0);
  Name("COM1", "K1", "Reading");
  // Operation 4 removes the named item and its tag. Only handle 7 is removed, and First is left as
  // the device's only item.
  ASSERT_TRUE(object.TagOperation(4).Ok());
  EXPECT_EQ(kit.Calls(), (std::vector<std::string>{"RemoveTag 7"}));
  EXPECT_EQ(device.ItemsSnapshot(), (std::vector<TagItemPtr>{first}));
}

TEST_F(Automation, tag_reset_is_refused_whole_when_the_value_cannot_be_made_a_number) {
  struct Case {
    const char* value;
    bool resets;
  };
  // The text is converted before anything is reset. Surrounding spaces are accepted, so " 12.5 "
  // converts, while "no number" leaves every setting as it was.
  const Case cases[] = {{"no number", false}, {" 12.5 ", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    object.SetResponseCode(50);
    object.SetDeviceType(22);
    object.SetOnCall(1);
    ASSERT_TRUE(object.SetItemName("Text").Ok());
    ASSERT_TRUE(object.SetRequest("*01X01\r").Ok());
    VARIANT text;
    text.vt = VT_BSTR;
    text.bstrVal = c.value;
    object.SetValue(text);

    // Operation 5 resets the settings. Response code, device type, on-call flag and item name go
    // to zero or empty, and the value becomes VT_R8 0.0.
    const AutomationResult r = object.TagOperation(5);
    EXPECT_EQ(r.Ok(), c.resets) << r.message;
    EXPECT_EQ(object.ResponseCode(), c.resets ? 0 : 50);
    EXPECT_EQ(object.DeviceType(), c.resets ? 0 : 22);
    EXPECT_EQ(object.OnCall(), c.resets ? 0 : 1);
    EXPECT_EQ(object.ItemName(), c.resets ? "" : "Text");
    EXPECT_EQ(object.Request(), "*01X01\r");  // a reset keeps the request
    const VARIANT after = object.Value();
    if (c.resets) {
      EXPECT_EQ(after.vt, VT_R8);
      EXPECT_EQ(after.dblVal, 0.0);
    } else {
      EXPECT_EQ(after.vt, VT_BSTR);
      EXPECT_EQ(after.bstrVal, c.value);
    }
  }
}

TEST_F(Automation, unknown_items_and_operation_numbers_are_refused_and_change_nothing) {
  CommServer& device = AddDevice("COM1");
  AddLoadedItem(device, "COM1.K1.Reading", 7, 0);
  Name("COM1", "K1", "Other");
  object.SetResponseCode(99);
  // Read, rewrite and remove of an absent item each give OPC_E_UNKNOWNITEMID with the full name
  // "COM1.K1.Other". The failed read leaves the object's response code at 99.
  for (int code : {2, 3, 4}) {
    const AutomationResult r = object.TagOperation(code);
    EXPECT_EQ(r.hr, OPC_E_UNKNOWNITEMID) << code;
    EXPECT_NE(r.message.find("COM1.K1.Other"), std::string::npos) << r.message;
  }
  EXPECT_EQ(object.ResponseCode(), 99);
  // Tag operation codes outside 1 to 5 and device operation codes outside 1 to 3 give
  // E_INVALIDARG.
  for (int code : {0, 6, -1}) EXPECT_EQ(object.TagOperation(code).hr, E_INVALIDARG) << code;
  for (int code : {0, 4}) EXPECT_EQ(object.DeviceOperation(code).hr, E_INVALIDARG) << code;
  // The loaded item keeps response code 10 and no tag call was made, so none of the failed
  // operations changed anything.
  EXPECT_EQ(device.ItemsSnapshot()[0]->responseCode, 10);
  EXPECT_TRUE(kit.Calls().empty());
}

TEST_F(Automation, device_settings_are_read_and_written_by_name) {
  CommServer& device = AddDevice("10_0_0_5");
  device.Locator = "10.0.0.5";
  device.ReadInterval = 700;
  device.Serial = "9600,o,7,1";
  device.PortNumber = 2101;

  ASSERT_TRUE(object.SetCommDeviceName("10_0_0_9").Ok());
  object.SetReadInterval(1);
  // A read of an unknown device gives E_INVALIDARG and leaves the object's ReadInterval at 1.
  EXPECT_EQ(object.DeviceOperation(2).hr, E_INVALIDARG);
  EXPECT_EQ(object.ReadInterval(), 1);

  ASSERT_TRUE(object.SetCommDeviceName("10_0_0_5").Ok());
  // The read copies Locator, ReadInterval, Serial and CommDevice (4) from the device found by
  // name.
  ASSERT_TRUE(object.DeviceOperation(2).Ok());
  EXPECT_EQ(object.Locator(), "10.0.0.5");
  EXPECT_EQ(object.ReadInterval(), 700);
  EXPECT_EQ(object.Serial(), "9600,o,7,1");
  EXPECT_EQ(object.CommDevice(), 4);

  ASSERT_TRUE(object.SetLocator("10.0.0.6").Ok());
  object.SetResponseWaitTime(333);
  object.SetDeviceReserved(5);
  // The write copies the object's settings onto the device found by name; the device's name is not
  // among them.
  ASSERT_TRUE(object.DeviceOperation(3).Ok());
  EXPECT_EQ(device.Locator, "10.0.0.6");
  EXPECT_EQ(device.ResponseWaitTime, 333);
  EXPECT_EQ(device.reserved, 5);
  EXPECT_EQ(device.PortNumber, 2101);  // not one of the eight
  EXPECT_EQ(device.deviceName, "10_0_0_5");
}

// Wait times and intervals put at run time are stored as given, but a negative one must not make
// the device's thread wait for ever: the device keeps polling and later operations on it still
// find it between two items.
TEST_F(Automation, negative_wait_times_put_at_run_time_never_stall_the_device) {
  sim::Simulator instrument;
  ASSERT_TRUE(instrument.AddInstrument(1, 0));
  ASSERT_TRUE(instrument.Start({}));
  sim::Fault silent;
  silent.kind = sim::FaultKind::NoReply;
  // With NoReply, every poll of item 7 waits the full 300 ms ResponseWaitTime, so an edit may have
  // to wait for a poll in progress.
  instrument.InjectFault(1, silent);  // every exchange waits its whole reply time
  // ConfigLoaded is set before the device's thread is started.
  core.ConfigLoaded().Set();
  CommServer& device = AddDevice("127_0_0_1");
  device.Locator = "127.0.0.1";
  device.PortNumber = instrument.Port();
  device.ReadInterval = 50;
  device.ResponseWaitTime = 300;
  AddLoadedItem(device, "127_0_0_1.K1.Reading", 7, 0);
  ASSERT_TRUE(device.StartThread(&EthernetThreadProc, THREAD_PRIORITY_NORMAL));
  // Until the loop asks the instrument, an edit runs without waiting for it.
  for (int i = 0; i < 6000 && instrument.Record().empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // Waits up to 6000 × 10 ms, 60 s, for the instrument's first request, so edits below run while
  // polling is under way.
  ASSERT_FALSE(instrument.Record().empty());

  struct Case {
    const char* setting;
    void (CTAConfigOPCX::*put)(std::int32_t);
    std::int32_t (CTAConfigOPCX::*get)() const;
  };
  const Case cases[] = {
      {"ResponseWaitTime", &CTAConfigOPCX::SetResponseWaitTime, &CTAConfigOPCX::ResponseWaitTime},
      {"ReadInterval", &CTAConfigOPCX::SetReadInterval, &CTAConfigOPCX::ReadInterval},
  };
  // The device is read first, so the write at each case copies its real settings and only the one
  // under test becomes -1.
  ASSERT_TRUE(object.SetCommDeviceName("127_0_0_1").Ok());
  ASSERT_TRUE(object.DeviceOperation(2).Ok());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting);
    // The original value is restored and written back after each case, so the second case runs on
    // an unchanged device.
    const std::int32_t kept = (object.*c.get)();
    (object.*c.put)(-1);
    ASSERT_TRUE(object.DeviceOperation(3).Ok());
    // Each read needs a break after an item: the second comes after an item polled throughout
    // with the negative value.
    for (int read = 0; read < 2; ++read) {
      const AutomationResult r = object.DeviceOperation(2);
      ASSERT_TRUE(r.Ok()) << r.message;
    }
    // The negative value is stored and read back as given.
    EXPECT_EQ((object.*c.get)(), -1);

    (object.*c.put)(kept);
    const AutomationResult undo = object.DeviceOperation(3);
    ASSERT_TRUE(undo.Ok()) << undo.message;
  }
}

TEST_F(Automation, device_add_makes_a_polled_device_with_the_defaults) {
  // Without a comm device name, operation 1 is refused and adds nothing.
  EXPECT_EQ(object.DeviceOperation(1).hr, E_INVALIDARG);  // no name: nothing
  EXPECT_EQ(core.Devices().Size(), 0u);
  ASSERT_TRUE(object.SetCommDeviceName("127_0_0_1").Ok());
  object.SetReadInterval(5);  // the object's settings are not the new device's
  ASSERT_TRUE(object.DeviceOperation(1).Ok());
  // The added device has its own defaults, ReadInterval 2500 and CommDevice 4, not the object's 5.
  // Its thread is started and its stop event exists.
  const auto devices = core.Devices().Get();
  ASSERT_EQ(devices->size(), 1u);
  const CommServer& added = *devices->front();
  EXPECT_EQ(added.deviceName, "127_0_0_1");
  EXPECT_EQ(added.ReadInterval, 2500);
  EXPECT_EQ(added.CommDevice, 4);
  EXPECT_TRUE(added.ThreadStarted());
  EXPECT_NE(added.StopEvent(), nullptr);
}

// One client adds devices while another looks devices and items up by name: each lookup walks
// the device list that the additions replace. The sanitizer builds report a walk over a freed list.
TEST_F(Automation, lookups_survive_devices_added_meanwhile) {
  // A second object on the same core adds 300 devices. Its quit callback does nothing.
  constexpr int kAdded = 300;
  CTAConfigOPCX adder{core, 4711, [] {}};
  std::atomic<bool> adding{true};
  std::atomic<bool> lookingUp{false};
  // The adder waits for the first lookup, so additions overlap lookups. The do-while makes at
  // least one lookup even if adding ends quickly.
  std::thread adding_client([&] {
    while (!lookingUp) std::this_thread::yield();
    for (int i = 0; i < kAdded; ++i) {
      EXPECT_TRUE(adder.SetCommDeviceName("D" + std::to_string(i)).Ok());
      EXPECT_TRUE(adder.DeviceOperation(1).Ok());
    }
    adding = false;
  });
  // "NONE" is never added (the adder adds D0 to D299), so every lookup must fail: E_INVALIDARG for
  // the device and OPC_E_UNKNOWNITEMID for the tag.
  Name("NONE", "K", "Item");
  int lookups = 0;
  do {
    lookingUp = true;
    EXPECT_EQ(object.DeviceOperation(2).hr, E_INVALIDARG);
    EXPECT_EQ(object.TagOperation(2).hr, OPC_E_UNKNOWNITEMID);
    ++lookups;
  } while (adding);
  adding_client.join();
  // All 300 additions must be in the list afterwards.
  EXPECT_EQ(core.Devices().Size(), static_cast<std::size_t>(kAdded));
  EXPECT_GT(lookups, 0);
}

TEST_F(Automation, quit_needs_the_guard_and_client_count_is_the_kits) {
  // Quit with any guard other than 4711 returns false and does not call the callback. The right
  // guard calls it once.
  EXPECT_FALSE(object.Quit(4712));
  EXPECT_EQ(quits, 0);
  EXPECT_TRUE(object.Quit(4711));
  EXPECT_EQ(quits, 1);
  kit.clients = 3;
  // ClientCount returns the kit's count, here the 3 set on the fake.
  EXPECT_EQ(object.ClientCount(), 3);
  EXPECT_EQ(object.TestText(), "test version");
  EXPECT_EQ(object.DisabledText(), "disabled feature");
}

}  // namespace
}  // namespace talvern::server
