#include "model/iterative_refinement.h"

#include <cmath>
#include <cstddef>

#include "model/double_double.h"

namespace eis {

namespace {

// Elimination on rows of widely different scale leaves factors that shrink
// the error by a factor of about 10 to 50 per step: realistic systems settle
// within about ten steps. Near some frequencies the factor falls to about 4,
// and about twenty steps are needed. The bound only guards against a
// correction that never settles.
constexpr int kMaxRefinementSteps = 40;

// Once the correction is this small against x, x is as good as double holds
// it; corrections that no longer shrink below it are rounding noise.
constexpr double kNoiseLevel = 1e-12;

// While the correction is larger than this against x, the residual in plain
// double is accurate enough: the error its rounding leaves in the correction
// (up to about 1e-6 of x for the model's worst systems) is far below the error
// still left in x. Once a step fails to shrink the correction, or it falls
// below this, the residual is formed in double-double.
constexpr double kCoarseLevel = 1e-3;

// Once the corrections of the watched elements are this small against them,
// and shrinking, what is left of their error (a fraction of the last
// correction, a few 1e-16 at most) is at the last bit that double holds: the
// remaining steps, about two, would only settle other elements, which the
// caller does not read.
constexpr double kWatchedLevel = 1e-15;

// Steps in a row in which the correction may fail to shrink before the factors
// are taken to be unable to improve x further.
constexpr int kPatience = 3;

bool all_finite(const double* v, int n) {
  for (int i = 0; i < n; ++i) {
    if (!std::isfinite(v[i])) return false;
  }
  return true;
}

// Adds -(a x) to the double-double sum (high, low).
inline void subtract_product(double a, split_double a_halves, double x, split_double x_halves,
                             double& high, double& low) {
  double product, product_error, sum, sum_error;
  two_product(a, a_halves, x, x_halves, product, product_error);
  two_sum(high, -product, sum, sum_error);
  high = sum;
  low = low + (sum_error - product_error);
}

// r = b - A x, each element accumulated in double-double from exact products
// and rounded once. Four partial sums per row run side by side (the chain of
// one sum would leave the processor idle), then join without error.
void residual(const system_entries& e, const double* x, split_double* x_halves, double* r) {
  constexpr int kLanes = 4;
  for (int i = 0; i < e.n; ++i) x_halves[i] = split(x[i]);
  for (int i = 0; i < e.n; ++i) {
    const auto row = static_cast<std::size_t>(i);
    double high[kLanes] = {e.b[row], 0.0, 0.0, 0.0};
    double low[kLanes] = {0.0, 0.0, 0.0, 0.0};
    const int end = e.row_start[row + 1];
    int k = e.row_start[row];
    for (; k + kLanes <= end; k += kLanes) {
      for (int lane = 0; lane < kLanes; ++lane) {
        const auto at = static_cast<std::size_t>(k + lane);
        const int c = e.column[at];
        subtract_product(e.value[at], e.value_halves[at], x[c], x_halves[c], high[lane], low[lane]);
      }
    }
    for (; k < end; ++k) {
      const auto at = static_cast<std::size_t>(k);
      const int c = e.column[at];
      subtract_product(e.value[at], e.value_halves[at], x[c], x_halves[c], high[0], low[0]);
    }
    double sum = high[0];
    double error = low[0];
    for (int lane = 1; lane < kLanes; ++lane) {
      double joined, join_error;
      two_sum(sum, high[lane], joined, join_error);
      sum = joined;
      error = error + (join_error + low[lane]);
    }
    r[i] = sum + error;
  }
}

// r = b - A x in plain double.
void coarse_residual(const system_entries& e, const double* x, double* r) {
  for (int i = 0; i < e.n; ++i) {
    const auto row = static_cast<std::size_t>(i);
    double sum = e.b[row];
    for (int k = e.row_start[row]; k < e.row_start[row + 1]; ++k) {
      const auto at = static_cast<std::size_t>(k);
      sum = sum - e.value[at] * x[e.column[at]];
    }
    r[i] = sum;
  }
}

// Largest magnitude of v relative to that of x over the elements from `first`
// to n - 1, each against its own element (infinite for a change of a zero).
double relative_size_from(const double* v, const double* x, int first, int n) {
  double largest = 0.0;
  for (int i = first; i < n; ++i) {
    if (v[i] == 0.0) continue;
    largest = std::fmax(largest, x[i] != 0.0 ? std::fabs(v[i]) / std::fabs(x[i]) : INFINITY);
  }
  return largest;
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
                     int first_watched, double* correction, split_double* x_halves) {
  const int n = entries.n;
  if (!all_finite(x, n)) return;
  // Progress is judged on the watched elements, each against itself: some
  // other elements (a potential held near 0 by its boundary row, say) are so
  // weakly determined that their corrections wander while the watched ones
  // shrink steadily.
  double previous_size = INFINITY;
  int steps_without_progress = 0;
  bool precise = false;  // residual in double-double from here on
  for (int step = 0; step < kMaxRefinementSteps; ++step) {
    precise = precise || previous_size <= kCoarseLevel;
    if (precise) {
      residual(entries, x, x_halves, correction);
    } else {
      coarse_residual(entries, x, correction);
    }
    substitute(factors, correction);
    if (!all_finite(correction, n)) return;
    const double size = relative_size_from(correction, x, first_watched, n);
    const bool shrinking = size < 0.5 * previous_size;
    previous_size = size;
    if (!shrinking) {
      if (!precise) {
        precise = true;  // the plain residual's rounding is what is left
      } else if (size < kNoiseLevel) {
        return;  // settled
      } else if (++steps_without_progress >= kPatience) {
        return;  // the factors cannot improve x further
      }
    } else {
      steps_without_progress = 0;
    }
    if (!add_correction(x, correction, n)) return;
    if (precise && shrinking && size <= kWatchedLevel) return;
  }
}

}  // namespace eis
