// Item definitions and settings as the loader meets them in the store: any value name and text
// through the field parsers, the alarm field included, and the item then made by its driver.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_input.h"
#include "platform/registry/registry.h"
#include "server/comm/comm_server.h"
#include "server/config/config_reader.h"

using talvern::fuzz::FuzzInput;
using namespace talvern::server;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput in(data, size);
  const auto type = static_cast<talvern::platform::DWORD>(in.Byte() % 8);
  const std::string name = in.Line();
  const std::string text = in.Rest();
  CTagItem item;
  item.ResetTagItem();
  CommServer device;
  CConfigReader::ParseConfigValue(item, device, name, text, type);
  CConfigReader::ParseConfigValue(item, device, "_tag" + name, text, talvern::platform::REG_SZ);
  if (TagItemPtr made = CConfigReader::CreateTagForType(item)) made->PrepareRead();
  return 0;
}
