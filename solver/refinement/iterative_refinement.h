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
  std::vector<double> x_split_high;  // the halves of x, for exact products
  std::vector<double> x_split_low;
  // Once x is settled it is carried as the unevaluated sum x + x_tail, and
  // what it was is kept in x_settled.
  std::vector<double> x_tail;
  std::vector<double> x_settled;
  // For what the residual's own rounding can move the watched elements by:
  // a bound of that rounding in each row, and how much a watched element
  // moves per unit of each row's residual.
  std::vector<double> row_rounding;
  std::vector<double> influence;
  std::vector<double> influence_scratch;
};

refinement_workspace make_refinement_workspace(int n);

// How a refinement ended.
enum class refinement_outcome {
  // The watched elements hold what the system determines: each is the double
  // nearest to the exact solution of the stored system, or, where the
  // residual cannot tell which of two doubles that is, one of them.
  settled,
  // The corrections stopped shrinking below the accuracy the watched elements
  // must hold (kNoiseLevel): x is that accurate, its last bits uncertain.
  stalled_in_noise,
  // The factors could not bring the corrections that low: x is the best
  // reached.
  unsettled,
  // x holds NaN or infinities and was left as it is.
  not_finite,
};

struct refinement_result {
  refinement_outcome outcome;
  // The last correction of the watched elements, each against itself: about
  // the error left in them where the outcome is not settled.
  double last_correction;
};

// Refines x, an approximate solution of `system`, with factors of that system
// (copied by copy_factors) whose rows were scaled by row_scale (empty: not
// scaled): the residual b - A x is formed exactly enough (double-double over
// the stored non-zeros), scaled, the correction is solved with the factors,
// and x takes it, until a correction no longer changes the watched elements
// x[first_watched] to x[n - 1], which are then settled before the others are.
// Elimination with partial pivoting on rows of widely different scale can
// lose digits that the system itself determines; this recovers them, unless
// the factors are too poor to: then the outcome is unsettled, and better
// factors are needed.
//
// Settled watched elements are then rounded: x is carried in double-double
// and refined until the exact solution is certainly on the same side of every
// rounding boundary as x, and each watched element is the double nearest to
// it. Where the residual cannot resolve that (an exact value within its
// accuracy of a tie, or corrections that stop shrinking first), x is left as
// it settled.
refinement_result refine_solution(const compact_system& system, const sparse_factors& factors,
                                  std::span<const double> row_scale, std::span<double> x,
                                  int first_watched, refinement_workspace& work);

}  // namespace eis
