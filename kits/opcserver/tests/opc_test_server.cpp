// A small server on the kit for the cross-process tests: it registers itself, serves the bus and
// takes commands on standard input, one per line; callbacks and answers go to standard output.
//   create <name> <r8|i4|bstr> <value> <writable 0|1>  -> "handle <h>"
//   oncall <handle>          suspend the tag; a client asking for its name resumes it
//   update <handle> <value> <quality>
//   alarm <handle> <level> <limit> <severity>
//   ramp <handle> <count> <interval ms>   updates 1..count, then "ramped"
//   message <severity> <text>
//   secure <account> <mask>  security on, the account defined with that mask
//   refuse <error>           the write callback answers with that error from now on
//   clients | disconnect | unregister | quit
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <iostream>
#include <limits.h>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "kits/opcserver/TaOPCSvr.h"
#include "platform/com/c_locale_text.h"

using namespace talvern::opc;
using namespace talvern::platform;

namespace {

std::mutex outMutex;
std::mutex onCallMutex;
std::map<std::string, TagHandle> onCall;  // folded name -> suspended tag
std::map<TagHandle, VARTYPE> types;
DWORD refuseWith = 0;

void Say(const std::string& line) {
  std::lock_guard lock(outMutex);
  std::cout << line << std::endl;
}

std::string Text(const VARIANT& v) {
  std::ostringstream out;
  switch (v.vt) {
    case VT_R8: out << v.dblVal; break;
    case VT_I4: out << v.lVal; break;
    case VT_BSTR: out << v.bstrVal; break;
    default: out << "?";
  }
  return out.str();
}

VARIANT Make(VARTYPE vt, const std::string& text) {
  if (vt == VT_I4) return MakeLong(std::stoi(text));
  if (vt == VT_BSTR) return MakeText(text);
  return MakeDouble(std::stod(text));
}

void OnWrite(TagHandle tag, VARIANT* value, DWORD* error, const char*) {
  Say("write " + std::to_string(tag) + " " + std::to_string(value->vt) + " " + Text(*value));
  *error = refuseWith;
}

void OnUnknown(const char* path, const char* id) {
  Say(std::string("unknown [") + path + "] " + id);
  std::lock_guard lock(onCallMutex);
  auto it = onCall.find(AsciiLower(id));
  if (it != onCall.end() && !*path) SuspendTagUpdates(it->second, FALSE);
}

void OnDisconnect(DWORD remaining) {
  Say("disconnected " + std::to_string(remaining));
  // Started by the bus for a client: leave with the last client, as the server does.
  if (remaining == 0 && std::getenv("DBUS_STARTER_BUS_TYPE")) std::_Exit(0);
}

const CLSID kClass{0x5A6B7C8D, 0x1234, 0x4321, {0x8A, 0x9B, 0x10, 0x21, 0x32, 0x43, 0x54, 0x65}};

}  // namespace

int main(int argc, char** argv) {
  const std::string progId = argc > 1 ? argv[1] : "TalvernTest.Server";
  char self[PATH_MAX] = {};
  if (readlink("/proc/self/exe", self, sizeof self - 1) < 0) return 2;
  // Started by the bus, the class is already registered: the kit takes its name from there.
  const bool activated = std::getenv("DBUS_STARTER_BUS_TYPE") != nullptr;
  if (!activated) UpdateRegistry(kClass, progId.c_str(), "Test OPC Server", self);
  if (!InitTaOPCSvr(kClass, 50)) {
    Say("init failed");
    return 1;
  }
  EnableWriteNotification2(OnWrite, TRUE);
  EnableUnknownItemNotification(OnUnknown);
  EnableDisconnectNotification(OnDisconnect);
  EnableNTSecurity(FALSE, 0);
  SetVendorInfo("Talvern test vendor");
  Say("ready");

  if (activated) {
    CreateTag("Started.By.Bus", MakeDouble(1.0), OPC_QUALITY_GOOD, FALSE);
    for (;;) pause();
  }
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string cmd;
    in >> cmd;
    if (cmd == "create") {
      std::string name, type, value;
      int writable = 0;
      in >> name >> type >> value >> writable;
      const VARTYPE vt = type == "i4" ? VT_I4 : type == "bstr" ? VT_BSTR : VT_R8;
      const TagHandle h = CreateTag(name.c_str(), Make(vt, value), OPC_QUALITY_UNCERTAIN, writable);
      types[h] = vt;
      Say("handle " + std::to_string(h));
    } else if (cmd == "oncall") {
      TagHandle h;
      std::string name;
      in >> h >> name;
      SuspendTagUpdates(h, TRUE);
      std::lock_guard lock(onCallMutex);
      onCall[AsciiLower(name)] = h;
      Say("ok");
    } else if (cmd == "update") {
      TagHandle h;
      std::string value;
      unsigned quality;
      in >> h >> value >> quality;
      Say(UpdateTag(h, Make(types[h], value), static_cast<unsigned short>(quality)) ? "ok" : "failed");
    } else if (cmd == "alarm") {
      TagHandle h;
      int level;
      float limit;
      DWORD severity;
      in >> h >> level >> limit >> severity;
      Say(SetItemLevelAlarm(h, level, limit, severity, TRUE) ? "ok" : "failed");
    } else if (cmd == "ramp") {
      TagHandle h;
      int count, interval;
      in >> h >> count >> interval;
      for (int i = 1; i <= count; ++i) {
        UpdateTag(h, MakeDouble(i), OPC_QUALITY_GOOD);
        std::this_thread::sleep_for(std::chrono::milliseconds(interval));
      }
      Say("ramped");
    } else if (cmd == "message") {
      DWORD severity;
      in >> severity;
      std::string text;
      std::getline(in >> std::ws, text);
      Say(UserAEMessage(text.c_str(), severity) ? "ok" : "failed");
    } else if (cmd == "refuse") {
      in >> refuseWith;
      Say("ok");
    } else if (cmd == "secure") {
      std::string account;
      DWORD mask = 0;
      in >> account >> mask;
      EnableNTSecurity(TRUE, 0);
      Say(DefineNTUser("Engineers", account.c_str(), mask) ? "ok" : "failed");
    } else if (cmd == "clients") {
      Say("clients " + std::to_string(NumbrClientConnections()));
    } else if (cmd == "disconnect") {
      RequestDisconnect();
      Say("ok");
    } else if (cmd == "unregister") {
      Say(UnregisterServer(kClass, progId.c_str()) ? "ok" : "failed");
    } else if (cmd == "quit") {
      break;
    }
  }
  UninitTaOPCSvr();
  return 0;
}
