#include "solver/refinement/sparse_factors.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "solver/refinement/refinement_kernels.h"

namespace eis {

namespace {

// Calls take(column, value) for every stored entry of row i.
template <typename Take>
void for_each_entry(const stretch_rows& rows, int i, Take take) {
  const auto row = static_cast<std::size_t>(i);
  const double* value = rows.value.data() + rows.value_start[row];
  for (int s = rows.stretch_start[row]; s < rows.stretch_start[row + 1]; ++s) {
    const entry_stretch stretch = rows.stretches[static_cast<std::size_t>(s)];
    for (int j = 0; j < stretch.length; ++j) take(stretch.column + j, *value++);
  }
}

// Builds the rows of one factor, row after row, into storage that grows only
// when a row might not fit (a row holds at most n values).
class row_writer {
 public:
  row_writer(int n, stretch_rows& rows, refinement_kernels::take_nonzero_function take_nonzero)
      : n_(n), rows_(rows), take_nonzero_(take_nonzero) {
    const auto size = static_cast<std::size_t>(n);
    rows_.stretch_start.resize(size + 1);
    rows_.value_start.resize(size + 1);
    rows_.stretch_start[0] = 0;
    rows_.value_start[0] = 0;
    make_room();
  }

  // Appends the stretches of non-zeros of row[begin .. end). They lie where
  // `bits`, the row's structure, is set: elsewhere the row holds zeros.
  // Stretches do not join across calls.
  void append(const double* row, const std::uint64_t* bits, int begin, int end) {
    if (begin >= end) return;
    const refinement_kernels::taken_count taken = take_nonzero_(
        row, bits, begin, end, rows_.value.data() + values_, rows_.stretches.data() + stretches_);
    values_ += taken.values;
    stretches_ += taken.stretches;
  }

  void end_row(int i) {
    const auto next = static_cast<std::size_t>(i) + 1;
    rows_.stretch_start[next] = stretches_;
    rows_.value_start[next] = values_;
    make_room();
  }

 private:
  // Room for another row (at most n values and stretches).
  void make_room() {
    const auto values = static_cast<std::size_t>(n_) + static_cast<std::size_t>(values_);
    if (rows_.value.size() < values) {
      page_array grown(2 * values);
      if (values_ > 0) {
        std::memcpy(grown.data(), rows_.value.data(),
                    sizeof(double) * static_cast<std::size_t>(values_));
      }
      rows_.value = std::move(grown);
    }
    const auto stretches = static_cast<std::size_t>(n_) + static_cast<std::size_t>(stretches_);
    if (rows_.stretches.size() < stretches) rows_.stretches.resize(2 * stretches);
  }

  int n_;
  stretch_rows& rows_;
  refinement_kernels::take_nonzero_function take_nonzero_;
  int values_ = 0;
  int stretches_ = 0;
};

refinement_kernels::stretched_rows view_of(const stretch_rows& rows) {
  return {rows.stretch_start.data(), rows.stretches.data(), rows.value_start.data(),
          rows.value.data()};
}

}  // namespace

sparse_factors make_sparse_factors(std::size_t values) {
  sparse_factors f;
  for (stretch_rows* rows : {&f.lower, &f.upper}) {
    rows->value = page_array(values);
    rows->stretches.resize(values / 16);
  }
  return f;
}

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
  const refinement_kernels::take_nonzero_function take_nonzero =
      refinement_kernels::fastest_kernels().take_nonzero;
  row_writer lower(n, f.lower, take_nonzero);
  row_writer upper(n, f.upper, take_nonzero);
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
      lower.append(A[row], structure.row(row), from, row);
      from = row;
    }
    lower.append(A[p], structure.row(p), from, k);
    lower.end_row(k);

    f.diagonal[step] = A[k][k];
    upper.append(A[k], structure.row(k), k + 1, n);
    upper.end_row(k);
  }
}

void substitute(const sparse_factors& f, std::span<const double> rhs, std::span<double> solution) {
  refinement_kernels::fastest_kernels().substitute(f.n, view_of(f.lower), view_of(f.upper),
                                                   f.source.data(), f.diagonal.data(), rhs.data(),
                                                   solution.data());
}

void solution_rows(const sparse_factors& f, int first, std::span<double> rows,
                   std::span<double> work) {
  const int n = f.n;
  double* const z = work.data();
  for (int t = first; t < n; ++t) {
    // Element t of the solution is z . s, s the forward pass's, with U^T z =
    // e_t: found row by row of U from t on (z is zero before t), each row
    // pushing its share to the elements right of it.
    std::fill(work.begin(), work.end(), 0.0);
    z[t] = 1.0;
    for (int k = t; k < n; ++k) {
      z[k] /= f.diagonal[static_cast<std::size_t>(k)];
      for_each_entry(f.upper, k, [&](int column, double value) { z[column] -= value * z[k]; });
    }
    // s solves (I - L) s = P rhs, L the forward pass's multipliers and (P
    // rhs)[k] = rhs[source[k]]: z . s = y . P rhs with (I - L)^T y = z, found
    // row by row of L from the last, each pushing its share to the elements
    // left of it.
    for (int k = n - 1; k >= 0; --k) {
      if (z[k] == 0.0) continue;
      for_each_entry(f.lower, k, [&](int column, double value) { z[column] += value * z[k]; });
    }
    double* const row =
        rows.data() + static_cast<std::size_t>(t - first) * static_cast<std::size_t>(n);
    for (int k = 0; k < n; ++k) row[f.source[static_cast<std::size_t>(k)]] = z[k];
  }
}

}  // namespace eis
