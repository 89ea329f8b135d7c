#include "model/system_entries.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "model/nonzero_scan.h"

namespace eis {

void capture_entries(int n, const double* const* A, const double* b, system_entries& entries) {
  const auto size = static_cast<std::size_t>(n);
  entries.n = n;
  entries.row_start.assign(size + 1, 0);
  entries.column.clear();
  entries.value.clear();
  entries.value_halves.clear();
  entries.b.assign(b, b + n);
  std::vector<char>& column_has_finite_entry = entries.column_seen;
  column_has_finite_entry.assign(size, 0);
  for (int i = 0; i < n; ++i) {
    for_each_nonzero(A[i], 0, n, [&](int j, double a) {
      entries.column.push_back(j);
      entries.value.push_back(a);
      entries.value_halves.push_back(split(a));
      if (std::isfinite(a)) column_has_finite_entry[static_cast<std::size_t>(j)] = 1;
    });
    entries.row_start[static_cast<std::size_t>(i) + 1] = static_cast<int>(entries.column.size());
  }
  entries.has_column_without_finite_entry =
      std::find(column_has_finite_entry.begin(), column_has_finite_entry.end(), 0) !=
      column_has_finite_entry.end();
}

}  // namespace eis
