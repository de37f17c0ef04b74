/*
 * Classifies 8-bit typed text by fixed byte ranges, whatever the desktop locale. It also builds
 * the refusal that names the field and the first control character found.
 */
#include "config/store/typed_text.h"

#include <algorithm>

#include "config/store/setbench_texts.h"
#include "platform/com/c_locale_text.h"

namespace talvern::setbench {
namespace {

// Classified here, not by the C library, whose classes follow the desktop's locale.
bool IsWhiteSpace(unsigned char c) {
  // Tab through carriage return are bytes 9 to 13, which include line feed, vertical tab and form
  // feed.
  return c == ' ' || (c >= '\t' && c <= '\r') || c == 0x85 || c == 0xA0;
}

bool IsControl(unsigned char c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

std::string CharacterName(unsigned char c) {
  std::string name = platform::FormatC("U+%04X", c);
  if (c == '\t') name += " (tab)";
  if (c == '\n') name += " (line feed)";
  if (c == '\r') name += " (carriage return)";
  return name;
}

}  // namespace

bool IsDigitsOnly(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), IsAsciiDigit);
}

bool IsWhiteSpaceOnly(std::string_view latin1) {
  // Empty text passes, since all_of holds when there are no elements.
  return std::all_of(latin1.begin(), latin1.end(), [](char c) { return IsWhiteSpace(static_cast<unsigned char>(c)); });
}

std::string ControlCharacterRefusal(std::string_view field, std::string_view latin1) {
  const auto control =
      std::find_if(latin1.begin(), latin1.end(), [](char c) { return IsControl(static_cast<unsigned char>(c)); });
  if (control == latin1.end()) return {};
  std::string message = text::kControlCharacter;
  // 7 and 11 are the lengths of "{field}" and "{character}". kControlCharacter must hold both, or
  // find returns npos and replace throws; a tab is named "U+0009 (tab)".
  message.replace(message.find("{field}"), 7, field);
  message.replace(message.find("{character}"), 11, CharacterName(static_cast<unsigned char>(*control)));
  return message;
}

}  // namespace talvern::setbench
