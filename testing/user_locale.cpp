/*
 * Saves LANG, LC_ALL and the name of the C library's current locale, sets both variables to the
 * requested locale and reloads the locale from them; destruction puts all three back.
 */
#include "testing/user_locale.h"

#include <ctype.h>
#include <locale.h>
#include <stdlib.h>

namespace talvern::testing {

namespace {

std::optional<std::string> Env(const char* name) {
  const char* value = getenv(name);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

void Restore(const char* name, const std::optional<std::string>& value) {
  if (value) {
    setenv(name, value->c_str(), 1);
  } else {
    unsetenv(name);
  }
}

}  // namespace

UserLocale::UserLocale(const std::string& name) : lang_(Env("LANG")), lcAll_(Env("LC_ALL")) {
  // Copied, because the string setlocale returns may be overwritten by its next call.
  const char* current = setlocale(LC_ALL, nullptr);
  cLocale_ = current ? current : "C";
  setenv("LANG", name.c_str(), 1);
  setenv("LC_ALL", name.c_str(), 1);
  // setlocale with an empty name takes LC_ALL from the environment first, and returns null when
  // that locale cannot be loaded.
  active_ = setlocale(LC_ALL, "") != nullptr;
}

UserLocale::~UserLocale() {
  Restore("LANG", lang_);
  Restore("LC_ALL", lcAll_);
  setlocale(LC_ALL, cLocale_.c_str());
}

bool LeavesCapitalIAsItIs() {
  int (*volatile lower)(int) = &tolower;
  return lower('I') == 'I';
}

}  // namespace talvern::testing
