/*
 * Builds the sparsity pattern of a dense system once and copies each system's values into a
 * compact form. analyse_pattern turns the rows of A into per-row bitmasks, then into column lists
 * in ascending order, then into chunks of consecutive columns. make_compact_system keeps a pointer
 * to the pattern, so the pattern must outlive every system made from it. copy_values then refills
 * that system for each new A and b.
 */
#include "solver/refinement/compact_system.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "solver/refinement/refinement_kernels.h"

namespace eis {

namespace {

// Calls take(row, stretch) for the stretches of consecutive columns of each
// row.
template <typename Take>
void for_each_stretch(const entry_pattern& pattern, Take take) {
  for (std::size_t i = 0; i < static_cast<std::size_t>(pattern.n); ++i) {
    int at = pattern.row_start[i];
    while (at < pattern.row_start[i + 1]) {
      const int first = at;
      const int column = pattern.column[static_cast<std::size_t>(at)];
      // Extends the stretch while the next stored column is exactly one past the previous one;
      // this relies on each row's columns being in ascending order.
      while (++at < pattern.row_start[i + 1] &&
             pattern.column[static_cast<std::size_t>(at)] == column + (at - first)) {
      }
      take(i, entry_stretch{column, at - first});
    }
  }
}

// Each row's stretches of consecutive columns as chunks of up to four.
void chunk_rows(entry_pattern& pattern) {
  constexpr int kLanes = 4;
  std::size_t count = 0;
  for_each_stretch(pattern, [&count](std::size_t, entry_stretch stretch) {
    const int left = stretch.length % kLanes;
    // A stretch of length 7 counts 7/4 + 3/2 + 3%2 = 1 + 1 + 1 = 3 chunks; the total sizes chunks
    // before chunk_stretch writes into it.
    count += static_cast<std::size_t>(stretch.length / kLanes + left / 2 + left % 2);
  });
  pattern.chunks.resize(count);
  pattern.chunk_start.assign(static_cast<std::size_t>(pattern.n) + 1, 0);
  entry_chunk* out = pattern.chunks.data();
  for_each_stretch(pattern, [&](std::size_t row, entry_stretch stretch) {
    out = chunk_stretch(stretch, kLanes, out);
    pattern.chunk_start[row + 1] = static_cast<int>(out - pattern.chunks.data());
  });
  // A row with no stretches never had its end offset set and still holds 0, so the previous row's
  // offset is carried forward. For example, an empty row 1 gets chunk_start[2] = chunk_start[1].
  for (std::size_t i = 0; i < static_cast<std::size_t>(pattern.n); ++i) {
    pattern.chunk_start[i + 1] = std::max(pattern.chunk_start[i + 1], pattern.chunk_start[i]);
  }
}

}  // namespace

entry_pattern analyse_pattern(std::span<const double* const> A, double unwritten) {
  entry_pattern pattern;
  const std::size_t size = A.size();
  pattern.n = static_cast<int>(size);
  // Each row's written columns as bits first, then their count, so that the
  // positions are laid out once.
  const std::size_t words = (size + 63) / 64;
  // One bit per column, rounded up to whole words per row; size 100 uses 2 words per row.
  std::vector<std::uint64_t> written(size * words);
  const refinement_kernels::differing_function differing =
      refinement_kernels::fastest_kernels().differing;
  std::size_t count = 0;
  for (std::size_t i = 0; i < size; ++i) {
    std::uint64_t* row = written.data() + i * words;
    differing(A[i], pattern.n, unwritten, row);
    for (std::size_t w = 0; w < words; ++w)
      count += static_cast<std::size_t>(std::popcount(row[w]));
  }
  pattern.row_start.assign(size + 1, 0);
  pattern.column.resize(count);
  std::size_t at = 0;
  for (std::size_t i = 0; i < size; ++i) {
    for (std::size_t w = 0; w < words; ++w) {
      // Clearing the lowest set bit each time yields the columns in ascending order, which
      // for_each_stretch relies on.
      for (std::uint64_t bits = written[i * words + w]; bits != 0; bits &= bits - 1) {
        pattern.column[at++] = static_cast<int>(64 * w) + std::countr_zero(bits);
      }
    }
    pattern.row_start[i + 1] = static_cast<int>(at);
  }
  chunk_rows(pattern);
  return pattern;
}

compact_system make_compact_system(const entry_pattern& pattern) {
  compact_system system;
  const auto size = static_cast<std::size_t>(pattern.n);
  system.pattern = &pattern;
  system.value.assign(pattern.column.size(), 0.0);
  system.b.assign(size, 0.0);
  system.column_seen.assign(size, 0);
  return system;
}

void copy_values(std::span<const double* const> A, std::span<const double> b,
                 compact_system& system) {
  const entry_pattern& pattern = *system.pattern;
  std::copy(b.begin(), b.end(), system.b.begin());
  // The scratch is reused across calls, so it is reset before each system.
  std::vector<char>& column_has_finite_entry = system.column_seen;
  std::fill(column_has_finite_entry.begin(), column_has_finite_entry.end(), 0);
  for (std::size_t i = 0; i < A.size(); ++i) {
    const double* row = A[i];
    for (int at = pattern.row_start[i]; at < pattern.row_start[i + 1]; ++at) {
      const auto k = static_cast<std::size_t>(at);
      const int j = pattern.column[k];
      const double a = row[j];
      system.value[k] = a;
      // A zero, infinite or NaN value does not count as an entry for its column.
      if (a != 0.0 && std::isfinite(a)) column_has_finite_entry[static_cast<std::size_t>(j)] = 1;
    }
  }
  system.has_column_without_finite_entry =
      std::find(column_has_finite_entry.begin(), column_has_finite_entry.end(), 0) !=
      column_has_finite_entry.end();
}

}  // namespace eis
