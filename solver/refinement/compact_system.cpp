#include "solver/refinement/compact_system.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace eis {

namespace {

// Each row's stretches of consecutive columns as chunks of up to four.
void chunk_rows(entry_pattern& pattern) {
  const auto size = static_cast<std::size_t>(pattern.n);
  pattern.chunks.resize(pattern.column.size());
  pattern.chunk_start.assign(size + 1, 0);
  entry_chunk* out = pattern.chunks.data();
  for (std::size_t i = 0; i < size; ++i) {
    int at = pattern.row_start[i];
    while (at < pattern.row_start[i + 1]) {
      const int first = at;
      const int column = pattern.column[static_cast<std::size_t>(at)];
      while (++at < pattern.row_start[i + 1] &&
             pattern.column[static_cast<std::size_t>(at)] == column + (at - first)) {
      }
      out = chunk_stretch({column, at - first}, 4, out);
    }
    pattern.chunk_start[i + 1] = static_cast<int>(out - pattern.chunks.data());
  }
  pattern.chunks.resize(static_cast<std::size_t>(pattern.chunk_start[size]));
}

}  // namespace

entry_pattern analyse_pattern(std::span<const double* const> A, double unwritten) {
  const auto unwritten_bits = std::bit_cast<std::uint64_t>(unwritten);
  entry_pattern pattern;
  const std::size_t size = A.size();
  pattern.n = static_cast<int>(size);
  pattern.row_start.assign(size + 1, 0);
  // Rows are mostly unwritten: eight elements at a time are passed over where
  // none differs from `unwritten`.
  for (std::size_t i = 0; i < size; ++i) {
    const double* row = A[i];
    auto differs = [row, unwritten_bits](int j) {
      return std::bit_cast<std::uint64_t>(row[j]) ^ unwritten_bits;
    };
    for (int j = 0; j < pattern.n;) {
      if (j + 8 <= pattern.n) {
        std::uint64_t any = 0;
        for (int k = 0; k < 8; ++k) any |= differs(j + k);
        if (any == 0) {
          j += 8;
          continue;
        }
      }
      for (const int end = std::min(pattern.n, j + 8); j < end; ++j) {
        if (differs(j) != 0) pattern.column.push_back(j);
      }
    }
    pattern.row_start[i + 1] = static_cast<int>(pattern.column.size());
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
  std::vector<char>& column_has_finite_entry = system.column_seen;
  std::fill(column_has_finite_entry.begin(), column_has_finite_entry.end(), 0);
  for (std::size_t i = 0; i < A.size(); ++i) {
    const double* row = A[i];
    for (int at = pattern.row_start[i]; at < pattern.row_start[i + 1]; ++at) {
      const auto k = static_cast<std::size_t>(at);
      const int j = pattern.column[k];
      const double a = row[j];
      system.value[k] = a;
      if (a != 0.0 && std::isfinite(a)) column_has_finite_entry[static_cast<std::size_t>(j)] = 1;
    }
  }
  system.has_column_without_finite_entry =
      std::find(column_has_finite_entry.begin(), column_has_finite_entry.end(), 0) !=
      column_has_finite_entry.end();
}

}  // namespace eis
