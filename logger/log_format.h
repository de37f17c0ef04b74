#pragma once
// Texts of the data logger's logs: quality names, value texts, log lines and file data lines.
#include <cstdint>
#include <string>

namespace talvern::logger {

// "GOOD" for 192, else the name of (quality AND 127), or "state = " and that number.
std::string QualityText(std::int32_t quality);

// The number as "##,##0.00" with the given separators, then two blanks put in front while the
// text is shorter than 6 characters.
std::string ValueText(double value, const std::string& decimalSeparator, const std::string& groupSeparator);
// The same for a value that is not a number: the text itself, padded the same way.
std::string PadValueText(std::string text);

// time, a blank, the value text, three blanks, the quality text.
std::string LogLine(const std::string& timeText, const std::string& valueText, const std::string& qualityText);
// The line appended to the log file: day counter, " ," and the log line.
std::string DataLine(std::int32_t dayCounter, const std::string& logLine);

}  // namespace talvern::logger
