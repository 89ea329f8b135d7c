// The two substitution passes with the factors that the elimination leaves.

#include "bench/masked_elimination/lu_kernels.h"
#include "bench/masked_elimination/lu_solve.h"

namespace eis::masked {

namespace lu_kernels {

// Replays the interchanges of the elimination on b, one step at a time, each
// followed by that step's multipliers. The multipliers of step k stay in
// column k of the rows where step k found them, so the interchanges cannot
// be applied to b all at once beforehand.
void forward_substitute(int n, double* const* A, const int* ipvt, double* b) {
  for (int step = 0; step < n - 1; ++step) {
    const int pivot_row = ipvt[step] - 1;
    const double pivot_value = b[pivot_row];
    b[pivot_row] = b[step];
    b[step] = pivot_value;
    for (int row = step + 1; row < n; ++row) b[row] = pivot_value * A[row][step] + b[row];
  }
}

}  // namespace lu_kernels

double lu_substitute(int n, double* const* A, const int* ipvt, double* b) {
  lu_kernels::forward_substitute(n, A, ipvt, b);
  lu_kernels::back_substitute(lu_kernels::fastest_supported(), n, A, b);
  return b[0];
}

}  // namespace eis::masked
