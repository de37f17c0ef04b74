/*
 * Converts between QString and 8-bit Latin-1 std::string, and finds text that 8-bit storage cannot
 * hold. It clears fields that hold only wide white space and names, by code point, the characters
 * a field cannot store.
 */
#include "config/ui/latin1_text.h"

#include <QStringList>

#include "config/store/setbench_texts.h"

namespace talvern::setbench {

// QString::toLatin1 turns characters above 0xFF into '?', which is why Apply refuses such text
// first.
std::string Latin1(const QString& text) { return text.toLatin1().toStdString(); }

QString FromLatin1(const std::string& text) { return QString::fromLatin1(text.data(), static_cast<int>(text.size())); }

// Gives an empty string only when every character is white space and at least one lies above 0xFF:
// a lone U+3000 gives empty, while "  " and "" come back unchanged.
QString EmptyIfWideWhiteSpaceOnly(const QString& text) {
  bool wide = false;
  for (const char32_t c : text.toUcs4()) {
    if (!QChar::isSpace(c)) return text;
    wide = wide || c > 0xFF;
  }
  return wide ? QString() : text;
}

std::string UnstorableTextRefusal(const std::vector<std::pair<std::string, QString>>& fields) {
  // The first field holding a character above 0xFF gives the message, with each such character
  // named once; later fields are not checked.
  for (const auto& [field, text] : fields) {
    // Named by code point: the message itself travels as 8-bit text.
    QStringList named;
    for (const char32_t c : text.toUcs4()) {
      if (c <= 0xFF) continue;
      // Padded to four hex digits and upper-cased: 0x20ac gives "U+20AC".
      const QString code = QString("U+%1").arg(static_cast<uint>(c), 4, 16, QChar('0')).toUpper();
      if (!named.contains(code)) named << code;
    }
    if (named.isEmpty()) continue;
    std::string message = text::kUnstorableText;
    // The counts 7 and 12 are the lengths of "{field}" and "{characters}".
    message.replace(message.find("{field}"), 7, field);
    message.replace(message.find("{characters}"), 12, named.join(", ").toStdString());
    return message;
  }
  return {};
}

}  // namespace talvern::setbench
