// The escape notation of requests and equation arguments, both ways, and the comma lists.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_input.h"
#include "server/protocol/text_escapes.h"

using talvern::fuzz::FuzzInput;
using namespace talvern::server;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput in(data, size);
  const std::size_t limit = in.Byte();
  const std::string text = in.Rest();
  std::string plain;
  UnescapeText(plain, text, limit);
  ExpandClientText(text, limit);
  EscapeText(text, limit);
  EscapeText(plain);
  std::array<std::string, 10> parts;
  SplitCommaList(text, parts);
  SplitCommaList(text, std::span<std::string>(parts.data(), 1));
  return 0;
}
