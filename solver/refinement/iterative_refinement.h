#pragma once

#include <span>
#include <vector>

#include "solver/refinement/compact_system.h"
#include "solver/refinement/sparse_factors.h"

namespace eis {

// The scratch arrays of refine_solution, n elements each, made once per run.
struct refinement_workspace {
  std::vector<double> residual;
  std::vector<double> correction;
  std::vector<double> x_high;  // the halves of x, for exact products
  std::vector<double> x_low;
};

refinement_workspace make_refinement_workspace(int n);

// How a refinement ended.
enum class refinement_outcome {
  settled,     // the watched elements are as good as double holds them
  unsettled,   // the factors could not settle them: x is the best reached
  not_finite,  // x holds NaN or infinities and was left as it is
};

struct refinement_result {
  refinement_outcome outcome;
  // The last correction of the watched elements, each against itself: about
  // the error left in them where the outcome is unsettled.
  double last_correction;
};

// Refines x, an approximate solution of `system`, with factors of that system
// (copied by copy_factors) whose rows were scaled by row_scale (empty: not
// scaled): the residual b - A x is formed exactly
// enough (double-double over the stored non-zeros), scaled, the correction is
// solved with the factors, and x takes it, until a correction no longer changes
// the watched elements x[first_watched] to x[n - 1], which are then settled
// before the others are. Elimination with partial pivoting on rows of widely
// different scale can lose digits that the system itself determines; this
// recovers them, unless the factors are too poor to: then the outcome is
// unsettled, and better factors are needed.
refinement_result refine_solution(const compact_system& system, const sparse_factors& factors,
                                  std::span<const double> row_scale, std::span<double> x,
                                  int first_watched, refinement_workspace& work);

}  // namespace eis
