/*
 * Converts between doubles and packed 24-bit instrument words, and sets or reads bit fields of
 * register words. Each encoder scales the value (by a decimal-point code `d`, a mode, or range
 * table A or B), picks a decimal exponent that keeps the rounded magnitude within the word's
 * limit, and ORs magnitude, sign and decimal field together. Emit then renders the word through
 * WordText, while Fail empties `text` so that a failed value sends nothing. Decoders split a word
 * with Type12 or Type3, divide the signed magnitude by the matching power of ten, and undo the
 * same scaling.
 */
#include "server/protocol/value_codec.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace talvern::server {

namespace {

constexpr std::uint32_t kMagnitude20 = 0xFFFFF;
constexpr std::uint32_t kMagnitude19 = 0x7FFFF;
constexpr std::uint32_t kSign23 = 0x800000;
constexpr std::uint32_t kSign19 = 0x80000;
// Equals kMagnitude20 as a double; kClippedLimit likewise equals kMagnitude19.
constexpr double kWord2Limit = 1048575.0;
constexpr double kClippedLimit = 524287.0;
constexpr double kScaledLimit = 499999.0;

double Pow10(int n) { return std::pow(10.0, n); }

double Sign(bool negative) { return negative ? -1.0 : 1.0; }

// A product that is within rounding noise of an integer counts as whole.
bool IsWhole(double x) { return std::fabs(x - std::nearbyint(x)) <= 1e-9 * std::fmax(1.0, std::fabs(x)); }

// Largest exponent 0..maxExponent for which the rounded magnitude still fits the limit.
int LargestExponent(double a, double limit, int maxExponent) {
  int e = 0;
  while (e < maxExponent && std::nearbyint(a * Pow10(e + 1)) <= limit) ++e;
  return e;
}

int Fail(std::string& text, int result) {
  // An empty `text` is what tells callers that nothing may be sent for this value.
  text.clear();
  return result;
}

int Emit(std::string& text, std::uint32_t word, int result = 0) {
  // A word above 0xFFFFFF would need more than six hex digits.
  if (word > 0xFFFFFF) return Fail(text, kEncodeFailed);
  text = WordText(word);
  return result;
}

// x scaled for the type 3 encoders by range table A, the decimal point and the mode.
double RangeScaled(double value, int rangeIndex, int d, int mode) {
  // Mode 1 applies the decimal point and divides by table A. Mode 3 only removes the decimal
  // point, and any other mode leaves the value as it is.
  if (mode == 1) return value * Pow10(d - 1) / RangeTableA(rangeIndex);
  if (mode == 3) return value / Pow10(d - 1);
  return value;
}

int EncodeType3Bounded(double x, double limit, int tooSmall, int tooLarge, std::string& text) {
  if (!std::isfinite(x)) return Fail(text, tooLarge);
  const double a = std::fabs(x);
  if (a != 0.0 && a < 1e-14) return Fail(text, tooSmall);
  if (a > limit) return Fail(text, tooLarge);
  // 0x200000 has decimal field 2 and magnitude 0, so it still decodes as zero.
  if (a == 0.0) return Emit(text, 0x200000, kEncodeZero);
  const int exponent = LargestExponent(a, limit, 14);
  const double m = std::nearbyint(a * Pow10(exponent));
  if (m > limit) return Fail(text, tooLarge);
  // The field holds exponent + 1 because DecodeWord3* divide by 10^(field - 1). For -3.14159 this
  // gives 314159 | sign bit 19 | 6 << 20.
  const std::uint32_t word = static_cast<std::uint32_t>(m) | (x < 0 ? kSign19 : 0u) |
                             (static_cast<std::uint32_t>(exponent + 1) << 20);
  return Emit(text, word);
}

int EncodeType1(double value, int d, double upperShare, double negativeShare, int digits, std::string& text) {
  if (!std::isfinite(value)) return Fail(text, kEncodeFailed);
  const int s = value < 0 ? 8 : 0;
  const double a = std::fabs(value);
  const double limit = Pow10(digits - d);
  // With EncodeWord1 (5 digits) and d = 3, the limit is 100: positives may reach 99.99, negatives
  // only 19.99.
  if (a > upperShare * limit || (value < 0 && a > negativeShare * limit)) return Fail(text, kEncodeFailed);
  // Rounds half up. For -12.34 with d = 3, m = 1234 and the field is 8 + 3, giving word 0xB004D2.
  // DecodeWord1 reads field 3 and sign bit 23 from it and returns -12.34.
  const double m = std::floor(a * Pow10(d - 1) + 0.5);
  if (m > kMagnitude20 || s + d < 0 || s + d > 15) return Fail(text, kEncodeFailed);
  return Emit(text, static_cast<std::uint32_t>(m) | (static_cast<std::uint32_t>(s + d) << 20));
}

int EncodeType2Largest(double x, bool negative, double limit, std::string& text) {
  const int e = LargestExponent(x, limit, 5);
  const double m = std::nearbyint(x * Pow10(e));
  if (m > limit) return Fail(text, kEncodeTooLarge);
  const int s = negative ? 8 : 0;
  // The field is s + 2 + e to match DecodeWord2's 10^(field - 2). For 1.5, e = 5, m = 150000 and
  // the field is 7.
  return Emit(text, static_cast<std::uint32_t>(m) | (static_cast<std::uint32_t>(s + 2 + e) << 20));
}

struct Fields {
  double magnitude;
  bool negative;
  int field;
};

Fields Type12(std::uint32_t word) {
  // The field takes only three bits, because bit 23 (the fourth bit of that nibble) is the sign
  // set by s = 8 in the encoders.
  return {static_cast<double>(word & kMagnitude20), (word & kSign23) != 0, static_cast<int>((word >> 20) & 7)};
}

Fields Type3(std::uint32_t word) {
  // Type 3 keeps the sign in bit 19, so all four bits 20-23 form the decimal field.
  return {static_cast<double>(word & kMagnitude19), (word & kSign19) != 0, static_cast<int>((word >> 20) & 0xF)};
}

}  // namespace

std::string WordText(std::uint32_t word) {
  char buffer[16];
  // Sixteen bytes hold up to eight hex digits, the carriage return and the terminator.
  std::snprintf(buffer, sizeof buffer, "%06X\r", static_cast<unsigned>(word));
  return buffer;
}

int RangeTableA(int index) {
  switch (index) {
    case 0: return 100;
    case 1: return 10000;
    case 2: return 1000;
    case 3: return 500;
    // An index outside 0..3 scales by 1, so the value is left as it is.
    default: return 1;
  }
}

namespace {
int RangeTableB(int g, bool second) {
  // h is bits 4-6 and l is the low nibble. Example: g = 0x21 gives h = 2, l = 1, so 100000.
  const int h = (g >> 4) & 7;
  const int l = g & 15;
  switch (h) {
    case 2:
      if (l == 0 || l == 3) return 1000;
      if (l == 1) return 100000;
      if (l == 2) return 10000;
      return 1;
    case 0:
      if (l == 15) return 1;
      // Only the B2 lookup (second = true) gives 1000 for groups 0 and 1, except l = 15 in group
      // 0.
      return second ? 1000 : 1;
    case 1: return second ? 1000 : 1;
    case 3: case 5: case 6: return 1000;
    default: return 1;
  }
}
}  // namespace

int RangeTableB1(int g) { return RangeTableB(g, false); }
int RangeTableB2(int g) { return RangeTableB(g, true); }

double DecodeWithItemPoint(std::uint32_t word, int d) {
  const Fields f = Type12(word);
  // Uses the caller's `d` and ignores the decimal field stored in the word.
  return Sign(f.negative) * f.magnitude / Pow10(d - 1);
}

double DecodeWord1(std::uint32_t word) {
  const Fields f = Type12(word);
  return Sign(f.negative) * f.magnitude / Pow10(f.field - 1);
}

double DecodeWord2(std::uint32_t word, int d, int mode) {
  const Fields f = Type12(word);
  const double v = Sign(f.negative) * f.magnitude / Pow10(f.field - 2);
  return mode == 1 ? v / Pow10(d - 1) : v;
}

double DecodeWord2Scaled(std::uint32_t word, int flag, int g, int d, int mode) {
  const Fields f = Type12(word);
  const double v = Sign(f.negative) * f.magnitude / Pow10(f.field - 2);
  if (mode == 3) return v;
  const int e = flag != 0 ? d : 1;
  // This reverses the multiplication by 10^(e-1) and table B2 in EncodeWord2Scaled.
  return v / (Pow10(e - 1) * RangeTableB2(g));
}

double DecodeWord3Range(std::uint32_t word, int rangeIndex, int d, int mode) {
  const Fields f = Type3(word);
  const double v = Sign(f.negative) * f.magnitude / Pow10(f.field - 1);
  int k = 1;
  if ((mode == 1 || mode == 3) && rangeIndex >= 0 && rangeIndex <= 3) {
    k = RangeTableA(rangeIndex);
  } else {
    // Without a usable range index or mode, neither k nor the decimal point applies, so the plain
    // v is returned.
    d = 1;
  }
  // Mode 3 multiplies back what EncodeWord3Range divided off.
  if (mode == 3) return v * Pow10(d - 1);
  return k * v / Pow10(d - 1);
}

double DecodeWord3Scaled(std::uint32_t word, int flag, int d, int g) {
  const Fields f = Type3(word);
  const double v = Sign(f.negative) * f.magnitude / Pow10(f.field - 1);
  const int e = flag != 0 ? d : 1;
  if (g == 3) return v * Pow10(e - 1);
  return RangeTableB1(g) * v / Pow10(e - 1);
}

int EncodeWord1(double value, int d, std::string& text) { return EncodeType1(value, d, 0.9999, 0.1999, 5, text); }

int EncodeWord1Wide(double value, int d, std::string& text) {
  return EncodeType1(value, d, 0.999999, 0.099999, 7, text);
}

int EncodeWord2(double value, std::string& text) {
  if (!std::isfinite(value)) return Fail(text, kEncodeTooLarge);
  const double a = std::fabs(value);
  // Values below 0.00001 are refused, because five decimals are the most the field can express.
  if (a != 0.0 && a < 0.00001) return Fail(text, kEncodeTooSmall);
  if (a > kWord2Limit) return Fail(text, kEncodeTooLarge);
  return EncodeType2Largest(a, value < 0, kWord2Limit, text);
}

int EncodeWord2Point(double value, int d, int mode, std::string& text) {
  if (!std::isfinite(value)) return Fail(text, kEncodeFailed);
  const double scale = mode == 1 ? Pow10(d - 1) : 1.0;
  const double a = std::fabs(value);
  // The fewest decimals that carry the value exactly, as long as the magnitude still fits.
  int e = 0;
  if (!IsWhole(a)) {
    while (e < 5) {
      const double t = a * Pow10(e + 1) * scale;
      // Stops before the next decimal would push the magnitude over 20 bits.
      if (std::nearbyint(t) > kMagnitude20) break;
      ++e;
      // Stops at the fewest decimals that make the value whole. For 2.5, e = 1 and m = 25 with
      // field 3, and DecodeWord2 returns 25 / 10 = 2.5.
      if (IsWhole(a * Pow10(e)) || 10 * t > kMagnitude20) break;
    }
  }
  const double m = std::nearbyint(a * Pow10(e) * scale);
  if (m > kMagnitude20) return Fail(text, kEncodeFailed);
  const int s = value < 0 ? 8 : 0;
  return Emit(text, static_cast<std::uint32_t>(m) | (static_cast<std::uint32_t>(s + e + 2) << 20));
}

int EncodeWord2Scaled(double value, int flag, int d, int g, std::string& text) {
  if (!std::isfinite(value)) return Fail(text, kEncodeTooLarge);
  const double limit = value >= 0 ? 999999.0 : 99999.0;
  const int e = flag != 0 && d != 0 ? d : 1;
  const double x = Pow10(e - 1) * RangeTableB2(g) * std::fabs(value);
  if (x != 0.0 && x < 0.00001) return Fail(text, kEncodeTooSmall);
  // Written as !(x <= limit) so that a product that overflowed to infinity fails too.
  if (!(x <= limit)) return Fail(text, kEncodeTooLarge);
  return EncodeType2Largest(x, value < 0, limit, text);
}

int EncodeWord3Range(double value, int rangeIndex, int d, int mode, std::string& text) {
  double x = value;
  if (mode == 1) x = value * Pow10(d - 1) / RangeTableA(rangeIndex);
  // Range index 5 keeps the value unscaled in mode 3.
  if (mode == 3 && rangeIndex != 5) x = value / Pow10(d - 1);
  if (!std::isfinite(x)) return Fail(text, kEncodeFailed);
  const double a = std::fabs(x);
  // Unlike EncodeType3Bounded, zero is written as the all-zero word with result 0.
  if (a == 0.0) return Emit(text, 0);
  // The packing has no usable word for a million or more.
  if (a >= 1000000.0) return Fail(text, kEncodeFailed);
  // Aims at a six-digit magnitude. 3.14159 gives p = -5, y = 314159 and field 6.
  int p = std::max(static_cast<int>(std::trunc(std::log10(a))) - 5, -14);
  double y = a / Pow10(p);
  // For 900000, p starts at 0 and y = 900000 exceeds 19 bits, so y becomes 90000 with p = 1 and
  // field 0, which decodes as 90000 * 10.
  for (int i = 0; i < 2 && y > kMagnitude19; ++i) {
    y /= 10;
    ++p;
  }
  double m = std::nearbyint(y);
  // Rounding can still push y just past 524287, such as 524287.6, so one more digit is dropped.
  if (m > kMagnitude19) {
    m = std::nearbyint(y / 10);
    ++p;
  }
  auto mm = static_cast<std::uint32_t>(m);
  // Drops trailing zeros while decimals remain: 2.5 starts as 250000 with p = -5 and ends as 25
  // with p = -1, which is field 2.
  while (mm != 0 && mm % 10 == 0 && p <= 0) {
    mm /= 10;
    ++p;
  }
  if (1 - p < 0 || 1 - p > 15 || mm > kMagnitude19) return Fail(text, kEncodeFailed);
  return Emit(text, mm | (x < 0 ? kSign19 : 0u) | (static_cast<std::uint32_t>(1 - p) << 20));
}

int EncodeWord3Clipped(double value, int rangeIndex, int d, int mode, std::string& text) {
  return EncodeType3Bounded(RangeScaled(value, rangeIndex, d, mode), kClippedLimit, kEncodeTooSmall,
                            kEncodeTooLarge, text);
}

int EncodeWord3Scaled(double value, int flag, int d, int g, std::string& text) {
  const int e = flag != 0 ? d : 1;
  // Values below 1e-14 give 42. Values above 499999, and non-finite ones, give kEncodeFailed.
  return EncodeType3Bounded(value * Pow10(e - 1) / RangeTableB1(g), kScaledLimit, kEncodeScaledTooSmall,
                            kEncodeFailed, text);
}

std::uint32_t ExtractBitField(std::uint32_t word, int width, int shift) {
  // Refusing width 32 keeps 1u << width defined.
  if (width <= 0 || width >= 32 || shift < 0 || shift >= 32) return 0;
  return (word >> shift) & ((1u << width) - 1u);
}

int InsertBitField(std::string& text, std::uint32_t& word, int width, int value, int shift, int digits) {
  shift = std::clamp(shift, 0, 31);
  // A width outside 1..31 takes the whole word as its mask. Bits shifted past bit 31 are lost.
  const std::uint32_t mask = width <= 0 || width >= 32 ? 0xFFFFFFFFu : (1u << width) - 1u;
  int result = 0;
  auto field = static_cast<std::uint32_t>(value);
  if (width == 1) {
    // A one-bit field takes any nonzero value as 1 and never reports a misfit.
    field = value != 0 ? 1u : 0u;
  } else if (width <= 0 || value < 0 || field > mask) {
    result = kBitFieldMisfit;
  }
  // Even a misfit value is written with its low bits. Example: width 4, value 10, shift 4 on word
  // 0 gives 0xA0, which becomes "a0" with digits = 1.
  word = (word & ~(mask << shift)) | ((field & mask) << shift);
  char buffer[24];
  std::snprintf(buffer, sizeof buffer, "%0*x", std::clamp(2 * digits, 1, 8), static_cast<unsigned>(word));
  text = buffer;
  return result;
}

}  // namespace talvern::server
