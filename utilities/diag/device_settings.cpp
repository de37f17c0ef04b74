/*
 * Turns the Device Settings dialog's answer into the stored settings, expands an escaped test
 * request into the bytes sent, and classifies an instrument's reply by error number. The three
 * functions share no state.
 */
#include "utilities/diag/device_settings.h"

namespace talvern::diag {
namespace {

constexpr std::size_t kMaxEscapedRead = 200;
constexpr std::size_t kMaxExpanded = 99;
constexpr std::size_t kReplyLookedAt = 30;

// Cuts the text to kMaxSettingText characters, so a 600-character host keeps its first 499.
std::string Limit(std::string text) {
  if (text.size() > kMaxSettingText) text.resize(kMaxSettingText);
  return text;
}

bool EndsWith(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

}  // namespace

void ApplySettingsDialog(const SettingsDialogValues& values, DeviceSettings* settings) {
  if (values.host.empty()) return;
  settings->host = Limit(values.host);
  if (!values.request.empty())
    settings->request = Limit(EndsWith(values.request, "\\r") ? values.request : values.request + "\\r");
  settings->port = values.port;
  settings->password = values.password;
}

std::string ExpandEscapes(std::string_view escaped) {
  const std::string_view in = escaped.substr(0, std::min(escaped.size(), kMaxEscapedRead));
  std::string out;
  for (std::size_t i = 0; i < in.size(); ++i) {
    const char c = in[i];
    if (c == '\0') break;
    if (c != '\\') {
      out += c;
      continue;
    }
    if (++i >= in.size()) break;  // a trailing backslash is dropped
    switch (in[i]) {
      case '\\': out += '\\'; break;
      case 'r': out += '\r'; break;
      case 'n': out += '\n'; break;
      case 'q': out += '"'; break;
      case 'g': out += '>'; break;
      case 'l': out += '<'; break;
      case 'b': out += ' '; break;
      case 's': out += '/'; break;
      default: break;  // an unknown escape loses both characters
    }
  }
  if (out.size() > kMaxExpanded) out.resize(kMaxExpanded);
  return out;
}

int CheckDeviceReply(std::string_view reply) {
  const std::string_view r = reply.substr(0, std::min(reply.size(), kReplyLookedAt));
  // Error form: up to three characters starting with '?', or four or more with '?' first or third.
  // "?45" and "01?47" are error replies; "OK" is not.
  const bool errorForm = (!r.empty() && r.size() <= 3 && r[0] == '?') ||
                         (r.size() >= 4 && (r[0] == '?' || r[2] == '?'));
  if (errorForm) {
    int number = 0;
    // Digits after the first '?' are read while the number stays below 1000. "?7" gives 7 and "?"
    // alone gives 0, and both become kReplyOtherError.
    for (std::size_t i = r.find('?') + 1; i < r.size() && r[i] >= '0' && r[i] <= '9' && number < 1000; ++i)
      number = number * 10 + (r[i] - '0');
    return number >= 43 && number <= 50 ? number : kReplyOtherError;
  }
  return r.empty() ? kReplyEmpty : 0;
}

}  // namespace talvern::diag
