// The serial settings text ("9600,o,7,1 RS232 fixed") as the port set-up reads it.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/serial/comm_settings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  talvern::platform::DCB dcb{};
  talvern::platform::BuildCommDCB(std::string_view(reinterpret_cast<const char*>(data), size), &dcb);
  return 0;
}
