/*
 * Wraps one client-kit connection. It holds the connection and group handles (-1 when there is
 * none), the server and item names as zero-ended byte buffers passed to the kit, and a table of
 * item handles filled in the order items are added. ConnectToOPC comes before items are named or
 * added, and ActivateOPCTag makes the group with its first item. Single reads and writes call the
 * kit on the caller's thread. ReadOPCEntries and CloseConnection run their calls on the call
 * thread, so a server that stops answering holds the caller at most the given limit.
 */
#include "logger/opc_connect.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "logger/logger_error.h"
#include "platform/com/hresult.h"

namespace talvern::logger {

namespace {
// The kit only announces a shutdown; the data logger carries on until it is closed.
void ShutdownNotificationCallback(std::int32_t) {}

void CheckIndex(std::int32_t index) {
  // Valid indexes are 0 to kMaxItems - 1; anything else raises the subscript LoggerError.
  if (index < 0 || index >= OPCConnect::kMaxItems) throw SubscriptOutOfRange();
}
}  // namespace

OPCConnect::OPCConnect(ClientKit& kit, std::function<void(const std::string&)> log)
    : kit_(kit), log_(std::move(log)) {
  myconnectionhandle = -1;
  InitSettings();
}

void OPCConnect::InitSettings() {
  myenablebuf = true;
  mymachinebytes[0] = 0;
  mynamebufsize = 299;
  myrate = platform::MakeShort(0);
  mydeadband = 0.0f;
  mygroupbytes[0] = 0;
  mynumselecteditems = 0;
  myservername.clear();
  mygrouphandle = -1;
}

void OPCConnect::TextToBytes(const std::string& text, std::array<char, kBufferBytes>& bytes) {
  bytes.fill(0);
  // The copy keeps at least the last byte zero, which BytesToText relies on to find the end.
  const std::size_t n = std::min<std::size_t>(text.size(), kBufferBytes - 1);
  std::memcpy(bytes.data(), text.data(), n);
}

std::string OPCConnect::BytesToText(const std::array<char, kBufferBytes>& bytes) {
  return std::string(bytes.data(), strnlen(bytes.data(), kBufferBytes - 1));
}

void OPCConnect::SetMyServerName(const std::string& strIn) {
  myservername = strIn;
  TextToBytes(strIn, myserverbytes);
}

std::int32_t OPCConnect::ConnectToOPC() {
  // A held handle is reused, but the log line, the shutdown hook and the item count are still
  // redone on every call; buffering on passes -1, off passes 0.
  if (myconnectionhandle == -1) {
    myconnectionhandle = kit_.ConnectOPC(mymachinebytes.data(), myserverbytes.data(), myenablebuf ? -1 : 0);
  }
  log_(myservername + " handle= " + std::to_string(myconnectionhandle));
  kit_.EnableShutdownNotification(myconnectionhandle, &ShutdownNotificationCallback);
  return kit_.NumberOfOPCItems(myconnectionhandle);
}

void OPCConnect::GetOPCItemsName(std::int16_t k, std::string& str1) {
  // The caller counts items from one, the kit from zero, so k = 1 asks for kit item 0.
  kit_.GetOPCItemName(myconnectionhandle, k - 1, myitembytes.data(), mynamebufsize);
  str1 = BytesToText(myitembytes);
  log_(str1);
}

// While there is no group, any count passes, because making the group resets the count to 1.
bool OPCConnect::HasRoomForItem() const { return mygrouphandle == -1 || mynumselecteditems < kMaxItems; }

std::int32_t OPCConnect::ActivateOPCTag(std::int32_t, const std::string& strName) {
  if (!HasRoomForItem()) throw SubscriptOutOfRange();
  mynumselecteditems += 1;
  TextToBytes(strName, myitembytes);
  if (mygrouphandle == -1) {
    VARIANT rate;
    std::int32_t requested = 0;
    // If the rate cannot become a long, 0 is asked for; the kit may change the requested rate, and
    // the value it hands back becomes myrate.
    if (platform::SUCCEEDED(platform::VariantChangeType(&rate, &myrate, 0, platform::VT_I4))) requested = rate.lVal;
    mygrouphandle = kit_.AddOPCGroup(myconnectionhandle, mygroupbytes.data(), &requested, &mydeadband);
    myrate = platform::MakeLong(requested);
    log_("Addopcgrp");
    // The item that made the group is its first, whatever the count was before.
    mynumselecteditems = 1;
  }
  const std::int32_t handle = kit_.AddOPCItem(myconnectionhandle, mygrouphandle, myitembytes.data());
  // The nth item added goes into slot n - 1.
  myitemhandles[static_cast<std::size_t>(mynumselecteditems - 1)] = handle;
  log_("item hand = " + std::to_string(handle));
  return 0;
}

VARIANT OPCConnect::ReadOPCEntry(std::int16_t i, VARIANT& filestamp, std::int32_t& Quality) {
  CheckIndex(i);
  FILETIME stamp{};
  kit_.ReadOPCItem(myconnectionhandle, mygrouphandle, myitemhandles[static_cast<std::size_t>(i)], &myitemdata, &stamp,
                   &myquality);
  double date = 0.0;
  kit_.ConvertFileTimeToVBDate(&stamp, &date);
  filestamp = platform::MakeDate(date);
  Quality = myquality;
  return myitemdata;
}

std::int32_t OPCConnect::GetNumItems() { return kit_.NumberOfOPCItems(myconnectionhandle); }

std::int32_t OPCConnect::RemoveOPCGroupCl() {
  if (myconnectionhandle >= 0 && mygrouphandle >= 0) kit_.RemoveOPCGroup(myconnectionhandle, mygrouphandle);
  // The handle is cleared even when no removal call was made.
  mygrouphandle = -1;
  return 0;
}

void OPCConnect::DisconnectServer() {
  if (myconnectionhandle != -1) kit_.DisconnectOPC(myconnectionhandle);
  myconnectionhandle = -1;
}

std::int32_t OPCConnect::WriteOPCItemCl(const VARIANT& var1, std::int32_t itemno, std::int32_t async) {
  CheckIndex(itemno);
  return kit_.WriteOPCItem(myconnectionhandle, mygrouphandle, myitemhandles[static_cast<std::size_t>(itemno)], &var1,
                           async);
}

std::vector<OPCConnect::Reading> OPCConnect::ReadOPCEntries(int count, std::chrono::milliseconds limit) {
  if (count > kMaxItems) throw SubscriptOutOfRange();
  // The handles are copied so the call thread never reads the table this object goes on changing.
  const std::vector<std::int32_t> handles(myitemhandles.begin(), myitemhandles.begin() + count);
  // Shared with the call thread, which may go on reading after the caller stopped waiting.
  struct Answers {
    std::mutex mutex;  // guards the fields below
    std::vector<Reading> readings;  // those answered so far, in item order
    bool taken = false;             // the caller has them; an answer after that is dropped
  };
  auto answers = std::make_shared<Answers>();
  calls_.Run(
      [&kit = kit_, connection = myconnectionhandle, group = mygrouphandle, handles,
       answers](const std::atomic<bool>& abandoned) {
        // Once the caller gives up, the job stops between items rather than reading the rest.
        for (std::size_t i = 0; i < handles.size() && !abandoned; ++i) {
          Reading r;
          FILETIME stamp{};
          try {
            kit.ReadOPCItem(connection, group, handles[i], &r.value, &stamp, &r.quality);
          } catch (const LoggerError&) {
            // A failed item is marked and the loop goes on to the next one.
            r.failed = true;
          }
          std::lock_guard lock(answers->mutex);
          // An answer after the caller took the results is dropped, and the job ends.
          if (answers->taken) return;
          answers->readings.push_back(std::move(r));
        }
      },
      limit);
  // A slow server answers a few items in time: those keep their readings (the first item, the
  // logged one, is read first), and only the others read as a server that is gone.
  std::vector<Reading> readings;
  {
    std::lock_guard lock(answers->mutex);
    // After this the job adds nothing, so the readings moved out are final.
    answers->taken = true;
    readings = std::move(answers->readings);
  }
  Reading notConnected;
  notConnected.quality = platform::OPC_QUALITY_NOT_CONNECTED;
  // With five items and two answered in time, three read NOT_CONNECTED. When Run refused because
  // an earlier job still hangs, every item does.
  readings.resize(handles.size(), notConnected);
  if (!readings.empty()) {
    // The last reading becomes myitemdata and myquality, as ReadOPCEntry leaves them.
    myitemdata = readings.back().value;
    myquality = readings.back().quality;
  }
  return readings;
}

void OPCConnect::CloseConnection(std::chrono::milliseconds limit) {
  const std::int32_t connection = myconnectionhandle;
  const std::int32_t group = mygrouphandle;
  // The handles are cleared before any call, so this object counts as disconnected even while the
  // server does not answer.
  mygrouphandle = -1;
  myconnectionhandle = -1;
  if (connection == -1) return;
  calls_.Run(
      // Both calls are made even when the caller stopped waiting: the connection still goes once
      // the server answers again, if the program has not ended by then.
      [&kit = kit_, connection, group](const std::atomic<bool>&) {
        // Each call has its own try, so a failed group removal still goes on to the disconnect.
        try {
          if (connection >= 0 && group >= 0) kit.RemoveOPCGroup(connection, group);
        } catch (const LoggerError&) {
        }
        try {
          kit.DisconnectOPC(connection);
        } catch (const LoggerError&) {
        }
      },
      limit);
}

}  // namespace talvern::logger
