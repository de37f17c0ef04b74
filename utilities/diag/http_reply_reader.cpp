/*
 * Reads one HTTP reply incrementally through a state machine. Feed gathers bytes in held_ until
 * the blank line that ends the headers. TakeHeaders then takes the status and chooses how the body
 * is framed, and the later states pass body bytes straight to Body while held_ keeps only a
 * chunk-size line or the line end behind a chunk. Fail empties held_ and parks the reader in kBad,
 * where further input is dropped as it is in kDone; End decides whether a closed connection
 * completes the reply.
 */
#include "utilities/diag/http_reply_reader.h"

#include <algorithm>
#include <charconv>
#include <system_error>

#include "platform/com/c_locale_text.h"

namespace talvern::diag {
namespace {

constexpr std::string_view kLineEnd = "\r\n";
constexpr std::string_view kHeaderEnd = "\r\n\r\n";

std::string Lower(std::string_view text) {
  std::string lower(text);
  // Lowers ASCII letters only; every other byte, including those above 127, is kept as it is.
  for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return lower;
}

// Strips spaces and tabs from both ends only; an all-blank view becomes empty.
std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

}  // namespace

HttpReplyReader::Step HttpReplyReader::Result() const {
  switch (state_) {
    case State::kDone: return Step::kDone;
    case State::kBad: return Step::kBad;
    // Every state still reading, in the headers or the body, asks for more bytes.
    default: return Step::kMore;
  }
}

HttpReplyReader::Step HttpReplyReader::Fail() {
  state_ = State::kBad;
  held_.clear();
  // Asks the string to release its storage too, which may have grown to the 64 KiB header limit.
  held_.shrink_to_fit();
  return Step::kBad;
}

bool HttpReplyReader::ParseChunkSize(std::string_view line, std::uint64_t* size) {
  line = Trim(line);
  // A size that does not fit 64 bits is out of range, never wrapped into a small one.
  return std::from_chars(line.data(), line.data() + line.size(), *size, 16).ec == std::errc{};
}

bool HttpReplyReader::TakeHeaders(std::string_view headers) {
  if (headers.substr(0, 5) != "HTTP/") return false;
  // Without a CR LF the whole header text is the status line.
  const std::size_t statusEnd = std::min(headers.find(kLineEnd), headers.size());
  const std::string_view statusLine = headers.substr(0, statusEnd);
  const std::size_t blank = statusLine.find(' ');
  // Needs three characters after the first blank: in "HTTP/1.1 200 OK" the blank is at 8, 12 <=
  // 15, and characters 9 to 11 give 200.
  if (blank == std::string_view::npos || blank + 4 > statusLine.size()) return false;
  int status = 0;
  for (std::size_t i = blank + 1; i < blank + 4; ++i) {
    if (statusLine[i] < '0' || statusLine[i] > '9') return false;
    status = status * 10 + (statusLine[i] - '0');
  }
  status_ = status;

  bool chunked = false;
  bool haveLength = false;
  std::uint64_t length = 0;
  // Each pass starts on the CR LF that ended the previous line and skips it; reaching the end of
  // the text ends the loop.
  std::size_t at = statusEnd;
  while (at < headers.size()) {
    at += kLineEnd.size();
    const std::size_t end = std::min(headers.find(kLineEnd, at), headers.size());
    const std::string_view line = headers.substr(at, end - at);
    at = end;
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view name = Trim(line.substr(0, colon));
    const std::string_view value = Trim(line.substr(colon + 1));
    if (platform::EqualsNoCase(name, "transfer-encoding")) {
      // A later Transfer-Encoding header replaces an earlier one's verdict; any value containing
      // "chunked", even inside a list, selects chunked framing.
      chunked = Lower(value).find("chunked") != std::string::npos;
    } else if (platform::EqualsNoCase(name, "content-length") && !haveLength) {
      // Its leading digits count; a value without any is passed over, as it always was.
      const std::errc read = std::from_chars(value.data(), value.data() + value.size(), length).ec;
      // A length too large for 64 bits refuses the reply rather than being cut short.
      if (read == std::errc::result_out_of_range) return false;
      // Set only on success, so the first Content-Length with leading digits wins; "12abc" reads
      // as 12.
      haveLength = read == std::errc{};
    }
  }
  // Chunked framing takes precedence when both headers appear.
  if (chunked) {
    state_ = State::kChunkSize;
  } else if (haveLength) {
    remaining_ = length;
    // A zero length completes the reply at once with no body bytes.
    state_ = length == 0 ? State::kDone : State::kLength;
  } else {
    // Neither header: the body runs until the peer closes, which End accepts.
    state_ = State::kUntilClose;
  }
  return true;
}

HttpReplyReader::Step HttpReplyReader::Feed(std::string_view in) {
  while (!in.empty()) {
    switch (state_) {
      case State::kHeaders: {
        // Restarts the search three bytes before the old end, so a "\r\n\r\n" split across Feed
        // calls is still found without rescanning: 100 held bytes are searched from 97.
        const std::size_t searchFrom = held_.size() >= kHeaderEnd.size() ? held_.size() - kHeaderEnd.size() + 1 : 0;
        held_.append(in);
        in = {};
        const std::size_t end = held_.find(kHeaderEnd, searchFrom);
        if (end == std::string::npos) {
          // Checked after appending, so one large slice may briefly hold more than the limit
          // before Fail drops it.
          if (held_.size() > kMaxHeaderBytes) return Fail();
          return Step::kMore;
        }
        if (end > kMaxHeaderBytes) return Fail();
        // Copies are needed because held_ is cleared and reused by the chunk states before `rest`
        // is fed.
        const std::string headers = held_.substr(0, end);
        const std::string rest = held_.substr(end + kHeaderEnd.size());
        held_.clear();
        if (!TakeHeaders(headers)) return Fail();
        // Feeds the body bytes that came with the headers under the new state; this recurses only
        // once, since the state has left kHeaders.
        return Feed(rest);
      }
      case State::kUntilClose:
        Body(in);
        in = {};
        break;
      case State::kLength:
      case State::kChunkData: {
        // Taking the minimum with in.size() keeps the cast exact even when remaining_ exceeds
        // size_t.
        const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, in.size()));
        Body(in.substr(0, take));
        in.remove_prefix(take);
        remaining_ -= take;
        if (remaining_ == 0) state_ = state_ == State::kLength ? State::kDone : State::kChunkEnd;
        break;
      }
      case State::kChunkSize: {
        const std::size_t newline = in.find('\n');
        // Takes up to and including the LF so the line is checked whole; later bytes stay in `in`
        // for the next state.
        const std::size_t take = newline == std::string_view::npos ? in.size() : newline + 1;
        // The limit counts a partial line too: 1024 bytes without an LF refuse the reply.
        if (held_.size() + take > kMaxChunkLineBytes) return Fail();
        held_.append(in.substr(0, take));
        in.remove_prefix(take);
        if (newline == std::string_view::npos) break;
        // The line must end in CR LF; a bare LF fails.
        if (held_.size() < kLineEnd.size() || held_[held_.size() - 2] != '\r') return Fail();
        std::uint64_t size = 0;
        if (!ParseChunkSize(std::string_view(held_).substr(0, held_.size() - kLineEnd.size()), &size)) return Fail();
        held_.clear();
        // The last chunk ends the body; trailers, if any follow, are not needed.
        remaining_ = size;
        state_ = size == 0 ? State::kDone : State::kChunkData;
        break;
      }
      case State::kChunkEnd:
        // Each chunk's data is followed by a line end, and nothing else.
        held_.push_back(in.front());
        in.remove_prefix(1);
        if (kLineEnd.substr(0, held_.size()) != held_) return Fail();
        if (held_.size() == kLineEnd.size()) {
          held_.clear();
          state_ = State::kChunkSize;
        }
        break;
      case State::kDone:
      case State::kBad:
        return Result();
    }
  }
  return Result();
}

HttpReplyReader::Step HttpReplyReader::End() {
  switch (state_) {
    case State::kUntilClose:
    // A sized body also counts as complete when fewer bytes than its length arrived.
    case State::kLength:
      state_ = State::kDone;
      return Step::kDone;
    case State::kDone:
      return Step::kDone;
    default:
      // A close within the headers or any chunk state fails; in kBad the state stays kBad.
      return Fail();
  }
}

}  // namespace talvern::diag
