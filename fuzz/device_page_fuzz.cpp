// The device server's reply as the web test reads it: any bytes, cut into slices of any size,
// through the reply reader into the page scan; plain, chunked and until-close bodies alike.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_input.h"
#include "utilities/diag/http_reply_reader.h"
#include "utilities/diag/page_scan.h"

using talvern::fuzz::FuzzInput;
using namespace talvern::diag;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput in(data, size);
  const std::size_t slice = 1 + std::size_t{in.Byte()} * 17;
  const bool peerCloses = in.Byte() & 1;
  const std::string reply = in.Rest();

  PageScan scan;
  std::size_t bodyBytes = 0;
  HttpReplyReader reader([&](std::string_view body) {
    scan.Add(body);
    bodyBytes += body.size();
  });
  HttpReplyReader::Step step = HttpReplyReader::Step::kMore;
  for (std::size_t at = 0; at < reply.size() && step == HttpReplyReader::Step::kMore; at += slice)
    step = reader.Feed(std::string_view(reply).substr(at, slice));
  if (step == HttpReplyReader::Step::kMore && peerCloses) reader.End();
  // The body is taken out of what came in: it can never be longer.
  if (bodyBytes > reply.size()) __builtin_trap();

  const PageScan::Result page = scan.Finish(reader.Status());
  // A page gives at most its title and four more lines, none longer than a chunk and its caption.
  if (page.lines.size() > 5) __builtin_trap();
  for (const std::string& line : page.lines)
    if (line.size() > kPageChunk + 16) __builtin_trap();
  return 0;
}
