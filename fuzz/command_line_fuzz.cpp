// The command lines of the server and the data logger.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "logger/command_line.h"
#include "server/app/command_line.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  talvern::server::FindRegistrationSwitch(line);
  talvern::logger::ParseCommandLine(line);
  return 0;
}
