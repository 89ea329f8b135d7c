#include "model/files/spectrum_line.h"

#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>

namespace eis {
namespace {

std::string formatted(double v) {
  char text[kSpectrumNumberMax];
  const int length = format_spectrum_number(v, text);
  return std::string(text, static_cast<std::size_t>(length));
}

double from_bits(std::uint64_t bits) { return std::bit_cast<double>(bits); }

struct number_case {
  const char* what;
  double value;
  const char* expected;
};

TEST(SpectrumNumber, FiniteValues) {
  const number_case cases[] = {
      {"one", 1.0, "1.000000000000000e+00"},
      {"zero", 0.0, "0.000000000000000e+00"},
      {"negative zero", -0.0, "-0.000000000000000e+00"},
      {"short decimal", 123.456, "1.234560000000000e+02"},
      {"negative", -9.5, "-9.500000000000000e+00"},
      // %.16e shows ...955 but the exact value is ...9547992..: no tie, rounds down.
      {"near tie below", 3.2956212316547955, "3.295621231654795e+00"},
      {"three-digit exponent", 1e100, "1.000000000000000e+100"},
      {"negative three-digit exponent", 1e-100, "1.000000000000000e-100"},
      {"1e308", 1e308, "1.000000000000000e+308"},
      {"largest", DBL_MAX, "1.797693134862316e+308"},
      {"smallest normal", DBL_MIN, "2.225073858507201e-308"},
      {"smallest subnormal", 5e-324, "4.940656458412465e-324"},
      {"negative subnormal", -5e-324, "-4.940656458412465e-324"},
  };
  for (const number_case& c : cases) {
    EXPECT_EQ(formatted(c.value), c.expected) << c.what;
  }
}

// Values exactly halfway between two 16-digit decimals go away from zero,
// where the C library would round to even.
TEST(SpectrumNumber, ExactTiesRoundAwayFromZero) {
  const number_case cases[] = {
      {"2^-24", 0x1p-24, "5.960464477539063e-08"},
      {"-2^-24", -0x1p-24, "-5.960464477539063e-08"},
      {"2^-23", 0x1p-23, "1.192092895507813e-07"},
      {"integer and a half", 1234567890123456.5, "1.234567890123457e+15"},
      {"negative integer and a half", -1234567890123456.5, "-1.234567890123457e+15"},
      // The carry runs through every digit into the next power of ten's digit.
      {"carry through nines", 1999999999999999.5, "2.000000000000000e+15"},
      {"negative carry through nines", -1999999999999999.5, "-2.000000000000000e+15"},
      {"carry through trailing nines", 1234567899999999.5, "1.234567900000000e+15"},
  };
  for (const number_case& c : cases) {
    EXPECT_EQ(formatted(c.value), c.expected) << c.what;
  }
}

// No double lies halfway at 9.999999999999999|5 times a power of ten, so the
// carry into the next exponent cannot be shown by a value; every integer and a
// half between 1e15 and 2^52 is a tie whose answer is the next integer up,
// which the library prints exactly.
TEST(SpectrumNumber, RandomIntegerAndHalfTies) {
  std::mt19937_64 random(20240601);
  std::uniform_int_distribution<std::int64_t> integers(1000000000000000,
                                                       (std::int64_t{1} << 52) - 2);
  for (int i = 0; i < 2000; ++i) {
    const std::int64_t whole = integers(random);
    const double tie = static_cast<double>(whole) + 0.5;
    char expected[64];
    std::snprintf(expected, sizeof expected, "%.15e", static_cast<double>(whole + 1));
    ASSERT_EQ(formatted(tie), expected) << whole;
    ASSERT_EQ(formatted(-tie), std::string("-") + expected) << whole;
  }
}

// Slow oracle: the library's exact decimal expansion (every digit of the
// binary value), cut to 16 digits and rounded half up by hand.
std::string rounded_half_up_from_exact_digits(double v) {
  char exact[1024];
  std::snprintf(exact, sizeof exact, "%.900e", v);
  const std::string text = exact;
  const bool negative = text[0] == '-';
  const std::size_t point = text.find('.');
  const std::size_t e = text.find('e');
  std::string digits = text.substr(point - 1, 1) + text.substr(point + 1, e - point - 1);
  int exponent = std::stoi(text.substr(e + 1));
  const bool round_up = digits[16] >= '5';
  digits.resize(16);
  if (round_up) {
    int i = 15;
    for (; i >= 0 && digits[i] == '9'; --i) digits[i] = '0';
    if (i >= 0) {
      ++digits[i];
    } else {
      digits[0] = '1';
      ++exponent;
    }
  }
  char laid_out[64];
  std::snprintf(laid_out, sizeof laid_out, "%s%c.%se%c%02d", negative ? "-" : "", digits[0],
                digits.c_str() + 1, exponent < 0 ? '-' : '+', std::abs(exponent));
  return laid_out;
}

TEST(SpectrumNumber, RandomBitPatternsMatchExactDigitOracle) {
  std::mt19937_64 random(7);
  int compared = 0;
  while (compared < 50000) {
    const double v = from_bits(random());
    if (!std::isfinite(v) || v == 0.0) continue;
    char seventeen[64];
    std::snprintf(seventeen, sizeof seventeen, "%.16e", v);
    ASSERT_EQ(formatted(v), rounded_half_up_from_exact_digits(v)) << seventeen;
    ++compared;
  }
}

TEST(SpectrumNumber, NonFiniteWords) {
  const number_case cases[] = {
      {"infinity", std::numeric_limits<double>::infinity(), "inf"},
      {"negative infinity", -std::numeric_limits<double>::infinity(), "-inf"},
      {"quiet NaN", from_bits(0x7FF8000000000000u), "nan"},
      {"quiet NaN with payload", from_bits(0x7FF8000000000001u), "nan"},
      {"invalid-operation NaN", from_bits(0xFFF8000000000000u), "-nan(ind)"},
      {"negative quiet NaN with payload", from_bits(0xFFF8000000000001u), "-nan"},
      {"negative quiet NaN, top payload bit", from_bits(0xFFFC000000000000u), "-nan"},
      {"signalling NaN", from_bits(0x7FF0000000000001u), "nan(snan)"},
      {"signalling NaN, full payload", from_bits(0x7FF7FFFFFFFFFFFFu), "nan(snan)"},
      {"negative signalling NaN", from_bits(0xFFF0000000000001u), "-nan(snan)"},
  };
  for (const number_case& c : cases) {
    EXPECT_EQ(formatted(c.value), c.expected) << c.what;
  }
}

TEST(SpectrumLine, TwoNumbersCommaSpaceAndLineEnd) {
  EXPECT_EQ(spectrum_line(1.0, 0x1p-24), "1.000000000000000e+00, 5.960464477539063e-08\n");
  EXPECT_EQ(spectrum_line(-0.0, DBL_MAX), "-0.000000000000000e+00, 1.797693134862316e+308\n");
  EXPECT_EQ(spectrum_line(from_bits(0xFFF8000000000000u), -std::numeric_limits<double>::infinity()),
            "-nan(ind), -inf\n");
}

}  // namespace
}  // namespace eis
