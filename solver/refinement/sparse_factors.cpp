#include "solver/refinement/sparse_factors.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "solver/refinement/nonzero_scan.h"

namespace eis {

namespace {

void start_rows(int n, run_rows& rows) {
  rows.run_start.resize(static_cast<std::size_t>(n) + 1);
  rows.value_start.resize(static_cast<std::size_t>(n) + 1);
  rows.run_start[0] = 0;
  rows.value_start[0] = 0;
  rows.runs.clear();
  rows.value.clear();
}

// The first column in [from, end) whose bit in `bits` is `set`, or end.
int next_with_bit(const std::uint64_t* bits, int from, int end, bool set) {
  for (int word = from >> 6; word * 64 < end; ++word) {
    std::uint64_t candidates = set ? bits[word] : ~bits[word];
    if (word == from >> 6) candidates &= ~std::uint64_t{0} << (from & 63);
    if (candidates != 0) return std::min(end, word * 64 + std::countr_zero(candidates));
  }
  return end;
}

// Appends the runs of non-zeros of row[begin .. end) to the row being built.
// They lie inside the stretches that the row's structure marks: elsewhere the
// row holds zeros.
void append_runs(const double* row, const std::uint64_t* bits, int begin, int end, run_rows& rows) {
  for (int first = next_with_bit(bits, begin, end, true); first < end;) {
    const int last = next_with_bit(bits, first, end, false);
    for_each_nonzero_run(row, first, last, [&](int start, int length) {
      rows.runs.push_back({start, length});
      rows.value.insert(rows.value.end(), row + start, row + start + length);
    });
    first = next_with_bit(bits, last, end, true);
  }
}

void end_row(int i, run_rows& rows) {
  const auto next = static_cast<std::size_t>(i) + 1;
  rows.run_start[next] = static_cast<int>(rows.runs.size());
  rows.value_start[next] = static_cast<int>(rows.value.size());
}

// The sum of row i's values times v at their columns. Eight partial sums side
// by side over consecutive elements: a chain of additions would leave the
// processor waiting on each one, and consecutive lanes load as pairs. The
// last elements of a run go to the first lanes, two and then one at a time.
double row_dot(const run_rows& rows, int i, const double* v) {
  constexpr int kLanes = 8;
  const auto row = static_cast<std::size_t>(i);
  double sum[kLanes] = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
  const double* value = rows.value.data() + rows.value_start[row];
  const nonzero_run* run = rows.runs.data() + rows.run_start[row];
  const nonzero_run* const end = rows.runs.data() + rows.run_start[row + 1];
  for (; run != end; ++run) {
    const double* x = v + run->column;
    int at = 0;
    for (; at + kLanes <= run->length; at += kLanes) {
      for (int lane = 0; lane < kLanes; ++lane) {
        sum[lane] = sum[lane] + value[at + lane] * x[at + lane];
      }
    }
    for (; at + 2 <= run->length; at += 2) {
      sum[0] = sum[0] + value[at] * x[at];
      sum[1] = sum[1] + value[at + 1] * x[at + 1];
    }
    if (at < run->length) sum[0] = sum[0] + value[at] * x[at];
    value += run->length;
  }
  return ((sum[0] + sum[1]) + (sum[2] + sum[3])) + ((sum[4] + sum[5]) + (sum[6] + sum[7]));
}

}  // namespace

void copy_factors(std::span<const double* const> A, std::span<const int> ipvt,
                  const factor_structure& structure, sparse_factors& f) {
  const int n = static_cast<int>(A.size());
  const auto size = static_cast<std::size_t>(n);
  f.n = n;
  f.source.resize(size);
  f.diagonal.resize(size);
  f.element_in_row.resize(size);
  f.arrival_step.assign(size, -1);  // -1: there from the start
  f.left_row_arrival.resize(size);
  for (int i = 0; i < n; ++i) f.element_in_row[static_cast<std::size_t>(i)] = i;
  start_rows(n, f.lower);
  start_rows(n, f.upper);
  // The interchanges replayed: at step k the elements of b in rows k and p
  // trade places; the one now in row k is final, the other takes row p's
  // multipliers from step k on.
  for (int k = 0; k < n; ++k) {
    const auto step = static_cast<std::size_t>(k);
    const int p = k + 1 < n ? ipvt[step] - 1 : k;
    const auto pivot = static_cast<std::size_t>(p);
    const int arrived = f.arrival_step[pivot];
    if (p != k) {
      f.left_row_arrival[step] = f.arrival_step[step];
      f.arrival_step[pivot] = k;
      std::swap(f.element_in_row[step], f.element_in_row[pivot]);
    }
    f.source[step] = f.element_in_row[step];
    // Its rows, latest first: row p since step `arrived`, which it entered
    // from row `arrived`, and so on back to the row it started in. Each row
    // contributes the multipliers of the steps it spent there.
    f.path.clear();
    for (int t = arrived; t >= 0; t = f.left_row_arrival[static_cast<std::size_t>(t)]) {
      f.path.push_back(t);
    }
    int from = 0;
    for (std::size_t back = f.path.size(); back-- > 0;) {
      const int row = f.path[back];
      append_runs(A[row], structure.row(row), from, row, f.lower);
      from = row;
    }
    append_runs(A[p], structure.row(p), from, k, f.lower);
    end_row(k, f.lower);

    f.diagonal[step] = A[k][k];
    append_runs(A[k], structure.row(k), k + 1, n, f.upper);
    end_row(k, f.upper);
  }
}

void substitute(const sparse_factors& f, std::span<const double> rhs_values,
                std::span<double> solution_values) {
  const int n = f.n;
  const double* const rhs = rhs_values.data();
  double* const solution = solution_values.data();
  for (int k = 0; k < n; ++k) {
    const auto step = static_cast<std::size_t>(k);
    solution[k] = rhs[f.source[step]] + row_dot(f.lower, k, solution);
  }
  for (int i = n - 1; i >= 0; --i) {
    solution[i] =
        (solution[i] - row_dot(f.upper, i, solution)) / f.diagonal[static_cast<std::size_t>(i)];
  }
}

}  // namespace eis
