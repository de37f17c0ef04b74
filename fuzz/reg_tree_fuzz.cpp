// A .reg file imported into a private store, and the configuration tree it leaves read the way the
// server's loader and the configuration tool's reader read it. The store is emptied after each input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "config/store/tree_reader.h"
#include "platform/registry/registry.h"
#include "server/comm/tests/fake_comm_core.h"
#include "server/config/config_reader.h"
#include "server/config/config_tree.h"
#include "testing/test_environment.h"
#include "tools/regtool/reg_file.h"

using namespace talvern;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (!testing::EnterPrivateFolder("talvern-fuzz-reg")) return 1;
  std::atexit(testing::RemovePrivateFolder);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string error;
  if (!regfile::ImportRegText(std::string_view(reinterpret_cast<const char*>(data), size), error)) return 0;

  server::testing::FakeCommCore core;
  core.configLoaded.Set();
  {
    server::CommDeviceList loaded;
    server::CConfigReader reader(loaded, core);
    reader.LoadCommDevices(platform::HKEY_LOCAL_MACHINE, tree::kCommDevicesKey, 4);
  }
  {
    setbench::CommDeviceList records;
    setbench::CConfigReader context;
    context.list = &records;
    setbench::LoadCommDevices(context, platform::HKEY_LOCAL_MACHINE, tree::kCommDevicesKey, 4);
  }
  for (platform::HKEY root : {platform::HKEY_LOCAL_MACHINE, platform::HKEY_CURRENT_USER})
    platform::RegDeleteTree(root, "Software");
  return 0;
}
