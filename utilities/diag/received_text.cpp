/*
 * Splits the text gathered so far into lines at each CR and keeps the unfinished tail in text_ for
 * the next call; it also decides what to send back and whether to close.
 */
#include "utilities/diag/received_text.h"

namespace talvern::diag {

ReceiveActions ReceivedText::OnData(std::string_view bytes, const std::string& password) {
  ReceiveActions a;
  text_ += bytes;

  // At most two leading CRs, each with an optional LF, become blank lines.
  for (int i = 0; i < 2 && !text_.empty() && text_[0] == '\r'; ++i) {
    a.lines.push_back(" ");
    text_.erase(0, 1);
    if (!text_.empty() && text_[0] == '\n') text_.erase(0, 1);
  }

  // No CR at all, an empty text or a third leading CR makes the whole text one line and closes the
  // connection.
  if (text_.find('\r') == std::string::npos || text_[0] == '\r') {
    a.lines.push_back(text_);
    a.close = true;
    text_.clear();
    return a;
  }

  bool emptyAtEnd = false;
  std::size_t start = 0;
  std::size_t cr = text_.find('\r');
  std::size_t lastCr = cr;
  while (cr != std::string::npos) {
    // An LF after a CR starts the next line; only the tail's leading LF is removed below.
    a.lines.push_back(text_.substr(start, cr - start));
    lastCr = cr;
    start = cr + 1;
    cr = text_.find('\r', start);
  }
  // A prompt is shown at once even without a CR, and then the whole text is dropped.
  if (text_.find("Password") != std::string::npos) {
    a.lines.push_back(text_.substr(start));
    emptyAtEnd = true;
  }

  if (text_.find("Password:") != std::string::npos) {
    // One asterisk per password character.
    a.lines.push_back(std::string(password.size(), '*'));
    a.reply = password + "\r\n";
    emptyAtEnd = true;
  }
  if (text_.find("Successful") != std::string::npos) {
    a.lines.push_back("P");
    // Appended, so a text with both the prompt and "Successful" sends the password, then "P".
    a.reply += "P\r\n";
  }

  if (emptyAtEnd) {
    text_.clear();
  } else {
    // The text after the last CR becomes the start of the next line.
    std::string rest = text_.substr(lastCr + 1);
    if (!rest.empty() && rest[0] == '\n') rest.erase(0, 1);
    text_ = rest;
  }
  return a;
}

}  // namespace talvern::diag
