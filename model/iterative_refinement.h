#pragma once

#include <vector>

#include "model/sparse_factors.h"
#include "model/system_entries.h"

namespace eis {

// The scratch arrays of refine_solution, n elements each, made once per run.
struct refinement_workspace {
  std::vector<double> residual;
  std::vector<double> correction;
  std::vector<double> x_high;  // the halves of x, for exact products
  std::vector<double> x_low;
};

refinement_workspace make_refinement_workspace(int n);

// Refines x, the solution that lu_solve left for the system held in `entries`,
// with the factors that it left (copied by copy_factors): the residual b - A x is
// formed exactly enough (double-double over the stored non-zeros), the
// correction is solved with the same factors, and x takes it, until a
// correction no longer changes x. Elimination with partial pivoting on rows of
// widely different scale can lose digits that the system itself determines;
// this recovers them. A solution holding NaN or infinities is left as it is.
// The caller reads x[first_watched] to x[n - 1]: refinement ends once these
// are settled, before the other elements are.
void refine_solution(const system_entries& entries, const sparse_factors& factors, double* x,
                     int first_watched, refinement_workspace& work);

}  // namespace eis
