// The device-definition data file, its model names and command definitions.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "kits/devices/device_catalog.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  talvern::devices::DeviceCatalog catalog;
  talvern::devices::ReadDeviceFile(text, "fuzz.dat", catalog);
  talvern::devices::ModelShortName(text);
  talvern::devices::ParseCommandDefinition(text);
  return 0;
}
