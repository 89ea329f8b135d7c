// The elimination for the inputs that the structured one does not take
// (infinities or NaN in A, a zero pivot before the last step, an update that
// overflows): the loops of the transcription, row by row, over every element.
// Slow, and exact for every input.

#include <cmath>
#include <cstddef>
#include <vector>

#include "solver/elimination/lu_kernels.h"

namespace eis::lu_kernels {

bool plain_solve_unless_singular(int n, double** A, int* ipvt, double* b) {
  std::vector<int> columns(static_cast<std::size_t>(n));
  std::vector<double> values(static_cast<std::size_t>(n));
  int parity = 1;
  for (int k = 0; k < n - 1; ++k) {
    // The first element of largest magnitude; a NaN never wins and, on the
    // diagonal, is never displaced, since no comparison with it succeeds.
    int r = k;
    double largest = std::fabs(A[k][k]);
    for (int i = k + 1; i < n; ++i) {
      if (std::fabs(A[i][k]) > largest) {
        largest = std::fabs(A[i][k]);
        r = i;
      }
    }
    ipvt[k] = r + 1;
    if (r != k) {
      parity = -parity;
      for (int j = k; j < n; ++j) {
        const double value = A[r][j];
        A[r][j] = A[k][j];
        A[k][j] = value;
      }
    }
    const double pivot = A[k][k];
    if (pivot == 0.0) parity = 0;
    for (int i = k + 1; i < n; ++i) A[i][k] = -(A[i][k] / pivot);
    // Only the columns whose pivot-row element is not +0 or -0 are updated.
    int count = 0;
    for (int j = k + 1; j < n; ++j) {
      if (A[k][j] != 0.0) {
        columns[static_cast<std::size_t>(count)] = j;
        values[static_cast<std::size_t>(count)] = A[k][j];
        ++count;
      }
    }
    for (int i = k + 1; i < n; ++i) {
      double* const row = A[i];
      const double multiplier = row[k];
      for (int listed = 0; listed < count; ++listed) {
        const int j = columns[static_cast<std::size_t>(listed)];
        row[j] = values[static_cast<std::size_t>(listed)] * multiplier + row[j];
      }
    }
  }
  if (A[n - 1][n - 1] == 0.0) parity = 0;
  ipvt[n - 1] = parity;
  if (parity == 0) return false;
  forward_substitute(n, A, ipvt, b);
  dense_back_substitute(n, A, b);
  return true;
}

}  // namespace eis::lu_kernels
