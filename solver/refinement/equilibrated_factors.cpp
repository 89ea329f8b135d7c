/*
 * Builds a row-equilibrated dense copy of a compact system, then factors and solves it. Each row's
 * largest stored magnitude picks an exact power-of-two scale, which multiplies that row's entries
 * and right-hand side. The scales stay in row_scale, so the refinement can scale its residuals the
 * same way.
 */
#include "solver/refinement/equilibrated_factors.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "solver/elimination/lu_solve.h"

namespace eis {

namespace {

// The power of two that brings the largest magnitude `largest` into [0.5, 1),
// kept finite and normal for rows of extreme scale.
double row_scale_for(double largest) {
  int exponent = 0;
  // frexp writes largest as m·2^exponent with m in [0.5, 1): 48 gives exponent 6, scale 2^-6,
  // 48·2^-6 = 0.75. An all-zero row gives exponent 0 and scale 1.
  std::frexp(largest, &exponent);
  // The clamp keeps 2^-exponent a finite, normal double.
  constexpr int kLimit = 1000;
  if (exponent > kLimit) exponent = kLimit;
  if (exponent < -kLimit) exponent = -kLimit;
  return std::ldexp(1.0, -exponent);
}

}  // namespace

equilibrated_system make_equilibrated_system(int n) {
  equilibrated_system scaled;
  scaled.system = make_dense_system(n);
  scaled.row_scale.assign(static_cast<std::size_t>(n), 1.0);
  return scaled;
}

bool factor_equilibrated(const compact_system& entries, equilibrated_system& scaled,
                         sparse_factors& factors, std::span<double> x) {
  const entry_pattern& pattern = *entries.pattern;
  const int n = pattern.n;
  dense_system& system = scaled.system;
  // Only positions in the pattern are written below, so the rest of A relies on this clearing.
  clear(system);
  for (int i = 0; i < n; ++i) {
    const auto row = static_cast<std::size_t>(i);
    double largest = 0.0;
    for (int k = pattern.row_start[row]; k < pattern.row_start[row + 1]; ++k) {
      largest = std::fmax(largest, std::fabs(entries.value[static_cast<std::size_t>(k)]));
    }
    const double scale = row_scale_for(largest);
    scaled.row_scale[row] = scale;
    for (int k = pattern.row_start[row]; k < pattern.row_start[row + 1]; ++k) {
      const auto at = static_cast<std::size_t>(k);
      system.A[row][pattern.column[at]] = entries.value[at] * scale;
    }
    system.b[row] = entries.b[row] * scale;
  }
  // Returning here skips both copies, leaving factors and x as they were.
  if (!lu_solve_unless_singular(n, system.A.data(), system.ipvt.data(), system.b.data(),
                                system.structure,
                                {pattern.row_start.data(), pattern.column.data()}))
    return false;
  copy_factors(system.A, system.ipvt, system.structure, factors);
  // Scaling equations does not change the unknowns, so b now holds the unscaled system's solution.
  std::copy(system.b.begin(), system.b.end(), x.begin());
  return true;
}

}  // namespace eis
