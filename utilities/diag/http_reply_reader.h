#pragma once
// One HTTP reply read as it arrives: the status line and headers, then the body, taken out of the
// chunked transfer coding when the reply uses it and handed on as it comes. Only the headers and
// the line of a chunk size are ever held; the body is never kept here, however long it is.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace talvern::diag {

class HttpReplyReader {
 public:
  enum class Step {
    kMore,  // more bytes are needed
    kDone,  // the reply is complete; further bytes are ignored
    kBad,   // not a reply this reader can take; further bytes are ignored
  };

  static constexpr std::size_t kMaxHeaderBytes = 64 * 1024;
  static constexpr std::size_t kMaxChunkLineBytes = 1024;

  // `onBody` receives the body in the order it arrives, in slices of any size.
  explicit HttpReplyReader(std::function<void(std::string_view)> onBody) : onBody_(std::move(onBody)) {}

  Step Feed(std::string_view bytes);
  // The peer ended the connection: complete when the body may end there (a body without a length,
  // or one shorter than its Content-Length, as it always was taken); bad within the headers or
  // within a chunked body.
  Step End();

  bool HeadersDone() const { return state_ != State::kHeaders && state_ != State::kBad; }
  int Status() const { return status_; }

 private:
  enum class State { kHeaders, kUntilClose, kLength, kChunkSize, kChunkData, kChunkEnd, kDone, kBad };

  Step Result() const;
  Step Fail();
  // Takes the finished headers; false when they are not a reply.
  bool TakeHeaders(std::string_view headers);
  // The hexadecimal size at the start of a chunk line (blanks before it and anything behind it,
  // such as an extension, are passed over); false for no digits or a size beyond 64 bits.
  static bool ParseChunkSize(std::string_view line, std::uint64_t* size);
  void Body(std::string_view bytes) {
    if (!bytes.empty() && onBody_) onBody_(bytes);
  }

  std::function<void(std::string_view)> onBody_;
  State state_ = State::kHeaders;
  int status_ = 0;
  std::string held_;              // headers, a chunk-size line or the line end behind a chunk
  std::uint64_t remaining_ = 0;   // body or chunk bytes still to come
};

}  // namespace talvern::diag
