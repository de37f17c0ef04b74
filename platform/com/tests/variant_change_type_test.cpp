/*
 * Tests VariantChangeType's conversions between text, numbers, booleans and dates, and also
 * VariantCopy and VariantClear. Typed builds a VARIANT of any numeric type from a double, and
 * Describe prints type and value as one string. Check runs a table of cases: each converts into a
 * destination holding the text "untouched", then compares the result code and value, or on failure
 * confirms the destination is unchanged. The tables fix the parsing rules for text, overflow
 * against the target range, half-to-even rounding, the C-locale text of numbers, and the handling
 * of booleans, dates, empty and null.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "platform/com/variant.h"

namespace talvern::platform {
namespace {

// Only the listed types get a value; any other type keeps VARIANT's default members. The casts
// truncate, so callers pass values that already fit.
VARIANT Typed(VARTYPE vt, double value) {
  VARIANT v;
  v.vt = vt;
  switch (vt) {
    case VT_I1: v.cVal = static_cast<std::int8_t>(value); break;
    case VT_UI1: v.bVal = static_cast<std::uint8_t>(value); break;
    case VT_I2: v.iVal = static_cast<std::int16_t>(value); break;
    case VT_UI2: v.uiVal = static_cast<std::uint16_t>(value); break;
    case VT_I4: v.lVal = static_cast<std::int32_t>(value); break;
    case VT_UI4: v.ulVal = static_cast<std::uint32_t>(value); break;
    case VT_R4: v.fltVal = static_cast<float>(value); break;
    case VT_R8: v.dblVal = value; break;
    case VT_DATE: v.date = value; break;
    case VT_BOOL: v.boolVal = value != 0 ? VARIANT_TRUE : VARIANT_FALSE; break;
    default: break;
  }
  return v;
}

// Unknown types print their number, so a wrong result type still shows in the message.
// std::to_string prints only six decimals, which is why Check also compares R8 and DATE values
// exactly.
std::string Describe(const VARIANT& v) {
  switch (v.vt) {
    case VT_EMPTY: return "empty";
    case VT_NULL: return "null";
    case VT_I1: return "I1 " + std::to_string(v.cVal);
    case VT_UI1: return "UI1 " + std::to_string(v.bVal);
    case VT_I2: return "I2 " + std::to_string(v.iVal);
    case VT_UI2: return "UI2 " + std::to_string(v.uiVal);
    case VT_I4: return "I4 " + std::to_string(v.lVal);
    case VT_UI4: return "UI4 " + std::to_string(v.ulVal);
    case VT_R4: return "R4 " + std::to_string(v.fltVal);
    case VT_R8: return "R8 " + std::to_string(v.dblVal);
    case VT_DATE: return "DATE " + std::to_string(v.date);
    case VT_BOOL: return "BOOL " + std::to_string(v.boolVal);
    case VT_BSTR: return "BSTR \"" + v.bstrVal + "\"";
    default: return "vt " + std::to_string(v.vt);
  }
}

struct Case {
  VARIANT in;
  VARTYPE to;
  HRESULT hr;
  VARIANT out;  // checked when hr succeeds
  // Flags passed to VariantChangeType, such as VARIANT_ALPHABOOL.
  std::uint16_t flags = 0;
};

void Check(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(Describe(c.in) + " -> vt " + std::to_string(c.to));
    // A BSTR destination makes any write visible, because a write would change its type or its
    // text.
    VARIANT dest = MakeText("untouched");
    const HRESULT hr = VariantChangeType(&dest, &c.in, c.flags, c.to);
    EXPECT_EQ(hr, c.hr);
    if (SUCCEEDED(c.hr)) {
      EXPECT_EQ(Describe(dest), Describe(c.out));
      if (c.out.vt == VT_R8) {
        EXPECT_EQ(dest.dblVal, c.out.dblVal);
      } else if (c.out.vt == VT_DATE) {
        EXPECT_EQ(dest.date, c.out.date);
      }
    } else {
      EXPECT_EQ(Describe(dest), "BSTR \"untouched\"") << "a failed conversion must leave dest alone";
    }
  }
}

TEST(VariantChangeType, reads_numbers_from_text_with_blanks_sign_and_exponent) {
  // Text may have blanks around it, a sign and an exponent, and an underflowing exponent gives 0.
  // For an integer target the number is read first and then rounded half to even: "2.5" gives 2
  // and "3.5" gives 4.
  Check({
      {MakeText("12.5"), VT_R8, S_OK, MakeDouble(12.5)},
      {MakeText("  -3.25e2 \t"), VT_R8, S_OK, MakeDouble(-325.0)},
      {MakeText("+.5"), VT_R8, S_OK, MakeDouble(0.5)},
      {MakeText("7."), VT_R8, S_OK, MakeDouble(7.0)},
      {MakeText("1E-400"), VT_R8, S_OK, MakeDouble(0.0)},
      {MakeText("42"), VT_I4, S_OK, MakeLong(42)},
      {MakeText("-32768"), VT_I2, S_OK, MakeShort(-32768)},
      {MakeText("4294967295"), VT_UI4, S_OK, Typed(VT_UI4, 4294967295.0)},
      {MakeText("2.5"), VT_I4, S_OK, MakeLong(2)},
      {MakeText("3.5"), VT_I4, S_OK, MakeLong(4)},
      {MakeText("1.5e1"), VT_I2, S_OK, MakeShort(15)},
      {MakeText("0.1"), VT_R4, S_OK, MakeFloat(0.1f)},
  });
}

TEST(VariantChangeType, rejects_text_that_is_not_a_number) {
  // Apart from surrounding blanks, the whole text must be one decimal number. Trailing letters,
  // inner blanks, a decimal comma, a bare point, an exponent without digits, inf, nan and
  // hexadecimal all fail as a mismatch and are not partly read. For BOOL, a word other than true
  // or false fails too.
  Check({
      {MakeText(""), VT_R8, DISP_E_TYPEMISMATCH, {}},
      {MakeText("   "), VT_I4, DISP_E_TYPEMISMATCH, {}},
      {MakeText("abc"), VT_R8, DISP_E_TYPEMISMATCH, {}},
      {MakeText("12abc"), VT_R8, DISP_E_TYPEMISMATCH, {}},
      {MakeText("1 2"), VT_I4, DISP_E_TYPEMISMATCH, {}},
      {MakeText("12,5"), VT_R8, DISP_E_TYPEMISMATCH, {}},
      {MakeText("."), VT_R8, DISP_E_TYPEMISMATCH, {}},
      {MakeText("1e"), VT_R8, DISP_E_TYPEMISMATCH, {}},
      {MakeText("inf"), VT_R8, DISP_E_TYPEMISMATCH, {}},
      {MakeText("nan"), VT_R8, DISP_E_TYPEMISMATCH, {}},
      {MakeText("0x10"), VT_I4, DISP_E_TYPEMISMATCH, {}},
      {MakeText("yes"), VT_BOOL, DISP_E_TYPEMISMATCH, {}},
  });
}

TEST(VariantChangeType, reports_overflow_of_the_target_range) {
  // Overflow is judged against the target type. 2147483648 is one past the I4 maximum. 32767.5
  // rounds half to even to 32768, past I2. NaN and infinity overflow any integer. A DATE outside
  // the valid range overflows both as a number and when written as text.
  Check({
      {MakeText("1e400"), VT_R8, DISP_E_OVERFLOW, {}},
      {MakeText("1e39"), VT_R4, DISP_E_OVERFLOW, {}},
      {MakeText("2147483648"), VT_I4, DISP_E_OVERFLOW, {}},
      {MakeText("-1"), VT_UI1, DISP_E_OVERFLOW, {}},
      {MakeText("32767.5"), VT_I2, DISP_E_OVERFLOW, {}},
      {MakeLong(40000), VT_I2, DISP_E_OVERFLOW, {}},
      {MakeLong(-1), VT_UI4, DISP_E_OVERFLOW, {}},
      {Typed(VT_UI4, 4294967295.0), VT_I4, DISP_E_OVERFLOW, {}},
      {MakeShort(128), VT_I1, DISP_E_OVERFLOW, {}},
      {MakeShort(256), VT_UI1, DISP_E_OVERFLOW, {}},
      {MakeDouble(1e300), VT_R4, DISP_E_OVERFLOW, {}},
      {MakeDouble(NAN), VT_I4, DISP_E_OVERFLOW, {}},
      {MakeDouble(INFINITY), VT_I2, DISP_E_OVERFLOW, {}},
      {MakeDouble(3e6), VT_DATE, DISP_E_OVERFLOW, {}},
      {MakeDouble(-657435.0), VT_DATE, DISP_E_OVERFLOW, {}},
      {MakeDate(3e6), VT_BSTR, DISP_E_OVERFLOW, {}},
  });
}

TEST(VariantChangeType, rounds_half_to_even_when_a_float_becomes_an_integer) {
  // Ties go to the even neighbour, but anything past the tie rounds away: 2.5000001 gives 3.
  // 254.5f gives 254. -0.4 rounds to 0, which fits UI1. A DATE rounds like any double, so 36526.75
  // gives 36527.
  Check({
      {MakeDouble(0.5), VT_I4, S_OK, MakeLong(0)},
      {MakeDouble(1.5), VT_I4, S_OK, MakeLong(2)},
      {MakeDouble(2.5), VT_I4, S_OK, MakeLong(2)},
      {MakeDouble(2.5000001), VT_I4, S_OK, MakeLong(3)},
      {MakeDouble(-2.5), VT_I4, S_OK, MakeLong(-2)},
      {MakeDouble(-3.5), VT_I2, S_OK, MakeShort(-4)},
      {MakeDouble(-2.6), VT_I4, S_OK, MakeLong(-3)},
      {MakeFloat(254.5f), VT_UI1, S_OK, Typed(VT_UI1, 254)},
      {MakeDouble(-0.4), VT_UI1, S_OK, Typed(VT_UI1, 0)},
      {MakeDouble(32767.4), VT_I2, S_OK, MakeShort(32767)},
      {MakeDate(36526.75), VT_I4, S_OK, MakeLong(36527)},
  });
}

TEST(VariantChangeType, writes_numbers_as_c_locale_text) {
  // Doubles print with up to 15 significant digits, so 1/3 shows fifteen threes and 0.1 shows no
  // binary noise. 1e20 switches to an exponent with an upper-case E, and negative zero prints as
  // 0. An empty VARIANT becomes empty text.
  Check({
      {MakeDouble(12.5), VT_BSTR, S_OK, MakeText("12.5")},
      {MakeDouble(0.1), VT_BSTR, S_OK, MakeText("0.1")},
      {MakeDouble(1.0 / 3.0), VT_BSTR, S_OK, MakeText("0.333333333333333")},
      {MakeDouble(123456789012345.0), VT_BSTR, S_OK, MakeText("123456789012345")},
      {MakeDouble(1e20), VT_BSTR, S_OK, MakeText("1E+20")},
      {MakeDouble(-0.0), VT_BSTR, S_OK, MakeText("0")},
      {MakeFloat(0.1f), VT_BSTR, S_OK, MakeText("0.1")},
      {MakeLong(-42), VT_BSTR, S_OK, MakeText("-42")},
      {Typed(VT_UI4, 4294967295.0), VT_BSTR, S_OK, MakeText("4294967295")},
      {VARIANT{}, VT_BSTR, S_OK, MakeText("")},
  });
}

TEST(VariantChangeType, converts_booleans_as_minus_one_and_zero) {
  // True is -1 in every numeric target, which is all bits set in the unsigned ones: 255 and 65535.
  // Without flags a bool becomes "-1" or "0", and VARIANT_ALPHABOOL gives words instead. Any
  // nonzero number is true. Text may be a word in any case with blanks around it, or a number.
  Check({
      {MakeBool(true), VT_BSTR, S_OK, MakeText("-1")},
      {MakeBool(false), VT_BSTR, S_OK, MakeText("0")},
      {MakeBool(true), VT_BSTR, S_OK, MakeText("True"), VARIANT_ALPHABOOL},
      {MakeBool(false), VT_BSTR, S_OK, MakeText("False"), VARIANT_ALPHABOOL},
      {MakeBool(true), VT_I4, S_OK, MakeLong(-1)},
      {MakeBool(true), VT_R8, S_OK, MakeDouble(-1.0)},
      {MakeBool(true), VT_UI1, S_OK, Typed(VT_UI1, 255)},
      {MakeBool(true), VT_UI2, S_OK, Typed(VT_UI2, 65535)},
      {MakeBool(false), VT_UI4, S_OK, Typed(VT_UI4, 0)},
      {MakeDouble(0.001), VT_BOOL, S_OK, MakeBool(true)},
      {MakeLong(0), VT_BOOL, S_OK, MakeBool(false)},
      {MakeText(" TRUE "), VT_BOOL, S_OK, MakeBool(true)},
      {MakeText("false"), VT_BOOL, S_OK, MakeBool(false)},
      {MakeText("-1"), VT_BOOL, S_OK, MakeBool(true)},
      {MakeText("0"), VT_BOOL, S_OK, MakeBool(false)},
  });
}

TEST(VariantChangeType, converts_dates_to_and_from_text_and_numbers) {
  // A DATE with no time fraction prints only the date, and day 0 prints only the time. A negative
  // DATE keeps its time of day: -1.25 is 06:00 on the day before day 0. Text dates are
  // year-month-day, with a space or T before the time. Impossible days, hours past 23 and other
  // field orders fail. A plain number in text is taken as a DATE, and 1e9 is out of range.
  Check({
      {MakeDate(36526.0), VT_BSTR, S_OK, MakeText("2000-01-01")},
      {MakeDate(36526.5), VT_BSTR, S_OK, MakeText("2000-01-01 12:00:00")},
      {MakeDate(0.25), VT_BSTR, S_OK, MakeText("06:00:00")},
      {MakeDate(0.0), VT_BSTR, S_OK, MakeText("00:00:00")},
      {MakeDate(-1.25), VT_BSTR, S_OK, MakeText("1899-12-29 06:00:00")},
      {MakeText("2000-01-01 12:00:00"), VT_DATE, S_OK, MakeDate(36526.5)},
      {MakeText("2000-01-01T18:00"), VT_DATE, S_OK, MakeDate(36526.75)},
      {MakeText("1899-12-29 06:00"), VT_DATE, S_OK, MakeDate(-1.25)},
      {MakeText("06:00:00"), VT_DATE, S_OK, MakeDate(0.25)},
      {MakeText(" 36526.5 "), VT_DATE, S_OK, MakeDate(36526.5)},
      {MakeText("2000-02-30"), VT_DATE, DISP_E_TYPEMISMATCH, {}},
      {MakeText("2000-01-01 25:00"), VT_DATE, DISP_E_TYPEMISMATCH, {}},
      {MakeText("01/01/2000"), VT_DATE, DISP_E_TYPEMISMATCH, {}},
      {MakeText("1e9"), VT_DATE, DISP_E_OVERFLOW, {}},
      {MakeDouble(36526.5), VT_DATE, S_OK, MakeDate(36526.5)},
      {MakeDate(36526.5), VT_R8, S_OK, MakeDouble(36526.5)},
  });
}

TEST(VariantChangeType, handles_empty_null_and_unknown_types) {
  // VT_NULL and VT_ERROR have no maker function, so they are set up by hand.
  VARIANT null;
  null.vt = VT_NULL;
  VARIANT error;
  error.vt = VT_ERROR;
  error.scode = E_FAIL;
  // Empty converts to zero, false or null, and anything converts to empty. Null converts to
  // nothing else, and no other value can become null. An error code is not a number. A type the
  // conversion does not handle gives DISP_E_BADVARTYPE.
  Check({
      {VARIANT{}, VT_R8, S_OK, MakeDouble(0.0)},
      {VARIANT{}, VT_BOOL, S_OK, MakeBool(false)},
      {VARIANT{}, VT_NULL, S_OK, null},
      {MakeDouble(3.0), VT_EMPTY, S_OK, VARIANT{}},
      {null, VT_R8, DISP_E_TYPEMISMATCH, {}},
      {null, VT_BSTR, DISP_E_TYPEMISMATCH, {}},
      {MakeLong(1), VT_NULL, DISP_E_TYPEMISMATCH, {}},
      {error, VT_I4, DISP_E_TYPEMISMATCH, {}},
      {MakeLong(1), 9 /* VT_DISPATCH */, DISP_E_BADVARTYPE, {}},
  });
}

TEST(VariantChangeType, converts_in_place_and_clears_old_text) {
  // Source and destination may be the same VARIANT. On success the old text is cleared; on failure
  // it stays as it was.
  VARIANT v = MakeText(" 17.25 ");
  ASSERT_EQ(VariantChangeType(&v, &v, 0, VT_R8), S_OK);
  EXPECT_EQ(v.vt, VT_R8);
  EXPECT_EQ(v.dblVal, 17.25);
  EXPECT_TRUE(v.bstrVal.empty());

  VARIANT bad = MakeText("x");
  EXPECT_EQ(VariantChangeType(&bad, &bad, 0, VT_R8), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(bad.vt, VT_BSTR);
  EXPECT_EQ(bad.bstrVal, "x");
}

TEST(VariantChangeType, round_trips_doubles_of_up_to_15_digits_through_text) {
  // The shortest text of up to 15 digits must parse back to the identical double, from 0 to
  // exponents near both ends of the double range.
  for (double d : {0.0, 1.0, -1.5, 1234.5678, 1e-7, 6.02214076e23, 99999.999, -2.5e-300}) {
    const VARIANT src = MakeDouble(d);
    VARIANT text, back;
    ASSERT_EQ(VariantChangeType(&text, &src, 0, VT_BSTR), S_OK);
    ASSERT_EQ(VariantChangeType(&back, &text, 0, VT_R8), S_OK) << text.bstrVal;
    EXPECT_EQ(back.dblVal, d) << text.bstrVal;
  }
}

TEST(VariantCopyClear, copies_text_and_clears_to_empty) {
  // Copying text into a VARIANT holding a double replaces both type and value, and clearing leaves
  // VT_EMPTY with no text. An unknown type and a null destination are refused with their own
  // codes.
  VARIANT src = MakeText("reading");
  VARIANT dest = MakeDouble(1.0);
  ASSERT_EQ(VariantCopy(&dest, &src), S_OK);
  EXPECT_EQ(dest.vt, VT_BSTR);
  EXPECT_EQ(dest.bstrVal, "reading");
  ASSERT_EQ(VariantClear(&dest), S_OK);
  EXPECT_EQ(dest.vt, VT_EMPTY);
  EXPECT_TRUE(dest.bstrVal.empty());

  VARIANT odd;
  odd.vt = 9;
  EXPECT_EQ(VariantCopy(&dest, &odd), DISP_E_BADVARTYPE);
  EXPECT_EQ(VariantCopy(nullptr, &src), E_POINTER);
}

}  // namespace
}  // namespace talvern::platform
