#pragma once

#include <cmath>
#include <limits>

namespace eis {

// Error-free transformations: each gives the rounded result of one operation
// and its rounding error, exactly. They rely on every product and sum being
// rounded on its own (the build never fuses a multiply and an add).
//
// Scalar is the floating type whose significand sets the split (double, or
// long double where a grid is formed in extended precision); T is Scalar or a
// vector of Scalar lanes (GCC's vector_size types), each lane on its own.

// The rounded value of an operation and its rounding error.
template <typename T>
struct exact_pair {
  T value;
  T error;
};

// a + b = value + error exactly (Knuth).
template <typename T>
inline exact_pair<T> two_sum(T a, T b) {
  const T sum = a + b;
  const T b_virtual = sum - a;
  const T a_virtual = sum - b_virtual;
  return {sum, (a - a_virtual) + (b - b_virtual)};
}

// a - b = value + error exactly: Knuth's sum of a and -b, without forming -b.
template <typename T>
inline exact_pair<T> two_difference(T a, T b) {
  const T difference = a - b;
  const T b_virtual = a - difference;
  const T a_virtual = difference + b_virtual;
  return {difference, (a - a_virtual) + (b_virtual - b)};
}

// 2^s + 1 with s half the significand's bits, rounded up: 2^27 + 1 for double,
// 2^32 + 1 for the 64-bit significand of x87 long double.
template <typename Scalar>
inline constexpr Scalar kSplitter =
    static_cast<Scalar>((1ULL << ((std::numeric_limits<Scalar>::digits + 1) / 2)) + 1);

// a = value + error exactly (Dekker), each half short enough that the product
// of two halves is exact: `value` holds the high half, `error` the low one.
template <typename Scalar, typename T = Scalar>
inline exact_pair<T> split(T a) {
  const T scaled = (T{} + kSplitter<Scalar>)*a;
  const T high = scaled - (scaled - a);
  return {high, a - high};
}

// The rounding error of product = a * b (Dekker), each factor given with its
// halves.
template <typename T>
inline T product_error(exact_pair<T> a_halves, exact_pair<T> b_halves, T product) {
  return ((a_halves.value * b_halves.value - product) + a_halves.value * b_halves.error +
          a_halves.error * b_halves.value) +
         a_halves.error * b_halves.error;
}

// a * b = value + error exactly.
template <typename Scalar, typename T = Scalar>
inline exact_pair<T> two_product(T a, T b) {
  const T product = a * b;
  return {product, product_error(split<Scalar>(a), split<Scalar>(b), product)};
}

// How far value + tail lies from the nearest point halfway between two
// doubles, against value: every number closer to value + tail than that has
// value as its nearest double. value must be the double nearest to value +
// tail (|tail| at most half the gap to the next double on its side). Zero
// for a value of zero, which has no relative neighbourhood, and for one that
// is not finite.
inline double relative_distance_to_tie(double value, double tail) {
  if (value == 0.0 || !std::isfinite(value)) return 0.0;
  const auto half_gap = [value](double toward) {
    return std::fabs(std::nextafter(value, toward) - value) / 2.0;
  };
  const double room = tail > 0.0   ? half_gap(INFINITY) - tail
                      : tail < 0.0 ? half_gap(-INFINITY) + tail
                                   : std::fmin(half_gap(INFINITY), half_gap(-INFINITY));
  return room / std::fabs(value);
}

}  // namespace eis
