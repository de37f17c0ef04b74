#pragma once
// Names that come from or go to the client kit (servers, items) are 8-bit text: each byte is one
// character, as the kit's code page has it. Converting them as Latin-1 keeps every byte, so a name
// shown in a list reaches the kit again exactly as the kit gave it.
#include <QString>
#include <string>

namespace talvern::logger {

inline QString FromKitText(const std::string& bytes) {
  return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
}
inline std::string ToKitText(const QString& text) { return text.toLatin1().toStdString(); }

}  // namespace talvern::logger
