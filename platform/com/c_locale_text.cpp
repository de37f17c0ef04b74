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
  ThreadCLocale() : previous_(uselocale(CLocale())) {}
  ~ThreadCLocale() { uselocale(previous_); }
  ThreadCLocale(const ThreadCLocale&) = delete;
  ThreadCLocale& operator=(const ThreadCLocale&) = delete;

 private:
  locale_t previous_;
};

std::string VFormat(const char* format, va_list args) {
  ThreadCLocale c;
  char small[128];
  va_list again;
  va_copy(again, args);
  const int n = vsnprintf(small, sizeof small, format, args);
  if (n < 0) {
    va_end(again);
    return std::string();
  }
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
  return static_cast<std::size_t>(end - text);
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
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
