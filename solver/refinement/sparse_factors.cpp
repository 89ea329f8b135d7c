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

// Builds the rows of one factor, row after row, into storage that grows only
// when a row might not fit (a row holds at most n values).
class row_writer {
 public:
  row_writer(int n, stretch_rows& rows, refinement_kernels::nonzero_function nonzero)
      : n_(n), rows_(rows), nonzero_(nonzero), found_(static_cast<std::size_t>(n) / 64 + 2) {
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
    nonzero_(row, bits, begin, end, n_, found_.data());
    int open_column = 0;
    int open_end = -1;
    const std::uint64_t* found_word = found_.data();
    for (int base = begin & ~63; base < end; base += 64) {
      for (std::uint64_t found = *found_word++; found != 0;) {
        const int first = __builtin_ctzll(found);
        const std::uint64_t from_first = ~(found >> first);
        const int length = from_first == 0 ? 64 - first : __builtin_ctzll(from_first);
        if (base + first == open_end) {
          open_end += length;
        } else {
          if (open_end >= 0) take(row, open_column, open_end);
          open_column = base + first;
          open_end = open_column + length;
        }
        found = first + length < 64 ? found & (~std::uint64_t{0} << (first + length)) : 0;
      }
    }
    if (open_end >= 0) take(row, open_column, open_end);
  }

  void end_row(int i) {
    const auto next = static_cast<std::size_t>(i) + 1;
    rows_.stretch_start[next] = stretches_;
    rows_.value_start[next] = values_;
    make_room();
  }

 private:
  void take(const double* row, int column, int end) {
    const int length = end - column;
    std::memcpy(rows_.value.data() + values_, row + column,
                sizeof(double) * static_cast<std::size_t>(length));
    values_ += length;
    rows_.stretches[static_cast<std::size_t>(stretches_++)] = {column, length};
  }

  void make_room() {
    const auto wanted = [this](int used) { return static_cast<std::size_t>(used) + n_; };
    if (rows_.value.size() < wanted(values_)) rows_.value.resize(2 * wanted(values_));
    if (rows_.stretches.size() < wanted(stretches_)) {
      rows_.stretches.resize(2 * wanted(stretches_));
    }
  }

  int n_;
  stretch_rows& rows_;
  refinement_kernels::nonzero_function nonzero_;
  std::vector<std::uint64_t> found_;  // the non-zeros of the words of one call
  int stretches_ = 0;
  int values_ = 0;
};

refinement_kernels::stretched_rows view_of(const stretch_rows& rows) {
  return {rows.stretch_start.data(), rows.stretches.data(), rows.value_start.data(),
          rows.value.data()};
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
  const refinement_kernels::nonzero_function nonzero =
      refinement_kernels::fastest_kernels().nonzero;
  row_writer lower(n, f.lower, nonzero);
  row_writer upper(n, f.upper, nonzero);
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

}  // namespace eis
