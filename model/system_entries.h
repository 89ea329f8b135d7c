#pragma once

#include <vector>

#include "model/configuration.h"
#include "model/nonzero_scan.h"

namespace eis {

// A compact copy of an assembled system: the entries that the row builders
// write (about 6 percent of A), row by row, and b. It keeps the system while lu_solve overwrites A
// and b with factors and solution. The positions are found once per configuration; the values are
// copied at every frequency into the same storage.
struct system_entries {
  int n = 0;
  std::vector<int> row_start;  // n + 1 offsets into column / value
  std::vector<int> column;
  std::vector<double> value;
  // The same positions as stretches of consecutive columns (the row builders
  // couple the consecutive nodes of a field), for passes that read x in
  // contiguous pieces.
  std::vector<int> run_start;  // n + 1 offsets into runs
  std::vector<nonzero_run> runs;
  std::vector<double> b;
  // Whether some column holds no finite non-zero entry: such a system has no
  // solution, whatever the elimination meets on its way (at a frequency of 0
  // the particle-response columns hold only NaN).
  bool has_column_without_finite_entry = false;
  std::vector<char> column_seen;  // scratch of capture_entries
};

// The positions of the entries that the row builders write for this
// configuration. Every builder writes each of its entries at every frequency,
// whatever its value, so the positions are the same for every system of a run.
system_entries entry_positions(const configuration& cfg);

// Copies the values at those positions of A (n row pointers), and b.
void capture_entries(const double* const* A, const double* b, system_entries& entries);

}  // namespace eis
