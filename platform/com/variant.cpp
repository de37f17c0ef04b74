/*
 * Implements VariantChangeType and its companions over the VARIANT struct. A source value is
 * either read as a Number and written back by StoreNumber, which rounds half to even and checks
 * the target's range, or it goes through text. Text targets come from ToText and DateText. Text
 * sources go to TextToType, which tries a boolean word, then decimal number text, then the date
 * text form for dates. Each conversion is built in a local VARIANT and reaches the destination
 * only on success.
 */
#include "platform/com/variant.h"

#include <cfloat>
#include <cmath>
#include <string_view>

#include "platform/com/c_locale_text.h"
#include "platform/com/filetime.h"

namespace talvern::platform {
namespace {

// Only these types are accepted by VariantCopy and VariantChangeType; any other vt, as a source or
// a target, gives DISP_E_BADVARTYPE.
bool IsKnownType(VARTYPE vt) {
  switch (vt) {
    case VT_EMPTY: case VT_NULL: case VT_I1: case VT_UI1: case VT_I2: case VT_UI2: case VT_I4:
    case VT_UI4: case VT_R4: case VT_R8: case VT_DATE: case VT_BSTR: case VT_ERROR: case VT_BOOL:
      return true;
    default:
      return false;
  }
}

bool IsUnsigned(VARTYPE vt) { return vt == VT_UI1 || vt == VT_UI2 || vt == VT_UI4; }

bool IntegerRange(VARTYPE vt, std::int64_t* lo, std::int64_t* hi) {
  switch (vt) {
    case VT_I1: *lo = INT8_MIN, *hi = INT8_MAX; return true;
    case VT_UI1: *lo = 0, *hi = UINT8_MAX; return true;
    case VT_I2: *lo = INT16_MIN, *hi = INT16_MAX; return true;
    case VT_UI2: *lo = 0, *hi = UINT16_MAX; return true;
    case VT_I4: *lo = INT32_MIN, *hi = INT32_MAX; return true;
    case VT_UI4: *lo = 0, *hi = UINT32_MAX; return true;
    default: return false;
  }
}

// A numeric source value: integers and booleans exactly, floating types as a double.
struct Number {
  bool exact = true;
  std::int64_t i = 0;
  double d = 0.0;
  double AsDouble() const { return exact ? static_cast<double>(i) : d; }
};

Number NumberOf(const VARIANT& v) {
  Number n;
  switch (v.vt) {
    case VT_I1: n.i = v.cVal; break;
    case VT_UI1: n.i = v.bVal; break;
    case VT_I2: n.i = v.iVal; break;
    case VT_UI2: n.i = v.uiVal; break;
    case VT_I4: n.i = v.lVal; break;
    case VT_UI4: n.i = v.ulVal; break;
    // True is -1 as a number, so converting it to a signed type gives -1.
    case VT_BOOL: n.i = v.boolVal ? -1 : 0; break;
    case VT_R4: n.exact = false, n.d = v.fltVal; break;
    case VT_R8: n.exact = false, n.d = v.dblVal; break;
    case VT_DATE: n.exact = false, n.d = v.date; break;
    default: break;  // VT_EMPTY is 0
  }
  return n;
}

// Round half to even, as the automation conversions do (2.5 -> 2, 3.5 -> 4, -2.5 -> -2).
bool RoundToInteger(double d, std::int64_t* out) {
  // The bounds stay inside the int64_t range, so the cast below is defined.
  if (!(d > -9.2e18 && d < 9.2e18)) return false;  // NaN and infinities fail as well
  double r = std::floor(d);
  const double rest = d - r;
  // Example: -2.5 floors to -3 with rest 0.5. fmod(-3, 2) is -1, not 0, so r becomes -2.
  if (rest > 0.5 || (rest == 0.5 && std::fmod(r, 2.0) != 0.0)) r += 1.0;
  *out = static_cast<std::int64_t>(r);
  return true;
}

// Both ends are excluded. Values outside give DISP_E_OVERFLOW both when stored as a date and when
// written as text.
bool IsOleDateInRange(double d) { return d > -657435.0 && d < 2958466.0; }

HRESULT StoreNumber(const Number& n, VARTYPE vt, VARIANT* out) {
  std::int64_t lo, hi;
  if (IntegerRange(vt, &lo, &hi)) {
    std::int64_t v = n.i;
    // Floating values are rounded first, then every value is checked against the target range. For
    // VT_UI1, 255.5 rounds to 256 (255 is odd) and overflows, while 255.4 gives 255.
    if (!n.exact && !RoundToInteger(n.d, &v)) return DISP_E_OVERFLOW;
    if (v < lo || v > hi) return DISP_E_OVERFLOW;
    switch (vt) {
      case VT_I1: out->cVal = static_cast<std::int8_t>(v); break;
      case VT_UI1: out->bVal = static_cast<std::uint8_t>(v); break;
      case VT_I2: out->iVal = static_cast<std::int16_t>(v); break;
      case VT_UI2: out->uiVal = static_cast<std::uint16_t>(v); break;
      case VT_I4: out->lVal = static_cast<std::int32_t>(v); break;
      default: out->ulVal = static_cast<std::uint32_t>(v); break;
    }
  } else if (vt == VT_R4) {
    const double d = n.AsDouble();
    // Only finite values beyond FLT_MAX overflow: 1e39 fails, while infinities and NaN are stored
    // as they are.
    if (std::isfinite(d) && std::fabs(d) > FLT_MAX) return DISP_E_OVERFLOW;
    out->fltVal = static_cast<float>(d);
  } else if (vt == VT_R8) {
    out->dblVal = n.AsDouble();
  } else if (vt == VT_DATE) {
    const double d = n.AsDouble();
    if (!IsOleDateInRange(d)) return DISP_E_OVERFLOW;
    out->date = d;
  } else if (vt == VT_BOOL) {
    // Any nonzero value, including 0.5 or NaN, becomes true.
    out->boolVal = (n.exact ? n.i != 0 : n.d != 0.0) ? VARIANT_TRUE : VARIANT_FALSE;
  } else {
    return DISP_E_TYPEMISMATCH;
  }
  // vt is set only after the value was stored, so a failed store leaves the target's type
  // untouched.
  out->vt = vt;
  return S_OK;
}

std::string_view TrimBlanks(std::string_view s) {
  // Space and the characters from tab to carriage return count as blanks.
  const auto blank = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Decimal number text only: sign, digits with at most one point, optional exponent. No "inf",
// "nan" or hexadecimal form, which the automation parser does not take either.
bool IsDecimalNumberText(std::string_view s) {
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  std::size_t digits = 0;
  while (i < s.size() && IsDigit(s[i])) ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && IsDigit(s[i])) ++i, ++digits;
  }
  // Digits before and after the point count together, so ".5" and "5." pass, but "." and "+" alone
  // fail.
  if (digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t expDigits = 0;
    while (i < s.size() && IsDigit(s[i])) ++i, ++expDigits;
    // An exponent mark needs at least one digit, so "1e" and "1e+" fail.
    if (expDigits == 0) return false;
  }
  return i == s.size();
}

HRESULT ParseNumberText(std::string_view text, double* value) {
  const std::string trimmed(TrimBlanks(text));
  if (!IsDecimalNumberText(trimmed)) return DISP_E_TYPEMISMATCH;
  // Trimming comes before the check, so " 42 " is accepted. An infinite result is reported as
  // overflow.
  ParseDoubleC(trimmed, value);
  return std::isinf(*value) ? DISP_E_OVERFLOW : S_OK;
}

// Reads exactly `count` digits at s[*pos].
bool ReadDigits(std::string_view s, std::size_t* pos, int count, int* value) {
  int v = 0;
  for (int k = 0; k < count; ++k, ++*pos) {
    // Fewer than `count` digits fail, so "9:30" is no clock. The values themselves are not
    // range-checked here.
    if (*pos >= s.size() || !IsDigit(s[*pos])) return false;
    v = v * 10 + (s[*pos] - '0');
  }
  *value = v;
  return true;
}

// "HH:MM" or "HH:MM:SS" at s[*pos].
bool ReadClock(std::string_view s, std::size_t* pos, SYSTEMTIME* st) {
  int h, m, sec = 0;
  if (!ReadDigits(s, pos, 2, &h) || *pos >= s.size() || s[(*pos)++] != ':' ||
      !ReadDigits(s, pos, 2, &m)) {
    return false;
  }
  if (*pos < s.size() && s[*pos] == ':') {
    ++*pos;
    if (!ReadDigits(s, pos, 2, &sec)) return false;
  }
  st->wHour = static_cast<std::uint16_t>(h);
  st->wMinute = static_cast<std::uint16_t>(m);
  st->wSecond = static_cast<std::uint16_t>(sec);
  return true;
}

// The text form this library writes for dates: "YYYY-MM-DD", "YYYY-MM-DD HH:MM[:SS]" (or with a
// 'T') and a time of day alone "HH:MM[:SS]" (on day 0).
bool ParseDateText(std::string_view text, DATE* date) {
  const std::string_view s = TrimBlanks(text);
  SYSTEMTIME st;
  std::size_t pos = 0;
  // The date form is chosen by a dash at index 4. A length of at least 10 covers every index read
  // in the date part.
  if (s.size() >= 10 && s[4] == '-') {
    int y, mo, d;
    if (!ReadDigits(s, &pos, 4, &y) || s[pos++] != '-' || !ReadDigits(s, &pos, 2, &mo) ||
        s[pos++] != '-' || !ReadDigits(s, &pos, 2, &d)) {
      return false;
    }
    st.wYear = static_cast<std::uint16_t>(y);
    st.wMonth = static_cast<std::uint16_t>(mo);
    st.wDay = static_cast<std::uint16_t>(d);
    if (pos < s.size()) {
      if (s[pos] != ' ' && s[pos] != 'T') return false;
      ++pos;
      if (!ReadClock(s, &pos, &st)) return false;
    }
  } else {
    // A clock alone is placed on 1899-12-30, the day DATE counts from.
    st.wYear = 1899, st.wMonth = 12, st.wDay = 30;
    if (!ReadClock(s, &pos, &st)) return false;
  }
  // Any character left after the parsed form fails the whole parse.
  return pos == s.size() && SystemTimeToOleDate(st, date);
}

HRESULT TextToType(const std::string& text, VARTYPE vt, VARIANT* out) {
  if (vt == VT_BOOL) {
    const std::string_view word = TrimBlanks(text);
    // Words are matched after trimming and without regard to case. Other text falls through to
    // number parsing, so "1" or "0" also convert to a boolean.
    if (EqualsNoCase(word, "true") || EqualsNoCase(word, "false")) {
      out->boolVal = EqualsNoCase(word, "true") ? VARIANT_TRUE : VARIANT_FALSE;
      out->vt = VT_BOOL;
      return S_OK;
    }
  }
  Number n;
  n.exact = false;
  HRESULT hr = ParseNumberText(text, &n.d);
  // Date text is tried only when the text is no number at all. A number that overflows is not
  // retried, and numeric text such as "1.5" is taken directly as a DATE value.
  if (vt == VT_DATE && hr == DISP_E_TYPEMISMATCH) {
    if (!ParseDateText(text, &n.d)) return DISP_E_TYPEMISMATCH;
    hr = S_OK;
  }
  if (FAILED(hr)) return hr;
  return StoreNumber(n, vt, out);
}

HRESULT DateText(DATE date, std::string* text) {
  if (!IsOleDateInRange(date)) return DISP_E_OVERFLOW;
  // As the automation conversion does: no date part on day 0, no time part at midnight.
  const std::string day = FormatOleDate("%Y-%m-%d", date);
  const std::string clock = FormatOleDate("%H:%M:%S", date);
  // An empty result from either formatting is reported as overflow.
  if (day.empty() || clock.empty()) return DISP_E_OVERFLOW;
  if (day == "1899-12-30") {
    *text = clock;
  } else if (clock == "00:00:00") {
    *text = day;
  } else {
    *text = day + " " + clock;
  }
  return S_OK;
}

HRESULT ToText(const VARIANT& v, std::uint16_t flags, std::string* text) {
  switch (v.vt) {
    case VT_EMPTY: text->clear(); return S_OK;
    case VT_BOOL:
      if (flags & VARIANT_ALPHABOOL) {
        *text = v.boolVal ? "True" : "False";
      } else {
        *text = v.boolVal ? "-1" : "0";
      }
      return S_OK;
    // Negative zero compares equal to 0 and is replaced by positive zero, so -0.0 is written as
    // "0".
    case VT_R4: *text = FormatDouble("%.7G", v.fltVal == 0.0f ? 0.0 : v.fltVal); return S_OK;
    case VT_R8: *text = FormatDouble("%.15G", v.dblVal == 0.0 ? 0.0 : v.dblVal); return S_OK;
    case VT_DATE: return DateText(v.date, text);
    // From VariantChangeType only the integer types reach here. NumberOf widens them to int64_t,
    // so VT_UI4 4294967295 prints in full, not as -1.
    default: *text = std::to_string(NumberOf(v).i); return S_OK;
  }
}

}  // namespace

void VariantInit(VARIANT* v) {
  // A null pointer is ignored. Otherwise the type, the numeric union and the text are all reset.
  if (!v) return;
  v->vt = VT_EMPTY;
  v->dblVal = 0.0;
  v->bstrVal.clear();
}

HRESULT VariantClear(VARIANT* v) {
  if (!v) return E_POINTER;
  VariantInit(v);
  return S_OK;
}

HRESULT VariantCopy(VARIANT* dest, const VARIANT* src) {
  if (!dest || !src) return E_POINTER;
  if (!IsKnownType(src->vt)) return DISP_E_BADVARTYPE;
  if (dest != src) *dest = *src;
  return S_OK;
}

HRESULT VariantChangeType(VARIANT* dest, const VARIANT* src, std::uint16_t flags, VARTYPE vt) {
  if (!dest || !src) return E_POINTER;
  if (!IsKnownType(src->vt) || !IsKnownType(vt)) return DISP_E_BADVARTYPE;
  VARIANT result;  // built aside so that dest stays unchanged on failure, and dest may be src
  HRESULT hr = S_OK;
  // Same type is a plain copy, with no range check and no text normalisation.
  if (src->vt == vt) {
    result = *src;
  } else if (vt == VT_EMPTY) {
    // an empty value is reachable from every type
  } else if (src->vt == VT_NULL || src->vt == VT_ERROR || vt == VT_NULL || vt == VT_ERROR) {
    // Among these cases only EMPTY to NULL succeeds. NULL or ERROR to any other type, or any type
    // to them, is a mismatch. NULL to EMPTY was already taken by the branch above.
    if (vt == VT_NULL && src->vt == VT_EMPTY) {
      result.vt = VT_NULL;
    } else {
      hr = DISP_E_TYPEMISMATCH;
    }
  } else if (vt == VT_BSTR) {
    // The flags matter only here, for booleans turned into text.
    hr = ToText(*src, flags, &result.bstrVal);
    if (SUCCEEDED(hr)) result.vt = VT_BSTR;
  } else if (src->vt == VT_BSTR) {
    hr = TextToType(src->bstrVal, vt, &result);
  } else if (src->vt == VT_BOOL && IsUnsigned(vt) && src->boolVal) {
    // True is all bits set in an unsigned target (255, 65535, 4294967295), as Basic shows it.
    Number n;
    std::int64_t lo, hi;
    // IntegerRange cannot fail here, since IsUnsigned admits only unsigned integer types.
    IntegerRange(vt, &lo, &hi);
    n.i = hi;
    hr = StoreNumber(n, vt, &result);
  } else {
    // False to an unsigned type and True to a signed one come here, giving 0 and -1. True as -1
    // would be out of range for unsigned targets.
    hr = StoreNumber(NumberOf(*src), vt, &result);
  }
  if (FAILED(hr)) return hr;
  *dest = std::move(result);
  return S_OK;
}

// Each Make function sets the tag and the matching union member. bstrVal stays empty except in
// MakeText.
VARIANT MakeDouble(double value) {
  VARIANT v;
  v.vt = VT_R8;
  v.dblVal = value;
  return v;
}

VARIANT MakeFloat(float value) {
  VARIANT v;
  v.vt = VT_R4;
  v.fltVal = value;
  return v;
}

VARIANT MakeLong(std::int32_t value) {
  VARIANT v;
  v.vt = VT_I4;
  v.lVal = value;
  return v;
}

VARIANT MakeShort(std::int16_t value) {
  VARIANT v;
  v.vt = VT_I2;
  v.iVal = value;
  return v;
}

VARIANT MakeBool(bool value) {
  VARIANT v;
  v.vt = VT_BOOL;
  v.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
  return v;
}

VARIANT MakeText(std::string text) {
  VARIANT v;
  v.vt = VT_BSTR;
  v.bstrVal = std::move(text);
  return v;
}

VARIANT MakeDate(DATE value) {
  VARIANT v;
  v.vt = VT_DATE;
  v.date = value;
  return v;
}

}  // namespace talvern::platform
