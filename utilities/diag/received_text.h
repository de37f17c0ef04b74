#pragma once
// How a test connection turns what arrives into lines: pieces ending in a carriage return are lines,
// a text without one is shown whole and ends the connection, and the device server's password
// prompt and login answer are replied to.
#include <string>
#include <string_view>
#include <vector>

namespace talvern::diag {

struct ReceiveActions {
  std::vector<std::string> lines;
  std::string reply;   // to send back; empty for none (the password, then "P", each with CR LF)
  bool close = false;  // the connection ends
};

class ReceivedText {
 public:
  // Text that goes before the next arrival (the connect notice).
  void Append(std::string_view text) { text_ += text; }
  void Clear() { text_.clear(); }
  const std::string& Text() const { return text_; }

  ReceiveActions OnData(std::string_view bytes, const std::string& password);

 private:
  std::string text_;
};

}  // namespace talvern::diag
