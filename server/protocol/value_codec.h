#pragma once
// Packed 24-bit instrument words <-> doubles, and the bit-field helpers of bit-set registers.
//
// Word types: 1 and 2 carry a 20-bit magnitude, sign bit 23 and a decimal field in bits 20-22
// (decimals = field - 1 or field - 2); type 3 a 19-bit magnitude, sign bit 19 and a decimal field in
// bits 20-23 (decimals = field - 1). `d` is a decimal-point code: values scale by 10^(d-1).
//
// Encoders write the word as six upper-case hex digits and a carriage return into `text`. A value
// the word cannot carry (too large, too small, not finite, or one whose word would not fit six
// digits) leaves `text` empty and gives a non-zero failure result: nothing is ever sent for it.
// Magnitudes are rounded to the nearest step the word can hold.
#include <cstdint>
#include <string>

namespace talvern::server {

// Results of the encoders.
inline constexpr int kEncodeTooSmall = 1;
inline constexpr int kEncodeTooLarge = 2;
inline constexpr int kEncodeZero = 3;       // Word3Clipped/Word3Scaled: the zero word was written
inline constexpr int kEncodeFailed = 39;    // EncodeWord1*, Word2Point, Word3Range, Word3Scaled
inline constexpr int kEncodeScaledTooSmall = 42;
inline constexpr int kBitFieldMisfit = 41;

int RangeTableA(int index);
int RangeTableB1(int g);
int RangeTableB2(int g);

double DecodeWithItemPoint(std::uint32_t word, int d);
double DecodeWord1(std::uint32_t word);
double DecodeWord2(std::uint32_t word, int d, int mode);
double DecodeWord2Scaled(std::uint32_t word, int flag, int g, int d, int mode);
double DecodeWord3Range(std::uint32_t word, int rangeIndex, int d, int mode);
double DecodeWord3Scaled(std::uint32_t word, int flag, int d, int g);

int EncodeWord1(double value, int d, std::string& text);
int EncodeWord1Wide(double value, int d, std::string& text);
int EncodeWord2(double value, std::string& text);
int EncodeWord2Point(double value, int d, int mode, std::string& text);
int EncodeWord2Scaled(double value, int flag, int d, int g, std::string& text);
int EncodeWord3Range(double value, int rangeIndex, int d, int mode, std::string& text);
int EncodeWord3Clipped(double value, int rangeIndex, int d, int mode, std::string& text);
int EncodeWord3Scaled(double value, int flag, int d, int g, std::string& text);

std::uint32_t ExtractBitField(std::uint32_t word, int width, int shift);
// Puts `value` into the field and writes the whole word as lower-case hex of at least 2 * digits
// characters. 41 when a field wider than one bit cannot take the value (it then gets its low bits).
int InsertBitField(std::string& text, std::uint32_t& word, int width, int value, int shift, int digits);

// "%06X\r" of a word.
std::string WordText(std::uint32_t word);

}  // namespace talvern::server
