#pragma once

namespace eis {

// Error-free transformations in plain double arithmetic (the build never fuses
// a multiply and an add, which these rely on).

// a + b = sum + error exactly.
inline void two_sum(double a, double b, double& sum, double& error) {
  sum = a + b;
  const double b_virtual = sum - a;
  const double a_virtual = sum - b_virtual;
  error = (a - a_virtual) + (b - b_virtual);
}

// A double split into two halves of 26 significant bits: a = high + low
// exactly, and products of halves are exact.
struct split_double {
  double high;
  double low;
};

inline split_double split(double a) {
  constexpr double kSplitter = 134217729.0;  // 2^27 + 1
  const double c = kSplitter * a;
  const double high = c - (c - a);
  return {high, a - high};
}

// a * b = product + error exactly (Dekker), each factor given with its halves.
inline void two_product(double a, split_double a_halves, double b, split_double b_halves,
                        double& product, double& error) {
  product = a * b;
  error = ((a_halves.high * b_halves.high - product) + a_halves.high * b_halves.low +
           a_halves.low * b_halves.high) +
          a_halves.low * b_halves.low;
}

}  // namespace eis
