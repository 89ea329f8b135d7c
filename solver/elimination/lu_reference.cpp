/*
 * Eliminates column by column through 1-based accessors, recording each pivot row in ipvt(k) and
 * the interchanges' sign in ipvt(n), which drops to 0 at any zero pivot. It then replays the
 * interchanges and multipliers on b and runs the backward pass.
 */
#include "solver/elimination/lu_reference.h"

#include <bit>
#include <cstdint>

namespace eis {

reference_result reference_lu_solve(int n, double** A_rows, int* ipvt_store, double* b_store) {
  auto A = [&](int i, int j) -> double& { return A_rows[i - 1][j - 1]; };
  auto ipvt = [&](int k) -> int& { return ipvt_store[k - 1]; };
  auto b = [&](int i) -> double& { return b_store[i - 1]; };
  auto magnitude = [](double v) {
    // Clearing the sign bit gives the magnitude bit for bit, NaN included.
    return std::bit_cast<double>(std::bit_cast<std::uint64_t>(v) & ~(std::uint64_t{1} << 63));
  };

  ipvt(n) = 1;
  for (int k = 1; k <= n - 1; ++k) {
    int r = k;
    for (int i = k + 1; i <= n; ++i) {
      // The strict > keeps the first largest element, and a NaN never wins.
      if (magnitude(A(i, k)) > magnitude(A(r, k))) r = i;
    }
    ipvt(k) = r;
    if (r != k) ipvt(n) = -ipvt(n);
    double t = A(r, k);
    A(r, k) = A(k, k);
    A(k, k) = t;
    if (t == 0.0) ipvt(n) = 0;
    for (int i = k + 1; i <= n; ++i) A(i, k) = -(A(i, k) / t);
    for (int j = k + 1; j <= n; ++j) {
      t = A(r, j);
      A(r, j) = A(k, j);
      A(k, j) = t;
      // A column whose pivot-row element is +0 or -0 takes no update, so its elements below keep
      // their sign of zero.
      if (t == 0.0) continue;
      for (int i = k + 1; i <= n; ++i) A(i, j) = t * A(i, k) + A(i, j);
    }
  }
  if (A(n, n) == 0.0) ipvt(n) = 0;
  // b is left untouched on a singular matrix.
  if (ipvt(n) == 0) return {true, 0.0};
  if (n > 1) {
    for (int k = 1; k <= n - 1; ++k) {
      const int r = ipvt(k);
      const double t = b(r);
      b(r) = b(k);
      b(k) = t;
      for (int i = k + 1; i <= n; ++i) b(i) = t * A(i, k) + b(i);
    }
    for (int k = n; k >= 2; --k) {
      b(k) = b(k) / A(k, k);
      const double t = -b(k);
      for (int i = 1; i <= k - 1; ++i) b(i) = t * A(i, k) + b(i);
    }
  }
  b(1) = b(1) / A(1, 1);
  return {false, b(1)};
}

}  // namespace eis
