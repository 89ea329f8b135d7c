#pragma once

#include <vector>

#include "solver/refinement/compact_system.h"
#include "solver/refinement/dense_system.h"
#include "solver/refinement/equilibrated_factors.h"
#include "solver/refinement/iterative_refinement.h"
#include "solver/refinement/sparse_factors.h"

namespace eis {

// How a refined solve ended.
enum class solve_outcome {
  settled,     // the watched elements of x hold what the system determines
  unsettled,   // neither factorisation settled them: x is the best reached
  not_finite,  // x holds NaN or infinities, as the elimination left them
  singular,    // the system has no solution; b is not a solution
};

// The arrays that refined_solve works in, for the systems of one pattern:
// made once and reused from one system to the next.
struct refined_solve_workspace {
  compact_system entries;
  sparse_factors factors;
  refinement_workspace refinement;
  // Only for systems whose elimination leaves factors too poor to refine
  // with; made when first needed.
  equilibrated_system equilibrated;
  std::vector<double> equilibrated_x;
};

refined_solve_workspace make_refined_solve_workspace(const entry_pattern& pattern);

// Solves `system`, whose A holds entries only at the positions of the
// workspace's pattern, by the elimination with partial pivoting (lu_solve's
// factors and bits, without its stop), and refines the solution until its
// watched elements x[first_watched] .. x[n-1] are settled. Where the
// elimination's factors cannot settle them, the system is factored again with
// its rows on one scale and that solution is refined instead; where neither
// settles them, b holds the solution whose last correction is the smaller.
//
// On return A holds the elimination's factors and, unless the outcome is
// singular, b holds x. Singular: some column holds no finite non-zero entry,
// or the elimination meets an exact zero pivot.
solve_outcome refined_solve(dense_system& system, int first_watched, refined_solve_workspace& work);

}  // namespace eis
