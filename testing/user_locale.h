#pragma once
// The language settings of an engineer's desktop, for tests that must show what a program does
// under them. The locales are compiled into the build folder when the tests are built (LOCPATH
// points there, see test_main.cpp), so they exist on every machine that builds the project.
#include <optional>
#include <string>

namespace talvern::testing {

// The locales the tests use: a decimal comma with '.' grouping, a decimal comma with U+202F
// grouping, and Turkish case rules.
inline constexpr const char* kGermanLocale = "de_DE.UTF-8";
inline constexpr const char* kFrenchLocale = "fr_FR.UTF-8";
inline constexpr const char* kTurkishLocale = "tr_TR.UTF-8";

// Puts this process, and every program it starts, under the locale as a desktop session would:
// LANG and LC_ALL name it, and the C library's locale is set from them, as Qt does at start. Qt
// reads the settings once, so make it before the first window. The previous settings come back
// at destruction.
class UserLocale {
 public:
  explicit UserLocale(const std::string& name);
  ~UserLocale();
  UserLocale(const UserLocale&) = delete;
  UserLocale& operator=(const UserLocale&) = delete;

  // False when the locale is not there; tests assert on it rather than skip.
  bool Active() const { return active_; }

 private:
  bool active_ = false;
  std::optional<std::string> lang_;
  std::optional<std::string> lcAll_;
  std::string cLocale_;
};

// True when the C library's case rules, in the locale this thread runs under, leave the capital I
// as it is (Turkish rules, where it is not the capital of 'i'): what tests of name folding assert
// before they show anything. Asked through a pointer, so that neither the compiler's own knowledge
// of tolower nor a sanitizer's ASCII strcasecmp answers in the C library's place.
bool LeavesCapitalIAsItIs();

}  // namespace talvern::testing
