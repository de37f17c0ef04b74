/*
 * Converts between 8-bit text and UTF-8 through one decoder, Utf8Sequence, which every reading
 * function calls at each position and which yields either a whole valid sequence or 0. On 0,
 * callers take the single byte there: BytesToBstr reads it as Latin-1 and Utf8ToLatin1 passes it
 * through raw. AppendUtf8 is the one encoder, and it turns any value that is no character into
 * U+FFFD.
 */
#include "platform/com/text_encoding.h"

#include <cstdint>

namespace talvern::platform {
namespace {

// Length of the valid UTF-8 sequence at text[i] and its code point, or 0 when the byte there does
// not start one (overlong forms, surrogates and values above U+10FFFF are not valid).
std::size_t Utf8Sequence(std::string_view text, std::size_t i, std::uint32_t* code) {
  const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(text[k]); };
  const std::uint8_t b0 = byte(i);
  std::size_t length;
  std::uint32_t cp;
  std::uint32_t minimum;
  if (b0 < 0x80) {
    *code = b0;
    return 1;
  } else if ((b0 & 0xE0) == 0xC0) {
    length = 2, cp = b0 & 0x1F, minimum = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    length = 3, cp = b0 & 0x0F, minimum = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    length = 4, cp = b0 & 0x07, minimum = 0x10000;
  } else {
    return 0;
  }
  // A lead byte too close to the end fails here, before any continuation byte past the end is
  // read.
  if (i + length > text.size()) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (byte(i + k) & 0x3F);
  }
  // Example: E2 82 AC builds 0x2, then 0x82, then 0x20AC, and is accepted as 3 bytes. C0 80 builds
  // 0, which is below the 2-byte minimum 0x80, so this overlong form is rejected.
  if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  *code = cp;
  return length;
}

}  // namespace

void AppendUtf8(std::string& out, std::uint32_t cp) {
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    // Example: 0xE9 gives the bytes C3 A9.
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool IsValidUtf8(std::string_view text) {
  std::uint32_t code;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t n = Utf8Sequence(text, i, &code);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string BytesToBstr(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::uint32_t code;
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t n = Utf8Sequence(bytes, i, &code);
    if (n == 0) {
      // A byte that starts no valid sequence, such as a lone E9, is appended as C3 A9, so the
      // output stays valid UTF-8.
      AppendUtf8(out, static_cast<std::uint8_t>(bytes[i]));
      ++i;
    } else {
      out.append(bytes.substr(i, n));
      i += n;
    }
  }
  return out;
}

std::string Latin1ToUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (char c : bytes) AppendUtf8(out, static_cast<std::uint8_t>(c));
  return out;
}

std::string WideToUtf8(std::wstring_view text) {
  std::string out;
  out.reserve(text.size());
  // Each wchar_t is taken as one code point. A negative signed value turns into one above 0x10FFFF
  // when converted, and AppendUtf8 replaces it with U+FFFD.
  for (wchar_t c : text) AppendUtf8(out, static_cast<std::uint32_t>(c));
  return out;
}

std::string Utf8ToLatin1(std::string_view text, char unmappable) {
  std::string out;
  out.reserve(text.size());
  std::uint32_t code;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t n = Utf8Sequence(text, i, &code);
    if (n == 0) {
      out += text[i];
      ++i;
      continue;
    }
    // Example: C3 A9 decodes to 0xE9 and becomes that single byte, while E2 82 AC decodes to
    // 0x20AC and becomes `unmappable`.
    out += code <= 0xFF ? static_cast<char>(code) : unmappable;
    i += n;
  }
  return out;
}

}  // namespace talvern::platform
