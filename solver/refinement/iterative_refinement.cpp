#include "solver/refinement/iterative_refinement.h"

#include <cmath>
#include <cstddef>

#include "solver/refinement/refinement_kernels.h"

namespace eis {

namespace {

// Elimination on rows of widely different scale leaves factors that shrink
// the error by a factor of about 10 to 50 per step: realistic systems settle
// within about ten steps, near some frequencies in about twenty. Twenty steps
// cost about as much as a second factorisation, which the caller can fall
// back on where these factors do not settle x.
constexpr int kMaxRefinementSteps = 20;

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

// r = b - A x, each element accumulated in double-double from exact products
// and rounded once: four partial sums per row run side by side over
// consecutive entries of a stretch (the chain of one sum would leave the
// processor idle), then join without error.
void residual(const compact_system& system, const double* x, refinement_workspace& work,
              double* r) {
  const entry_pattern& e = *system.pattern;
  const refinement_kernels::chunked_rows rows{e.chunk_start.data(), e.chunks.data(),
                                              e.row_start.data(), system.value.data()};
  refinement_kernels::fastest_kernels().precise_residual(e.n, rows, system.b.data(), x,
                                                         work.x_high.data(), work.x_low.data(), r);
}

// r = b - A x in plain double, each row's products subtracted from b in
// column order.
void coarse_residual(const compact_system& system, const double* x, double* r) {
  const entry_pattern& e = *system.pattern;
  for (int i = 0; i < e.n; ++i) {
    const auto row = static_cast<std::size_t>(i);
    double sum = system.b[row];
    for (int k = e.row_start[row]; k < e.row_start[row + 1]; ++k) {
      const auto at = static_cast<std::size_t>(k);
      sum = sum - system.value[at] * x[e.column[at]];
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

refinement_workspace make_refinement_workspace(int n) {
  const auto size = static_cast<std::size_t>(n);
  refinement_workspace work;
  work.residual.assign(size, 0.0);
  work.correction.assign(size, 0.0);
  work.x_high.assign(size, 0.0);
  work.x_low.assign(size, 0.0);
  return work;
}

refinement_result refine_solution(const compact_system& system, const sparse_factors& factors,
                                  std::span<const double> row_scale, std::span<double> x_values,
                                  int first_watched, refinement_workspace& work) {
  const int n = system.pattern->n;
  double* const x = x_values.data();
  double* r = work.residual.data();
  double* correction = work.correction.data();
  if (!all_finite(x, n)) return {refinement_outcome::not_finite, INFINITY};
  // Progress is judged on the watched elements, each against itself: some
  // other elements (a potential held near 0 by its boundary row, say) are so
  // weakly determined that their corrections wander while the watched ones
  // shrink steadily.
  double previous_size = INFINITY;
  int steps_without_progress = 0;
  bool precise = false;         // residual in double-double from here on
  bool precise_before = false;  // the previous step's residual was in double-double
  for (int step = 0; step < kMaxRefinementSteps; ++step) {
    precise = precise || previous_size <= kCoarseLevel;
    const bool precise_now = precise;
    if (precise_now) {
      residual(system, x, work, r);
    } else {
      coarse_residual(system, x, r);
    }
    if (!row_scale.empty()) {
      for (int i = 0; i < n; ++i) r[i] = r[i] * row_scale[static_cast<std::size_t>(i)];
    }
    substitute(factors, work.residual, work.correction);
    if (!all_finite(correction, n)) return {refinement_outcome::unsettled, previous_size};
    const double size = relative_size_from(correction, x, first_watched, n);
    const bool shrinking = size < 0.5 * previous_size;
    const double contraction = size / previous_size;
    previous_size = size;
    if (!shrinking) {
      if (!precise_now) {
        precise = true;  // the plain residual's rounding is what is left
      } else if (size < kNoiseLevel) {
        return {refinement_outcome::unsettled, size};  // stuck in noise above the last bit
      } else if (++steps_without_progress >= kPatience) {
        return {refinement_outcome::unsettled, size};  // the factors cannot improve x further
      }
    } else {
      steps_without_progress = 0;
    }
    if (!add_correction(x, correction, n)) return {refinement_outcome::settled, size};
    if (precise_now && shrinking && size <= kWatchedLevel)
      return {refinement_outcome::settled, size};
    // Where the error shrinks too slowly to reach the watched level within
    // the bound, the steps still to come cost more than a second
    // factorisation: give up now rather than at the bound.
    if (precise_now && precise_before && shrinking) {
      const double steps_to_go = std::log(kWatchedLevel / size) / std::log(contraction);
      if (step + 1 + steps_to_go > kMaxRefinementSteps)
        return {refinement_outcome::unsettled, size};
    }
    precise_before = precise_now;
  }
  return {refinement_outcome::unsettled, previous_size};
}

}  // namespace eis
