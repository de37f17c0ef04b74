#include "server/protocol/text_escapes.h"

namespace talvern::server {

namespace {

constexpr std::size_t kEscapedOutputStop = 190;

// Digit rule of the equation decoder; lower-case letters count as the request loader counts them.
int LooseDigit(char c) {
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c <= '9' ? c - 48 : c - 55;
}

bool IsHexDigitEitherCase(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}
int HexValue(char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; }

}  // namespace

char HexDigitChar(int value) { return static_cast<char>(value < 10 ? value + 48 : value + 55); }

std::size_t UnescapeText(std::string& destination, std::string_view source, std::size_t limit) {
  destination.clear();
  if (const auto nul = source.find('\0'); nul != std::string_view::npos) source = source.substr(0, nul);
  std::size_t i = 0;
  while (i < source.size() && destination.size() < limit) {
    const char c = source[i];
    if (c != '\\') {
      destination.push_back(c);
      ++i;
      continue;
    }
    const char next = i + 1 < source.size() ? source[i + 1] : '\0';
    if (next == 'n') {
      destination.push_back('\n');
      i += 2;
    } else if (next == 'r') {
      destination.push_back('\r');
      i += 2;
    } else if (next == 'x') {
      // A "\x" without two digits left is dropped with what follows it; never read past the end.
      if (i + 3 < source.size()) {
        const int byte = (16 * LooseDigit(source[i + 2]) + LooseDigit(source[i + 3])) & 0xFF;
        destination.push_back(static_cast<char>(byte));
      }
      i += 4;
    } else {
      i += 2;
    }
  }
  return destination.size();
}

std::string EscapeText(std::string_view source, std::size_t inputLimit) {
  std::string out;
  for (std::size_t i = 0; i < source.size() && i < inputLimit; ++i) {
    const auto byte = static_cast<unsigned char>(source[i]);
    if (byte == 0) break;
    if (byte == '\\') {
      out += "\\\\";
    } else if (byte >= 32 && byte <= 127) {
      out.push_back(static_cast<char>(byte));
    } else if (byte == 13) {
      out += "\\r";
    } else if (byte == 10) {
      out += "\\n";
    } else {
      out += "\\x";
      out.push_back(HexDigitChar(byte >> 4));
      out.push_back(HexDigitChar(byte & 0x0F));
    }
    if (out.size() >= kEscapedOutputStop) break;
  }
  return out;
}

std::string ExpandClientText(std::string_view source, std::size_t limit) {
  std::string out;
  if (const auto nul = source.find('\0'); nul != std::string_view::npos) source = source.substr(0, nul);
  std::size_t i = 0;
  while (i < source.size() && out.size() < limit) {
    const char c = source[i];
    if (c != '\\') {
      out.push_back(c);
      ++i;
      continue;
    }
    if (i + 1 >= source.size()) break;
    const char next = source[i + 1];
    i += 2;
    switch (next) {
      case 'r': out.push_back('\r'); break;
      case 'n': out.push_back('\n'); break;
      case 'x':
        if (i + 1 < source.size() && IsHexDigitEitherCase(source[i]) && IsHexDigitEitherCase(source[i + 1])) {
          out.push_back(static_cast<char>(16 * HexValue(source[i]) + HexValue(source[i + 1])));
          i += 2;
        } else {
          out.push_back(next);  // no byte there: like any other pair
        }
        break;
      default: out.push_back(next); break;
    }
  }
  return out;
}

int SplitCommaList(std::string_view text, std::span<std::string> outputs) {
  int count = 0;
  auto store = [&](std::string_view field) {
    ++count;
    if (static_cast<std::size_t>(count) <= outputs.size())
      outputs[count - 1] = field.empty() ? std::string("0") : std::string(field);
  };
  std::string_view rest = text;
  std::size_t comma = rest.find(',');
  if (comma != std::string_view::npos && comma != 0) {
    while (comma != std::string_view::npos) {
      store(rest.substr(0, comma));
      rest = rest.substr(comma + 1);
      comma = rest.size() > 1 ? rest.find(',', 1) : std::string_view::npos;
    }
  }
  store(rest);
  return count;
}

}  // namespace talvern::server
