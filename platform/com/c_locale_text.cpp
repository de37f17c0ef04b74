/*
 * Formats and reads numbers with '.' as the decimal separator, and folds case for ASCII letters
 * only, whatever the process locale is. FormatC and ScanC switch the calling thread alone to the
 * shared C locale handle, through a scoped guard that lasts for the call. ParseDoubleC passes that
 * handle straight to strtod_l. The case functions map only A–Z and a–z and leave every other byte
 * as it is.
 */
#include "platform/com/c_locale_text.h"

#include <locale.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>

#include <vector>

#include "platform/com/c_locale.h"

namespace talvern::platform {
namespace {

// Switches the calling thread to the C locale for the lifetime of the object.
class ThreadCLocale {
 public:
  // uselocale returns the thread's previous locale, and the destructor puts it back, so nested
  // guards unwind in order.
  ThreadCLocale() : previous_(uselocale(CLocale())) {}
  ~ThreadCLocale() { uselocale(previous_); }
  ThreadCLocale(const ThreadCLocale&) = delete;
  ThreadCLocale& operator=(const ThreadCLocale&) = delete;

 private:
  locale_t previous_;
};

// Formats into a 128-byte stack buffer first. vsnprintf returns the full length it needs, so a
// longer result is formatted a second time into an exact heap buffer. That second pass uses its
// own va_list copy because the first call consumes args. For example, a 200-character result gives
// n = 200, a buffer of 201 bytes for the terminator, and a string of 200.
std::string VFormat(const char* format, va_list args) {
  ThreadCLocale c;
  char small[128];
  va_list again;
  va_copy(again, args);
  // A negative result is an encoding error and comes back as empty text.
  const int n = vsnprintf(small, sizeof small, format, args);
  if (n < 0) {
    va_end(again);
    return std::string();
  }
  // Strictly less: n == 128 means the terminator did not fit, so the text was cut short.
  if (static_cast<size_t>(n) < sizeof small) {
    va_end(again);
    return std::string(small, static_cast<size_t>(n));
  }
  std::vector<char> big(static_cast<size_t>(n) + 1);
  vsnprintf(big.data(), big.size(), format, again);
  va_end(again);
  return std::string(big.data(), static_cast<size_t>(n));
}

}  // namespace

std::string FormatC(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = VFormat(format, args);
  va_end(args);
  return text;
}

std::string FormatDouble(const char* format, double value) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  return FormatC(format, value);
#pragma GCC diagnostic pop
}

std::size_t ParseDoubleC(const char* text, double* value) {
  char* end = nullptr;
  const double v = strtod_l(text, &end, CLocale());
  if (value) *value = v;
  // When no number starts the text, strtod_l sets end to text, so this returns 0.
  return static_cast<std::size_t>(end - text);
}

char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

char AsciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

std::string AsciiLower(std::string_view text) {
  std::string folded(text);
  for (char& c : folded) c = AsciiLower(c);
  return folded;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

// Equal leading bytes leave the length to decide. For example, "abc" against "ABCD" gives -1.
int CompareNoCase(std::string_view a, std::string_view b) {
  const std::size_t n = a.size() < b.size() ? a.size() : b.size();
  for (std::size_t i = 0; i < n; ++i) {
    const auto x = static_cast<unsigned char>(AsciiLower(a[i]));
    const auto y = static_cast<unsigned char>(AsciiLower(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

int ScanC(const char* text, const char* format, ...) {
  ThreadCLocale c;
  va_list args;
  va_start(args, format);
  const int n = vsscanf(text, format, args);
  va_end(args);
  return n;
}

}  // namespace talvern::platform
