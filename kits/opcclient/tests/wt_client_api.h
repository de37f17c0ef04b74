#pragma once
// The client kit bound at run time, as the data logger binds it: dlopen, then dlsym by name.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>

#include <string>

#include "kits/opcclient/WTClient.h"
#include "testing/test_environment.h"

namespace talvern::testing {

// A program or library of the build: through TALVERN_BIN_DIR when set, else beside this program
// (tests, helpers and libraries all land in the build's bin folder).
inline std::string BuiltFile(const std::string& name) {
  if (std::getenv("TALVERN_BIN_DIR")) return ProgramPath(name);
  char self[4096] = {};
  if (readlink("/proc/self/exe", self, sizeof self - 1) <= 0) return name;
  std::string dir(self);
  return dir.substr(0, dir.rfind('/') + 1) + name;
}

struct WTClientApi {
  void* library = nullptr;
#define WT_OPERATION(name) decltype(&::name) name = nullptr;
  WT_OPERATION(NumberOfOPCServers)
  WT_OPERATION(GetOPCServerName)
  WT_OPERATION(ConnectOPC)
  WT_OPERATION(DisconnectOPC)
  WT_OPERATION(EnableShutdownNotification)
  WT_OPERATION(EnableOPCNotification)
  WT_OPERATION(NumberOfOPCItems)
  WT_OPERATION(GetOPCItemName)
  WT_OPERATION(AddOPCGroup)
  WT_OPERATION(RemoveOPCGroup)
  WT_OPERATION(AddOPCItem)
  WT_OPERATION(ReadOPCItem)
  WT_OPERATION(WriteOPCItem)
  WT_OPERATION(ConvertFileTimeToVBDate)
#undef WT_OPERATION

  // False when the library or any operation is missing.
  bool Load() {
    library = dlopen(BuiltFile("libWTClient.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) return false;
    bool all = true;
    auto bind = [&](auto& fn, const char* name) {
      fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(library, name));
      all = all && fn;
    };
#define WT_BIND(name) bind(name, #name);
    WT_BIND(NumberOfOPCServers)
    WT_BIND(GetOPCServerName)
    WT_BIND(ConnectOPC)
    WT_BIND(DisconnectOPC)
    WT_BIND(EnableShutdownNotification)
    WT_BIND(EnableOPCNotification)
    WT_BIND(NumberOfOPCItems)
    WT_BIND(GetOPCItemName)
    WT_BIND(AddOPCGroup)
    WT_BIND(RemoveOPCGroup)
    WT_BIND(AddOPCItem)
    WT_BIND(ReadOPCItem)
    WT_BIND(WriteOPCItem)
    WT_BIND(ConvertFileTimeToVBDate)
#undef WT_BIND
    return all;
  }
};

}  // namespace talvern::testing
