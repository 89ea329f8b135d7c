/*
 * Makes and zeroes an n-by-n dense system whose rows are pointers into one contiguous row-major
 * buffer, and tests a matrix for a column with no usable entry.
 */
#include "model/dense_system.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace eis {

dense_system make_dense_system(int n) {
  dense_system system;
  const auto size = static_cast<std::size_t>(n);
  system.n = n;
  system.storage.assign(size * size, 0.0);
  system.A.resize(size);
  // Row i begins at storage offset i·n; clear fills in place, so these pointers stay valid across
  // frequencies.
  for (std::size_t i = 0; i < size; ++i) system.A[i] = system.storage.data() + i * size;
  system.b.assign(size, 0.0);
  system.ipvt.assign(size, 0);
  return system;
}

void clear(dense_system& system) {
  std::fill(system.storage.begin(), system.storage.end(), 0.0);
  std::fill(system.b.begin(), system.b.end(), 0.0);
  std::fill(system.ipvt.begin(), system.ipvt.end(), 0);
}

bool has_column_without_finite_entry(int n, const double* const* A) {
  std::vector<char> column_has_entry(static_cast<std::size_t>(n), 0);
  for (int i = 0; i < n; ++i) {
    const double* row = A[i];
    for (int j = 0; j < n; ++j) {
      // Zeros, NaN and infinities do not count, so a column holding only such values makes the
      // result true.
      if (row[j] != 0.0 && std::isfinite(row[j])) column_has_entry[static_cast<std::size_t>(j)] = 1;
    }
  }
  return std::find(column_has_entry.begin(), column_has_entry.end(), 0) != column_has_entry.end();
}

}  // namespace eis
