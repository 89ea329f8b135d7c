#include "model/files/spectrum_line.h"

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace eis {

namespace {

constexpr std::uint64_t kSignBit = std::uint64_t{1} << 63;
constexpr std::uint64_t kQuietBit = std::uint64_t{1} << 51;
// The NaN that invalid operations yield on x86: sign bit and quiet bit alone.
constexpr std::uint64_t kIndefiniteNan = 0xFFF8000000000000u;

constexpr int kSignificantDigits = 16;
// Enough fraction digits for the exact decimal expansion of every double (the
// longest has 767 significant digits); the C library prints them exactly.
constexpr int kExactPrecision = 780;

int copy_text(const char* text, char* out) {
  const std::size_t length = std::strlen(text);
  std::memcpy(out, text, length);
  return static_cast<int>(length);
}

int format_non_finite(double v, char* out) {
  const std::uint64_t bits = std::bit_cast<std::uint64_t>(v);
  const bool negative = (bits & kSignBit) != 0;
  if (std::isinf(v)) return copy_text(negative ? "-inf" : "inf", out);
  if ((bits & kQuietBit) == 0) return copy_text(negative ? "-nan(snan)" : "nan(snan)", out);
  if (bits == kIndefiniteNan) return copy_text("-nan(ind)", out);
  return copy_text(negative ? "-nan" : "nan", out);
}

// True when the exact decimal value of v has exactly 17 significant digits
// and the last is 5, i.e. v lies halfway between two 16-digit decimals.
bool is_exact_tie(double v) {
  char exact[kExactPrecision + 16];
  std::snprintf(exact, sizeof exact, "%.*e", kExactPrecision, v);
  const char* mantissa = exact + (exact[0] == '-' ? 1 : 0);
  // mantissa: d '.' d1 ... ; the 17th significant digit is at index 17.
  if (mantissa[kSignificantDigits + 1] != '5') return false;
  for (const char* digit = mantissa + kSignificantDigits + 2; *digit != 'e'; ++digit) {
    if (*digit != '0') return false;
  }
  return true;
}

// Writes sign, digits[0] '.' digits[1..15] 'e' exponent with at least two
// digits, as "%.15e" lays out a number.
int lay_out(bool negative, const char* digits, int exponent, char* out) {
  int length = 0;
  if (negative) out[length++] = '-';
  out[length++] = digits[0];
  out[length++] = '.';
  std::memcpy(out + length, digits + 1, kSignificantDigits - 1);
  length += kSignificantDigits - 1;
  char exponent_text[8];
  const int exponent_length = std::snprintf(exponent_text, sizeof exponent_text, "e%c%02d",
                                            exponent < 0 ? '-' : '+', std::abs(exponent));
  std::memcpy(out + length, exponent_text, static_cast<std::size_t>(exponent_length));
  return length + exponent_length;
}

// A tie is rounded away from zero: the 16 leading digits of the exact value
// are raised by one unit in the last place, a carry out of the first digit
// moving to the next power of ten.
// seventeen is v in "%.16e" form, which is exact for a tie.
int format_tie_away_from_zero(const char* seventeen, char* out) {
  const bool negative = seventeen[0] == '-';
  const char* mantissa = seventeen + (negative ? 1 : 0);
  char digits[kSignificantDigits];
  digits[0] = mantissa[0];
  std::memcpy(digits + 1, mantissa + 2, kSignificantDigits - 1);
  int exponent = std::atoi(std::strchr(mantissa, 'e') + 1);

  int position = kSignificantDigits - 1;
  while (position >= 0 && digits[position] == '9') digits[position--] = '0';
  if (position >= 0) {
    ++digits[position];
  } else {
    digits[0] = '1';
    ++exponent;
  }
  return lay_out(negative, digits, exponent, out);
}

}  // namespace

int format_spectrum_number(double v, char* out) {
  if (!std::isfinite(v)) return format_non_finite(v, out);
  // The library rounds an exact tie to even; only a value whose 17-digit
  // form ends in 5 can be one, so the exact expansion is checked only then.
  char seventeen[kSpectrumNumberMax + 8];
  std::snprintf(seventeen, sizeof seventeen, "%.16e", v);
  const char* mantissa = seventeen + (seventeen[0] == '-' ? 1 : 0);
  if (mantissa[kSignificantDigits + 1] == '5' && is_exact_tie(v)) {
    return format_tie_away_from_zero(seventeen, out);
  }
  char text[kSpectrumNumberMax + 8];
  const int length = std::snprintf(text, sizeof text, "%.15e", v);
  std::memcpy(out, text, static_cast<std::size_t>(length));
  return length;
}

int format_spectrum_line(double z_real, double minus_z_imag, char* out) {
  int length = format_spectrum_number(z_real, out);
  out[length++] = ',';
  out[length++] = ' ';
  length += format_spectrum_number(minus_z_imag, out + length);
  out[length++] = '\n';
  return length;
}

std::string spectrum_line(double z_real, double minus_z_imag) {
  char line[kSpectrumLineMax];
  return std::string(line,
                     static_cast<std::size_t>(format_spectrum_line(z_real, minus_z_imag, line)));
}

}  // namespace eis
