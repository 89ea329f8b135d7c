// The two substitution passes with the factors that the elimination leaves.

#include "solver/lu_solve.h"

namespace eis {
namespace {

// Replays the interchanges of the elimination on b, one step at a time, each
// followed by that step's multipliers. The multipliers of step k stay in
// column k of the rows where step k found them, so the interchanges cannot
// be applied to b all at once beforehand.
void forward_pass(int n, double* const* A, const int* ipvt, double* b) {
  for (int step = 0; step < n - 1; ++step) {
    const int pivot_row = ipvt[step] - 1;
    const double pivot_value = b[pivot_row];
    b[pivot_row] = b[step];
    b[step] = pivot_value;
    for (int row = step + 1; row < n; ++row) b[row] = pivot_value * A[row][step] + b[row];
  }
}

void backward_pass(int n, double* const* A, double* b) {
  for (int column = n - 1; column >= 1; --column) {
    b[column] = b[column] / A[column][column];
    const double negated_unknown = -b[column];
    for (int row = 0; row < column; ++row) b[row] = negated_unknown * A[row][column] + b[row];
  }
}

}  // namespace

double lu_substitute(int n, double* const* A, const int* ipvt, double* b) {
  if (n > 1) {
    forward_pass(n, A, ipvt, b);
    backward_pass(n, A, b);
  }
  b[0] = b[0] / A[0][0];
  return b[0];
}

}  // namespace eis
