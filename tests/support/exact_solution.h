#pragma once

#include <vector>

#include "solver/refinement/dense_system.h"

namespace eis::testing {

__extension__ typedef __float128 quad;

// The solution of an assembled system to about thirty digits, independent of
// the elimination and the refinement under test: an elimination with partial
// pivoting in long double on the rows scaled to one size, then refinement of x
// held in binary128, whose residuals b - A x are formed from exact products
// with compensated sums. `error_bound` bounds the relative error of the
// elements from `first_watched` on, each against itself, from the size and
// the contraction of the last corrections.
struct exact_solution {
  std::vector<quad> x;
  double error_bound = 1.0;
  bool converged = false;  // the corrections shrank steadily to below 1e-30
};

// `system` holds the assembled A and b (not yet factored).
exact_solution solve_exactly(const dense_system& system, int first_watched);

enum class rounding {
  nearest,      // the double nearest to the exact value (ties to even)
  not_nearest,  // another double
  undecided,    // the exact value lies within its error bound of a tie
};

// Whether y is the double nearest to `exact`, whose relative error is at
// most `error_bound`.
rounding rounding_of(double y, quad exact, double error_bound);

// How far `exact` lies from the nearest tie between two doubles, relative to
// itself.
double distance_to_tie(quad exact);

}  // namespace eis::testing
