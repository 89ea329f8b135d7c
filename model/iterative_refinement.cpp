#include "model/iterative_refinement.h"

#include <cmath>
#include <cstddef>

#include "model/double_double.h"

namespace eis {

namespace {

// Elimination on rows of widely different scale leaves factors that shrink
// the error by a factor of about 10 to 50 per step: realistic systems settle
// within about ten steps. The bound only guards against a correction that
// never settles.
constexpr int kMaxRefinementSteps = 16;

// Once the correction is this small against x, x is as good as double holds
// it; corrections that no longer shrink below it are rounding noise.
constexpr double kNoiseLevel = 1e-12;

// Steps in a row in which the correction may fail to shrink before the factors
// are taken to be unable to improve x further.
constexpr int kPatience = 3;

bool all_finite(const double* v, int n) {
  for (int i = 0; i < n; ++i) {
    if (!std::isfinite(v[i])) return false;
  }
  return true;
}

// r = b - A x, each element accumulated in double-double from exact products
// and rounded once.
void residual(const system_entries& e, const double* x, double* r) {
  for (int i = 0; i < e.n; ++i) {
    double high = e.b[static_cast<std::size_t>(i)];
    double low = 0.0;
    const int end = e.row_start[static_cast<std::size_t>(i) + 1];
    for (int k = e.row_start[static_cast<std::size_t>(i)]; k < end; ++k) {
      const auto at = static_cast<std::size_t>(k);
      double product, product_error, sum, sum_error;
      two_product(e.value[at], e.value_halves[at], x[e.column[at]], product, product_error);
      two_sum(high, -product, sum, sum_error);
      high = sum;
      low = low + (sum_error - product_error);
    }
    r[i] = high + low;
  }
}

// Largest magnitude of v relative to that of x (v's own when x is all zero).
double relative_size(const double* v, const double* x, int n) {
  double v_max = 0.0, x_max = 0.0;
  for (int i = 0; i < n; ++i) {
    v_max = std::fmax(v_max, std::fabs(v[i]));
    x_max = std::fmax(x_max, std::fabs(x[i]));
  }
  return x_max > 0.0 ? v_max / x_max : v_max;
}

// x = x + d; whether any element changed.
bool add_correction(double* x, const double* d, int n) {
  bool changed = false;
  for (int i = 0; i < n; ++i) {
    const double updated = x[i] + d[i];
    changed = changed || updated != x[i];
    x[i] = updated;
  }
  return changed;
}

}  // namespace

void refine_solution(const system_entries& entries, const sparse_factors& factors, double* x,
                     double* correction) {
  const int n = entries.n;
  if (!all_finite(x, n)) return;
  double previous_size = INFINITY;
  int steps_without_progress = 0;
  for (int step = 0; step < kMaxRefinementSteps; ++step) {
    residual(entries, x, correction);
    substitute(factors, correction);
    if (!all_finite(correction, n)) return;
    const double size = relative_size(correction, x, n);
    const bool shrinking = size < 0.5 * previous_size;
    previous_size = size;
    if (!shrinking && size < kNoiseLevel) return;  // settled
    if (shrinking) {
      steps_without_progress = 0;
    } else if (++steps_without_progress >= kPatience) {
      return;  // the factors cannot improve x further
    }
    if (!add_correction(x, correction, n)) return;
  }
}

}  // namespace eis
