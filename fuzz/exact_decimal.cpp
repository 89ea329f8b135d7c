/*
 * Turns a double into scientific notation from its bits, so the result depends only on integer
 * arithmetic. Non-finite patterns go to a word helper. A finite magnitude is expanded exactly as a
 * base-1e9 integer times a power of ten, by repeated multiplication by 2 or 5. The decimal string
 * is then cut to 16 digits, rounded up with carry, and given an exponent of at least two digits.
 */
#include "fuzz/exact_decimal.h"

#include <bit>
#include <cstdint>
#include <vector>

namespace eis::fuzz {

namespace {

constexpr std::uint32_t kLimbBase = 1000000000;  // nine decimal digits per limb
constexpr int kSignificantDigits = 16;

// A non-negative integer in base 1e9, least significant limb first.
using big_integer = std::vector<std::uint32_t>;

// Limbs stay below 1e9 and the factor is 2 or 5, so each product plus carry fits easily in 64
// bits. Carry left after the last limb becomes new high limbs.
void multiply(big_integer& value, std::uint32_t factor) {
  std::uint64_t carry = 0;
  for (std::uint32_t& limb : value) {
    const std::uint64_t product = std::uint64_t{limb} * factor + carry;
    limb = static_cast<std::uint32_t>(product % kLimbBase);
    carry = product / kLimbBase;
  }
  while (carry != 0) {
    value.push_back(static_cast<std::uint32_t>(carry % kLimbBase));
    carry /= kLimbBase;
  }
}

void multiply_by_power(big_integer& value, std::uint32_t base, int exponent) {
  for (int i = 0; i < exponent; ++i) multiply(value, base);
}

// The top limb is written without padding and every lower limb is padded to nine digits; for
// example, limbs {5, 12} give "12000000005".
std::string decimal_digits(const big_integer& value) {
  std::string digits = std::to_string(value.back());
  for (auto limb = value.rbegin() + 1; limb != value.rend(); ++limb) {
    const std::string part = std::to_string(*limb);
    digits.append(9 - part.size(), '0');
    digits += part;
  }
  return digits;
}

// For example, -5 gives "-05" and 123 gives "+123".
std::string two_digit_exponent(int exponent) {
  std::string text(1, exponent < 0 ? '-' : '+');
  const int magnitude = exponent < 0 ? -exponent : exponent;
  if (magnitude < 10) text += '0';
  return text + std::to_string(magnitude);
}

std::string non_finite_word(std::uint64_t bits) {
  const bool negative = (bits >> 63) != 0;
  const std::uint64_t fraction = bits & ((std::uint64_t{1} << 52) - 1);
  const std::string sign = negative ? "-" : "";
  if (fraction == 0) return sign + "inf";
  // A clear top fraction bit marks a signaling NaN.
  if ((fraction >> 51) == 0) return sign + "nan(snan)";
  if (negative && fraction == (std::uint64_t{1} << 51)) return "-nan(ind)";
  return sign + "nan";
}

}  // namespace

std::string exact_spectrum_number(double v) {
  const std::uint64_t bits = std::bit_cast<std::uint64_t>(v);
  const bool negative = (bits >> 63) != 0;
  const int biased_exponent = static_cast<int>((bits >> 52) & 0x7FF);
  const std::uint64_t fraction = bits & ((std::uint64_t{1} << 52) - 1);
  if (biased_exponent == 0x7FF) return non_finite_word(bits);
  const std::string sign = negative ? "-" : "";
  if (biased_exponent == 0 && fraction == 0) return sign + "0.000000000000000e+00";

  // |v| = significand * 2^binary_exponent exactly.
  const std::uint64_t significand =
      biased_exponent == 0 ? fraction : (fraction | (std::uint64_t{1} << 52));
  // Subnormals share the exponent of biased exponent 1, and 1075 is 1023 plus 52. For example, 1.0
  // has significand 2^52 and exponent -52.
  const int binary_exponent = (biased_exponent == 0 ? 1 : biased_exponent) - 1075;

  // |v| = integer * 10^-decimal_shift, with 2^-k = 5^k * 10^-k.
  big_integer integer{static_cast<std::uint32_t>(significand % kLimbBase),
                      static_cast<std::uint32_t>(significand / kLimbBase % kLimbBase)};
  // The significand is below 2^53, which is less than 1e18, so two limbs hold it. Dropping a zero
  // high limb keeps the leading digit nonzero.
  if (integer.back() == 0) integer.pop_back();
  int decimal_shift = 0;
  if (binary_exponent >= 0) {
    multiply_by_power(integer, 2, binary_exponent);
  } else {
    multiply_by_power(integer, 5, -binary_exponent);
    decimal_shift = -binary_exponent;
  }
  std::string digits = decimal_digits(integer);
  // For 1.0, the integer is 10^52, which has 53 digits, and the shift is 52, so the exponent is 0.
  int exponent = static_cast<int>(digits.size()) - 1 - decimal_shift;

  // Halfway and above rounds the magnitude up.
  const bool round_up = digits.size() > static_cast<std::size_t>(kSignificantDigits) &&
                        digits[kSignificantDigits] >= '5';
  digits.resize(kSignificantDigits, '0');
  if (round_up) {
    int position = kSignificantDigits - 1;
    while (position >= 0 && digits[static_cast<std::size_t>(position)] == '9') {
      digits[static_cast<std::size_t>(position--)] = '0';
    }
    if (position >= 0) {
      ++digits[static_cast<std::size_t>(position)];
    } else {
      // When every digit was 9, the rounded value is a power of ten.
      digits[0] = '1';
      ++exponent;
    }
  }
  return sign + digits[0] + "." + digits.substr(1) + "e" + two_digit_exponent(exponent);
}

}  // namespace eis::fuzz
