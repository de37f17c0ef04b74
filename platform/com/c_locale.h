#pragma once
// The "C" locale as a handle for the *_l functions; used inside this library only.
#include <locale.h>

namespace talvern::platform {

inline locale_t CLocale() {
  // Created once and never freed: every thread may use it for the life of the process.
  static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return c;
}

}  // namespace talvern::platform
