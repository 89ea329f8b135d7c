/*
 * Finds once where the row builders write into A and copies the values at those places for each
 * frequency. entry_positions assembles a dense system pre-filled with a marker NaN and keeps each
 * position that no longer holds it, both by row and as runs of consecutive columns;
 * capture_entries then fills the values, b and the column flag into that storage.
 */
#include "model/system_entries.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "model/assemble_system.h"
#include "model/dense_system.h"
#include "model/parameters.h"

namespace eis {

system_entries entry_positions(const configuration& cfg) {
  // A signalling NaN: no arithmetic yields one, so every element that still
  // holds it after an assembly was not written.
  const double unwritten = std::bit_cast<double>(std::uint64_t{0x7ff0000000000001});
  dense_system system = make_dense_system(cfg.n);
  std::fill(system.storage.begin(), system.storage.end(), unwritten);
  // Any parameters and frequency serve: only the positions are kept, and each builder writes its
  // entries whatever their values, zeros included.
  const std::vector<double> any_parameters(p::count, 0.5);
  assemble_system(cfg, any_parameters.data(), 1.0, system.A.data(), system.b.data());

  system_entries entries;
  const auto size = static_cast<std::size_t>(cfg.n);
  entries.n = cfg.n;
  entries.row_start.assign(size + 1, 0);
  for (std::size_t i = 0; i < size; ++i) {
    for (int j = 0; j < cfg.n; ++j) {
      const double a = system.A[i][j];
      // Compared by bits, since the marker NaN is unequal even to itself under ==.
      if (std::bit_cast<std::uint64_t>(a) != std::bit_cast<std::uint64_t>(unwritten)) {
        entries.column.push_back(j);
      }
    }
    entries.row_start[i + 1] = static_cast<int>(entries.column.size());
  }
  entries.run_start.assign(size + 1, 0);
  for (std::size_t i = 0; i < size; ++i) {
    for (int at = entries.row_start[i]; at < entries.row_start[i + 1]; ++at) {
      const int j = entries.column[static_cast<std::size_t>(at)];
      // A run grows only inside one row: columns 3, 4, 5, 9 give runs (3, 3) and (9, 1), and a
      // row's first entry always opens a new run.
      const bool extends = at > entries.row_start[i] && !entries.runs.empty() &&
                           entries.runs.back().column + entries.runs.back().length == j;
      if (extends) {
        ++entries.runs.back().length;
      } else {
        entries.runs.push_back({j, 1});
      }
    }
    entries.run_start[i + 1] = static_cast<int>(entries.runs.size());
  }
  entries.value.assign(entries.column.size(), 0.0);
  entries.b.assign(size, 0.0);
  entries.column_seen.assign(size, 0);
  return entries;
}

void capture_entries(const double* const* A, const double* b, system_entries& entries) {
  const auto size = static_cast<std::size_t>(entries.n);
  std::copy(b, b + entries.n, entries.b.begin());
  std::vector<char>& column_has_finite_entry = entries.column_seen;
  std::fill(column_has_finite_entry.begin(), column_has_finite_entry.end(), 0);
  for (std::size_t i = 0; i < size; ++i) {
    const double* row = A[i];
    for (int at = entries.row_start[i]; at < entries.row_start[i + 1]; ++at) {
      const auto k = static_cast<std::size_t>(at);
      const int j = entries.column[k];
      const double a = row[j];
      entries.value[k] = a;
      // Zeros, NaN and infinities leave the column unmarked, so a column holding only those sets
      // the flag below.
      if (a != 0.0 && std::isfinite(a)) column_has_finite_entry[static_cast<std::size_t>(j)] = 1;
    }
  }
  entries.has_column_without_finite_entry =
      std::find(column_has_finite_entry.begin(), column_has_finite_entry.end(), 0) !=
      column_has_finite_entry.end();
}

}  // namespace eis
