// The connection class over a kit in memory, and the binding of the real kit library by name.
#include <gtest/gtest.h>

#include <type_traits>

#include "kits/opcclient/TaOPCClient.h"
#include "logger/logger_error.h"
#include "logger/opc_connect.h"
#include "logger/tests/fake_kit.h"

namespace talvern::logger {
namespace {

using testing::FakeKit;

// The binding's function types are the kit header's, function by function.
static_assert(std::is_same_v<decltype(&::NumberOfOPCServers), kit::NumberOfOPCServersProc>);
// A function type here that differs from the kit header's fails the build, not a call made later
// through the bound symbol.
static_assert(std::is_same_v<decltype(&::GetOPCServerName), kit::GetOPCServerNameProc>);
static_assert(std::is_same_v<decltype(&::ConnectOPC), kit::ConnectOPCProc>);
static_assert(std::is_same_v<decltype(&::EnableShutdownNotification), kit::EnableShutdownNotificationProc>);
static_assert(std::is_same_v<decltype(&::NumberOfOPCItems), kit::NumberOfOPCItemsProc>);
static_assert(std::is_same_v<decltype(&::GetOPCItemName), kit::GetOPCItemNameProc>);
static_assert(std::is_same_v<decltype(&::AddOPCGroup), kit::AddOPCGroupProc>);
static_assert(std::is_same_v<decltype(&::AddOPCItem), kit::AddOPCItemProc>);
static_assert(std::is_same_v<decltype(&::ReadOPCItem), kit::ReadOPCItemProc>);
static_assert(std::is_same_v<decltype(&::ConvertFileTimeToVBDate), kit::ConvertFileTimeToVBDateProc>);
static_assert(std::is_same_v<decltype(&::WriteOPCItem), kit::WriteOPCItemProc>);
static_assert(std::is_same_v<decltype(&::RemoveOPCGroup), kit::RemoveOPCGroupProc>);
static_assert(std::is_same_v<decltype(&::DisconnectOPC), kit::DisconnectOPCProc>);

// Each test gets a fresh fake kit, a log of the connection's messages, and a connection over the
// kit; SetUp gives the kit two items and names the server before any test connects.
struct OpcConnectTest : ::testing::Test {
  FakeKit kit;
  std::vector<std::string> log;
  // Declared after kit and log, so both already exist when the connection is built from them,
  // since members are built in declaration order.
  OPCConnect connection{kit, [this](const std::string& s) { log.push_back(s); }};
  void SetUp() override {
    kit.items = {{"COM1.M1.Temp", platform::MakeDouble(12.5), 192}, {"B", platform::MakeDouble(1), 192}};
    connection.SetMyServerName("TalvernOPC.Kyrel");
  }
};

// A second ConnectToOPC must not reconnect, but it re-enables shutdown notification on handle 7
// and logs the new name; both calls return the kit's two items.
TEST_F(OpcConnectTest, connects_once_and_reports_the_item_count_every_time) {
  EXPECT_EQ(connection.ConnectToOPC(), 2);
  connection.SetMyServerName("Other.Server");
  EXPECT_EQ(connection.ConnectToOPC(), 2);
  EXPECT_EQ(kit.Count("ConnectOPC"), 1);
  // The only connect carries the name set in SetUp, not the one set later.
  EXPECT_EQ(kit.calls.front(), "ConnectOPC |TalvernOPC.Kyrel|-1");
  EXPECT_EQ(kit.Count("EnableShutdownNotification 7"), 2);
  EXPECT_EQ(log, (std::vector<std::string>{"TalvernOPC.Kyrel handle= 7", "Other.Server handle= 7"}));
}

// Index 1 names the kit's item 0, and a short name read after a long one must keep none of the
// long one's bytes.
TEST_F(OpcConnectTest, names_come_from_index_minus_one_without_leftover_bytes) {
  connection.ConnectToOPC();
  kit.items = {{"A.Long.Name.Here", {}, 192}, {"S.x", {}, 192}};
  std::string name;
  connection.GetOPCItemsName(1, name);
  EXPECT_EQ(name, "A.Long.Name.Here");
  connection.GetOPCItemsName(2, name);
  EXPECT_EQ(name, "S.x");
  // Index 2 asks the kit for item 1, passing 299 as the second argument.
  EXPECT_EQ(kit.calls.back(), "GetOPCItemName 1 299");
  EXPECT_EQ(log.back(), "S.x");
}

// Names pass unchanged, except that a 305-character name reaches the kit as its first 300
// characters.
TEST_F(OpcConnectTest, item_names_reach_the_kit_exactly_and_cut_at_300) {
  connection.ConnectToOPC();
  connection.ActivateOPCTag(1, "Longer.Item.Name");
  connection.ActivateOPCTag(1, "S.x");
  connection.ActivateOPCTag(1, std::string(305, 'n'));
  EXPECT_EQ(kit.calls[kit.calls.size() - 3], "AddOPCItem 1 Longer.Item.Name");
  EXPECT_EQ(kit.calls[kit.calls.size() - 2], "AddOPCItem 1 S.x");
  EXPECT_EQ(kit.calls.back(), "AddOPCItem 1 " + std::string(300, 'n'));
}

// Only the first item makes a group (asking rate 0); once it is removed, the next group asks for
// 250, the rate the kit granted.
TEST_F(OpcConnectTest, first_item_makes_the_group_and_later_groups_ask_for_the_granted_rate) {
  connection.ConnectToOPC();
  kit.grantedRate = 250;
  connection.ActivateOPCTag(1, "A");
  connection.ActivateOPCTag(1, "B");
  EXPECT_EQ(kit.Count("AddOPCGroup '' 0"), 1);
  // The count covers the current group only: two items give handles 101 and 102 in slots 0 and 1.
  EXPECT_EQ(connection.mynumselecteditems, 2);
  EXPECT_EQ(connection.ItemHandle(0), 101);
  EXPECT_EQ(connection.ItemHandle(1), 102);
  EXPECT_EQ(log, (std::vector<std::string>{"TalvernOPC.Kyrel handle= 7", "Addopcgrp", "item hand = 101",
                                           "item hand = 102"}));

  // Removal passes connection 7 and group 1 to the kit and clears the group handle to -1.
  connection.RemoveOPCGroupCl();
  EXPECT_EQ(kit.calls.back(), "RemoveOPCGroup 7 1");
  EXPECT_EQ(connection.mygrouphandle, -1);
  // The new group gets handle 2, and its first item takes slot 0 again, with count 1 and handle
  // 103.
  connection.ActivateOPCTag(1, "C");
  EXPECT_EQ(kit.Count("AddOPCGroup '' 250"), 1);
  EXPECT_EQ(connection.mygrouphandle, 2);
  EXPECT_EQ(connection.mynumselecteditems, 1);
  EXPECT_EQ(connection.ItemHandle(0), 103);
}

// Four adds fill slots 0 to 3 with handles 101 to 104, so writing index 3 reaches item 104;
// indexes 301 and -1 throw LoggerError.
TEST_F(OpcConnectTest, reads_and_writes_use_the_handle_at_that_index) {
  connection.ConnectToOPC();
  for (const char* name : {"COM1.M1.Temp", "B", "B", "B"}) connection.ActivateOPCTag(1, name);
  VARIANT stamp;
  std::int32_t quality = 0;
  const VARIANT value = connection.ReadOPCEntry(0, stamp, quality);
  EXPECT_EQ(value.dblVal, 12.5);
  EXPECT_EQ(quality, 192);
  EXPECT_EQ(stamp.vt, platform::VT_DATE);
  EXPECT_EQ(stamp.date, 45000.5);
  connection.WriteOPCItemCl(platform::MakeDouble(2.5), 3, 1);
  ASSERT_EQ(kit.writes.size(), 1u);
  EXPECT_EQ(kit.writes[0].item, 104);
  EXPECT_EQ(kit.writes[0].async, 1);
  EXPECT_THROW(connection.ReadOPCEntry(301, stamp, quality), LoggerError);
  EXPECT_THROW(connection.WriteOPCItemCl(platform::MakeDouble(1), -1, 0), LoggerError);
}

TEST_F(OpcConnectTest, item_beyond_the_handle_table_is_refused_without_changes) {
  connection.ConnectToOPC();
  for (int i = 0; i < OPCConnect::kMaxItems; ++i) connection.ActivateOPCTag(1, "B");
  EXPECT_FALSE(connection.HasRoomForItem());
  // Counted before the refused add, so the check below shows the refusal reached no kit call.
  const int added = kit.Count("AddOPCItem");
  try {
    connection.ActivateOPCTag(1, "B");
    FAIL() << "no failure";
  } catch (const LoggerError& e) {
    EXPECT_EQ(e.number(), kErrSubscript);
  }
  EXPECT_EQ(connection.mynumselecteditems, OPCConnect::kMaxItems);
  EXPECT_EQ(kit.Count("AddOPCItem"), added);
}

// With no connection, removing and disconnecting call nothing; after connecting, disconnect passes
// handle 7 and resets the handle to -1.
TEST_F(OpcConnectTest, remove_and_disconnect_without_a_connection_call_nothing) {
  connection.RemoveOPCGroupCl();
  connection.DisconnectServer();
  EXPECT_TRUE(kit.calls.empty());
  EXPECT_EQ(connection.mygrouphandle, -1);
  connection.ConnectToOPC();
  connection.DisconnectServer();
  EXPECT_EQ(kit.calls.back(), "DisconnectOPC 7");
  EXPECT_EQ(connection.myconnectionhandle, -1);
}

// InitSettings clears the group, the item count and the server name, but the connection handle
// stays 7.
TEST_F(OpcConnectTest, init_settings_forgets_the_group_but_keeps_the_connection) {
  connection.ConnectToOPC();
  connection.ActivateOPCTag(1, "A");
  connection.InitSettings();
  EXPECT_EQ(connection.mygrouphandle, -1);
  EXPECT_EQ(connection.mynumselecteditems, 0);
  EXPECT_EQ(connection.myconnectionhandle, 7);
  EXPECT_EQ(connection.ServerName(), "");
}

// A kit library that cannot be bound fails at its first call, not at NewLibraryClientKit, and with
// a different error number for a missing file than for a missing function.
TEST(LibraryKit, missing_library_or_function_is_a_failure_not_a_call) {
  auto none = NewLibraryClientKit("/nonexistent/libTaOPCClient.so");
  try {
    none->NumberOfOPCServers(0, "");
    FAIL() << "no failure";
  } catch (const LoggerError& e) {
    EXPECT_EQ(e.number(), kErrKitMissing);
    EXPECT_STREQ(e.what(), "File not found: TaOPCClient");
    EXPECT_EQ(e.lastError(), ENOENT);  // the system's reason, for the "Error in Write" box
  }
  auto wrong = NewLibraryClientKit("libm.so.6");  // loads, but has none of the kit's functions
  try {
    wrong->ConnectOPC("", "X", -1);
    FAIL() << "no failure";
  } catch (const LoggerError& e) {
    EXPECT_EQ(e.number(), kErrEntryMissing);
    EXPECT_STREQ(e.what(), "Can't find DLL entry point ConnectOPC in TaOPCClient");
  }
}

// With the real library bound, a zero FILETIME converts to date 0.0 with result 0.
TEST(LibraryKit, binds_the_kit_beside_the_program) {
  // The kit sits beside the test program in the build folder, as it sits beside Tallybook.
  ClientKit& kit = LibraryClientKit();
  FILETIME zero{};
  // Starts at -1 so the check shows the call wrote the date.
  double date = -1;
  EXPECT_EQ(kit.ConvertFileTimeToVBDate(&zero, &date), 0);
  EXPECT_EQ(date, 0.0);
}

}  // namespace
}  // namespace talvern::logger
