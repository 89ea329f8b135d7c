#pragma once

#include <span>
#include <vector>

#include "solver/refinement/entry_chunks.h"

namespace eis {

// Where the entries of a run's systems stand: the same positions at every
// frequency. Found once per run (the analysis step) and only read afterwards.
struct entry_pattern {
  int n = 0;
  std::vector<int> row_start;  // n + 1 offsets into column
  std::vector<int> column;

  // The same positions for the double-double residual: each row's
  // stretches of consecutive columns (a field couples consecutive nodes) as
  // chunks of up to four, its entries in their order.
  std::vector<int> chunk_start;  // n + 1 offsets into chunks
  std::vector<entry_chunk> chunks;
};

// The positions of the n x n matrix A (n row pointers) whose element is not
// bit for bit `unwritten`: fill a matrix with a value no computation yields,
// write every entry of a system into it, and what changed is the pattern.
entry_pattern analyse_pattern(std::span<const double* const> A, double unwritten);

// A compact copy of one assembled system: the values at the pattern's
// positions (about 6 percent of A for the model), row by row, and b. It keeps
// the system while the elimination overwrites A and b with factors and
// solution.
struct compact_system {
  const entry_pattern* pattern = nullptr;
  std::vector<double> value;  // one per position of the pattern
  std::vector<double> b;
  // Whether some column holds no finite non-zero entry: such a system has no
  // solution, whatever the elimination meets on its way.
  bool has_column_without_finite_entry = false;
  std::vector<char> column_seen;  // scratch of copy_values
};

compact_system make_compact_system(const entry_pattern& pattern);

// The values step, once per system: copies the values at the pattern's
// positions of A (n row pointers), and b.
void copy_values(std::span<const double* const> A, std::span<const double> b,
                 compact_system& system);

}  // namespace eis
