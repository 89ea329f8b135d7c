#include "solver/refinement/compact_system.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numeric>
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
      out = chunk_stretch(column, at - first, 4, out);
    }
    pattern.chunk_start[i + 1] = static_cast<int>(out - pattern.chunks.data());
  }
  pattern.chunks.resize(static_cast<std::size_t>(pattern.chunk_start[size]));
}

// The rows eight to a group, longest first; slot t of a group holds entry t
// of each row that has one.
void group_rows(entry_pattern& pattern) {
  constexpr int kLanes = 8;
  const auto size = static_cast<std::size_t>(pattern.n);
  auto length = [&](int row) {
    const auto i = static_cast<std::size_t>(row);
    return pattern.row_start[i + 1] - pattern.row_start[i];
  };
  std::vector<int> rows(size);
  std::iota(rows.begin(), rows.end(), 0);
  std::stable_sort(rows.begin(), rows.end(), [&](int a, int b) { return length(a) > length(b); });
  const std::size_t groups = (size + kLanes - 1) / kLanes;
  pattern.group_row.assign(groups * kLanes, -1);
  std::copy(rows.begin(), rows.end(), pattern.group_row.begin());
  pattern.group_slot_start.assign(groups + 1, 0);
  pattern.slot_position.clear();
  pattern.slot_column.clear();
  pattern.slot_lanes.clear();
  for (std::size_t g = 0; g < groups; ++g) {
    const int* row = pattern.group_row.data() + g * kLanes;
    const int slots = length(row[0]);
    for (int slot = 0; slot < slots; ++slot) {
      int lanes = 0;
      for (int lane = 0; lane < kLanes; ++lane) {
        const bool has = row[lane] >= 0 && slot < length(row[lane]);
        const int at = has ? pattern.row_start[static_cast<std::size_t>(row[lane])] + slot : 0;
        pattern.slot_position.push_back(at);
        pattern.slot_column.push_back(has ? pattern.column[static_cast<std::size_t>(at)] : 0);
        if (has) lanes = lane + 1;
      }
      pattern.slot_lanes.push_back(lanes);
    }
    pattern.group_slot_start[g + 1] = pattern.group_slot_start[g] + slots;
  }
}

}  // namespace

entry_pattern analyse_pattern(std::span<const double* const> A, double unwritten) {
  const auto unwritten_bits = std::bit_cast<std::uint64_t>(unwritten);
  entry_pattern pattern;
  const std::size_t size = A.size();
  pattern.n = static_cast<int>(size);
  pattern.row_start.assign(size + 1, 0);
  for (std::size_t i = 0; i < size; ++i) {
    for (int j = 0; j < pattern.n; ++j) {
      if (std::bit_cast<std::uint64_t>(A[i][j]) != unwritten_bits) pattern.column.push_back(j);
    }
    pattern.row_start[i + 1] = static_cast<int>(pattern.column.size());
  }
  chunk_rows(pattern);
  group_rows(pattern);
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
