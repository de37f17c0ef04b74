#include "server/protocol/text_escapes.h"

namespace talvern::server {

namespace {

constexpr std::size_t kEscapedOutputStop = 190;

// Digit rule of the escape decoders: up to '9' the code minus 48, any other character the code
// minus 55, so 'A'-'F' are 10-15. Lower-case 'a'-'f' count as the request loader counts them:
// "\x0d" is a carriage return wherever it is written.
int EscapeDigit(char c) {
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c <= '9' ? c - 48 : c - 55;
}

// The two decoders differ only in what a backslash pair other than "\r", "\n" and "\x" gives:
// nothing for equation texts, the second character for client texts ("\\" one backslash).
enum class OtherPair { Dropped, SecondKept };

std::string DecodeEscapes(std::string_view source, std::size_t limit, OtherPair other) {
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
    if (i + 1 >= source.size()) break;  // a lone backslash at the end writes nothing
    const char next = source[i + 1];
    i += 2;
    if (next == 'n') {
      out.push_back('\n');
    } else if (next == 'r') {
      out.push_back('\r');
    } else if (next == 'x') {
      // Any two characters make the byte; fewer before the end write nothing and are consumed.
      if (i + 1 < source.size())
        out.push_back(static_cast<char>((16 * EscapeDigit(source[i]) + EscapeDigit(source[i + 1])) & 0xFF));
      i += 2;
    } else if (other == OtherPair::SecondKept) {
      out.push_back(next);
    }
  }
  return out;
}

}  // namespace

char HexDigitChar(int value) { return static_cast<char>(value < 10 ? value + 48 : value + 55); }

std::size_t UnescapeText(std::string& destination, std::string_view source, std::size_t limit) {
  destination = DecodeEscapes(source, limit, OtherPair::Dropped);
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
  return DecodeEscapes(source, limit, OtherPair::SecondKept);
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
