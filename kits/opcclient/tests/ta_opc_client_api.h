#pragma once
// The client kit bound at run time, as the data logger binds it: dlopen, then dlsym by name.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>

#include <string>

#include "kits/opcclient/TaOPCClient.h"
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

struct TaOPCClientApi {
  void* library = nullptr;
#define KIT_OPERATION(name) decltype(&::name) name = nullptr;
  KIT_OPERATION(NumberOfOPCServers)
  KIT_OPERATION(GetOPCServerName)
  KIT_OPERATION(ConnectOPC)
  KIT_OPERATION(DisconnectOPC)
  KIT_OPERATION(EnableShutdownNotification)
  KIT_OPERATION(EnableOPCNotification)
  KIT_OPERATION(NumberOfOPCItems)
  KIT_OPERATION(GetOPCItemName)
  KIT_OPERATION(AddOPCGroup)
  KIT_OPERATION(RemoveOPCGroup)
  KIT_OPERATION(AddOPCItem)
  KIT_OPERATION(ReadOPCItem)
  KIT_OPERATION(WriteOPCItem)
  KIT_OPERATION(ConvertFileTimeToVBDate)
#undef KIT_OPERATION

  // False when the library or any operation is missing.
  bool Load() {
    library = dlopen(BuiltFile("libTaOPCClient.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) return false;
    bool all = true;
    auto bind = [&](auto& fn, const char* name) {
      fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(library, name));
      all = all && fn;
    };
#define KIT_BIND(name) bind(name, #name);
    KIT_BIND(NumberOfOPCServers)
    KIT_BIND(GetOPCServerName)
    KIT_BIND(ConnectOPC)
    KIT_BIND(DisconnectOPC)
    KIT_BIND(EnableShutdownNotification)
    KIT_BIND(EnableOPCNotification)
    KIT_BIND(NumberOfOPCItems)
    KIT_BIND(GetOPCItemName)
    KIT_BIND(AddOPCGroup)
    KIT_BIND(RemoveOPCGroup)
    KIT_BIND(AddOPCItem)
    KIT_BIND(ReadOPCItem)
    KIT_BIND(WriteOPCItem)
    KIT_BIND(ConvertFileTimeToVBDate)
#undef KIT_BIND
    return all;
  }
};

}  // namespace talvern::testing
