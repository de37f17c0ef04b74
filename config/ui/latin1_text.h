#pragma once
// Text between the windows (Unicode) and the store and the kits, which carry 8-bit (Latin-1) text.
#include <QString>
#include <string>
#include <utility>
#include <vector>

namespace talvern::setbench {

// The 8-bit bytes of a text; a character beyond Latin-1 becomes '?', so texts that go into the
// store are checked with UnstorableTextRefusal first.
std::string Latin1(const QString& text);
QString FromLatin1(const std::string& text);

// White space beyond Latin-1 (U+2003, U+3000, ...) has no 8-bit form. A text of white space alone
// that holds some becomes the empty text, so that the checks count it as missing as they count any
// other white space alone; every other text is returned as it is.
QString EmptyIfWideWhiteSpaceOnly(const QString& text);

// The refusal for the first field whose text holds characters that 8-bit text cannot carry, naming
// the field and those characters; empty when every text fits. Fields: {name as shown, text}.
std::string UnstorableTextRefusal(const std::vector<std::pair<std::string, QString>>& fields);

}  // namespace talvern::setbench
