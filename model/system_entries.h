#pragma once

#include <vector>

#include "model/double_double.h"

namespace eis {

// A compact copy of an assembled system: the non-zero entries of A row by row
// (about 6 percent of A), each with its two halves for exact products, and b.
// It keeps the system while lu_solve overwrites A and b with factors and
// solution. Its storage is reused from one frequency to the next.
struct system_entries {
  int n = 0;
  std::vector<int> row_start;  // n + 1 offsets into column / value
  std::vector<int> column;
  std::vector<double> value;
  std::vector<split_double> value_halves;
  std::vector<double> b;
  // Whether some column holds no finite non-zero entry: such a system has no
  // solution, whatever the elimination meets on its way (at a frequency of 0
  // the particle-response columns hold only NaN).
  bool has_column_without_finite_entry = false;
  std::vector<char> column_seen;  // scratch of capture_entries
};

// Copies the non-zeros of A (n row pointers) and b.
void capture_entries(int n, const double* const* A, const double* b, system_entries& entries);

}  // namespace eis
