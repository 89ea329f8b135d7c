/*
 * Turns the dense factors that elimination left in A into compressed arrays and solves with them.
 * copy_factors scans each row twice: once for the diagonal, the upper factor and the per-column
 * multiplier counts, then again to place the multipliers by column. substitute then applies the
 * interchanges, the multipliers and the upper factor to one right-hand side, as often as the
 * refinement needs.
 */
#include "model/sparse_factors.h"

#include <cstddef>

#include "model/nonzero_scan.h"

namespace eis {

void copy_factors(int n, const double* const* A, const int* ipvt, sparse_factors& f) {
  const auto size = static_cast<std::size_t>(n);
  f.n = n;
  f.pivot_row.resize(size);
  // ipvt counts from 1, so ipvt[0] = 3 gives pivot_row[0] = 2; the last step has no interchange.
  for (int k = 0; k + 1 < n; ++k) f.pivot_row[static_cast<std::size_t>(k)] = ipvt[k] - 1;
  f.diagonal.resize(size);
  f.upper_start.assign(size + 1, 0);
  f.upper_column.clear();
  f.upper_value.clear();
  // The multipliers are met row by row; count them per column first, then
  // place them by column.
  std::vector<int>& count = f.scratch;
  count.assign(size + 1, 0);
  for (int i = 0; i < n; ++i) {
    // Counted one slot up so that the running sums below yield starts: columns with 2, 1 and 0
    // multipliers give lower_start 0, 2, 3, 3.
    for_each_nonzero(A[i], 0, i, [&](int k, double) { ++count[static_cast<std::size_t>(k) + 1]; });
    f.diagonal[static_cast<std::size_t>(i)] = A[i][i];
    for_each_nonzero(A[i], i + 1, n, [&](int j, double v) {
      f.upper_column.push_back(j);
      f.upper_value.push_back(v);
    });
    f.upper_start[static_cast<std::size_t>(i) + 1] = static_cast<int>(f.upper_column.size());
  }
  f.lower_start.assign(size + 1, 0);
  for (std::size_t k = 0; k < size; ++k) f.lower_start[k + 1] = f.lower_start[k] + count[k + 1];
  const auto lower_size = static_cast<std::size_t>(f.lower_start[size]);
  f.lower_row.resize(lower_size);
  f.lower_value.resize(lower_size);
  // count becomes each column's next free place; rows are scanned in order, so each column keeps
  // its multipliers sorted by row.
  for (std::size_t k = 0; k < size; ++k) count[k] = f.lower_start[k];
  for (int i = 0; i < n; ++i) {
    for_each_nonzero(A[i], 0, i, [&](int k, double v) {
      const auto at = static_cast<std::size_t>(count[static_cast<std::size_t>(k)]++);
      f.lower_row[at] = i;
      f.lower_value[at] = v;
    });
  }
}

void substitute(const sparse_factors& f, double* b) {
  const int n = f.n;
  for (int k = 0; k + 1 < n; ++k) {
    const auto step = static_cast<std::size_t>(k);
    const int r = f.pivot_row[step];
    const double t = b[r];
    b[r] = b[k];
    b[k] = t;
    // The two elements are swapped before this step's multipliers apply, as in the elimination;
    // the multipliers are stored negated, hence the addition.
    for (int at = f.lower_start[step]; at < f.lower_start[step + 1]; ++at) {
      const auto e = static_cast<std::size_t>(at);
      b[f.lower_row[e]] = t * f.lower_value[e] + b[f.lower_row[e]];
    }
  }
  // Each row of the upper factor in four partial sums side by side: one chain
  // of additions would leave the processor waiting on each one.
  for (int i = n - 1; i >= 0; --i) {
    const auto row = static_cast<std::size_t>(i);
    double sum[4] = {b[i], 0.0, 0.0, 0.0};
    int at = f.upper_start[row];
    const int end = f.upper_start[row + 1];
    for (; at + 4 <= end; at += 4) {
      for (int lane = 0; lane < 4; ++lane) {
        const auto e = static_cast<std::size_t>(at + lane);
        sum[lane] = sum[lane] - f.upper_value[e] * b[f.upper_column[e]];
      }
    }
    for (; at < end; ++at) {
      const auto e = static_cast<std::size_t>(at);
      sum[0] = sum[0] - f.upper_value[e] * b[f.upper_column[e]];
    }
    b[i] = ((sum[0] + sum[1]) + (sum[2] + sum[3])) / f.diagonal[row];
  }
}

}  // namespace eis
