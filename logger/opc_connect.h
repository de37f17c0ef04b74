#pragma once
// OPCConnect: the data logger's one connection to one OPC server, through the client kit: the
// kit's connection handle, one group and the handles of the items added to it.
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "logger/client_kit.h"
#include "logger/kit_call_thread.h"
#include "platform/com/variant.h"

namespace talvern::logger {

class OPCConnect {
 public:
  static constexpr int kBufferBytes = 301;
  static constexpr int kMaxItems = 301;  // entries of myitemhandles

  // log receives the diagnostic lines (the main window's start-up log).
  OPCConnect(ClientKit& kit, std::function<void(const std::string&)> log);

  void InitSettings();
  void SetMyServerName(const std::string& strIn);
  std::int32_t ConnectToOPC();
  // k counts from 1.
  void GetOPCItemsName(std::int16_t k, std::string& str1);
  std::int32_t ActivateOPCTag(std::int32_t opt, const std::string& strName);
  // i counts from 0.
  VARIANT ReadOPCEntry(std::int16_t i, VARIANT& filestamp, std::int32_t& Quality);
  std::int32_t GetNumItems();
  std::int32_t RemoveOPCGroupCl();
  void DisconnectServer();
  std::int32_t WriteOPCItemCl(const VARIANT& var1, std::int32_t itemno, std::int32_t async);

  // One item's answer to a sample's read.
  struct Reading {
    VARIANT value;
    std::int32_t quality = 0;
    bool failed = false;  // the kit itself failed (library or function missing)
  };
  // Reads entries 0 to count - 1 for one sample, as ReadOPCEntry does each, but the kit's calls
  // run on the connection's call thread and the caller waits for them at most `limit`. Each entry
  // whose answer came in that time has it; every other entry (all of them while an earlier call
  // still waits for the server) is empty with quality "not connected", as a server that is gone
  // reads. An answer that comes later is dropped.
  std::vector<Reading> ReadOPCEntries(int count, std::chrono::milliseconds limit);
  // RemoveOPCGroupCl and DisconnectServer for the program's end, waiting at most `limit` for the
  // server; skipped while an earlier call still waits for it (the connection closes with the
  // process, and the server drops the client and its group with it).
  void CloseConnection(std::chrono::milliseconds limit);
  // A call on the connection's call thread still waits for the server.
  bool CallStillWaiting() const { return calls_.Busy(); }

  // Whether one more item fits the handle table; an item that does not fit is refused before
  // anything is changed, so the window's lists and the table stay in step.
  bool HasRoomForItem() const;

  // Text to bytes: the low 8 bits of each character, at most 300, the rest zero.
  static void TextToBytes(const std::string& text, std::array<char, kBufferBytes>& bytes);
  // Bytes to text: up to the first zero, so nothing of a longer earlier name is left over.
  static std::string BytesToText(const std::array<char, kBufferBytes>& bytes);

  bool myenablebuf = true;
  VARIANT myrate;
  std::int32_t myquality = 0;
  float mydeadband = 0.0f;
  std::int32_t myconnectionhandle = -1;
  std::int32_t mygrouphandle = -1;
  VARIANT myitemdata;
  std::int16_t mynumselecteditems = 0;

 private:
  ClientKit& kit_;
  std::function<void(const std::string&)> log_;
  std::array<char, 101> mymachinebytes{};
  std::array<char, kBufferBytes> myserverbytes{};
  std::array<char, kBufferBytes> myitembytes{};
  std::array<char, kBufferBytes> mygroupbytes{};
  std::array<std::int32_t, kMaxItems> myitemhandles{};
  std::int16_t mynamebufsize = 299;
  std::string myservername;
  KitCallThread calls_;

 public:
  // Read-only views for the window and tests.
  std::int32_t ItemHandle(int index) const { return myitemhandles.at(static_cast<std::size_t>(index)); }
  const std::string& ServerName() const { return myservername; }
};

}  // namespace talvern::logger
