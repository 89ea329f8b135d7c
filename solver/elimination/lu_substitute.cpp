// The two substitution passes with the factors that the elimination leaves,
// over every element.

#include <bit>
#include <cmath>
#include <cstdint>

#include "solver/elimination/lu_kernels.h"
#include "solver/elimination/lu_solve.h"

namespace eis {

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

// Row by row from the last: each b(i) takes the products of the unknowns
// right of it from the right, which is the order in which the
// column-by-column pass adds them, and is then divided by the diagonal. The
// products with the zeros of the row are left out where they cannot change a
// bit: every unknown so far is finite and b(i) is not -0 (a sum is -0 only
// when both terms are, so b(i) cannot become -0 either).
void dense_back_substitute(int n, double* const* A, double* b) {
  bool unknowns_finite = true;
  for (int row = n - 1; row >= 0; --row) {
    const double* const upper = A[row];
    double sum = b[row];
    if (unknowns_finite && std::bit_cast<std::uint64_t>(sum) != std::uint64_t{1} << 63) {
      for (int column = n - 1; column > row; --column) {
        if (upper[column] != 0.0) sum = -b[column] * upper[column] + sum;
      }
    } else {
      for (int column = n - 1; column > row; --column) sum = -b[column] * upper[column] + sum;
    }
    b[row] = sum / upper[row];
    unknowns_finite = unknowns_finite && std::isfinite(b[row]);
  }
}

}  // namespace lu_kernels

double lu_substitute(int n, double* const* A, const int* ipvt, double* b) {
  lu_kernels::forward_substitute(n, A, ipvt, b);
  lu_kernels::dense_back_substitute(n, A, b);
  return b[0];
}

}  // namespace eis
