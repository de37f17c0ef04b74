// What the device server's settings port sends, as the test connection receives it: slices of up
// to 56 bytes through the received-text rules, with the password prompt answered.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_input.h"
#include "utilities/diag/received_text.h"

using talvern::fuzz::FuzzInput;
using namespace talvern::diag;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput in(data, size);
  const std::size_t slice = 1 + in.Byte() % 56;
  const std::string password = in.Line();
  const std::string stream = in.Rest();

  ReceivedText text;
  text.Append("Connect");
  for (std::size_t at = 0; at < stream.size(); at += slice) {
    const ReceiveActions actions = text.OnData(std::string_view(stream).substr(at, slice), password);
    // What waits for the next slice is the rest behind the last carriage return: none in it, and
    // never more than one slice, so nothing is shown twice and nothing piles up.
    if (text.Text().find('\r') != std::string::npos || text.Text().size() > slice) __builtin_trap();
    if (actions.close) {  // the connection ended; the next bytes are a new one's
      text.Clear();
      text.Append("Connect");
    }
  }
  return 0;
}
