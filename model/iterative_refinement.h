#pragma once

#include "model/sparse_factors.h"
#include "model/system_entries.h"

namespace eis {

// Refines x, the solution that lu_solve left for the system held in `entries`,
// with the factors that it left (copied by copy_factors): the residual b - A x is
// formed exactly enough (double-double over the stored non-zeros), the
// correction is solved with the same factors, and x takes it, until a
// correction no longer changes x. Elimination with partial pivoting on rows of
// widely different scale can lose digits that the system itself determines;
// this recovers them. A solution holding NaN or infinities is left as it is.
// The caller reads x[first_watched] to x[n - 1]: refinement ends once these
// are settled, before the other elements are.
// `correction` and `x_halves` are scratch space of n elements.
void refine_solution(const system_entries& entries, const sparse_factors& factors, double* x,
                     int first_watched, double* correction, split_double* x_halves);

}  // namespace eis
