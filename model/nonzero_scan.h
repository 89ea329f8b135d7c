#pragma once

namespace eis {

// Calls take(j, row[j]) for every non-zero row[j], begin <= j < end. The
// model's matrices are mostly zero, before and after factoring: eight
// elements are tested at a time, single ones only where a block holds a
// non-zero (NaN counts as non-zero).
template <typename Take>
void for_each_nonzero(const double* row, int begin, int end, Take take) {
  int j = begin;
  for (; j + 8 <= end; j += 8) {
    bool any = false;
    for (int k = 0; k < 8; ++k) any |= row[j + k] != 0.0;
    if (!any) continue;
    for (int k = 0; k < 8; ++k) {
      if (row[j + k] != 0.0) take(j + k, row[j + k]);
    }
  }
  for (; j < end; ++j) {
    if (row[j] != 0.0) take(j, row[j]);
  }
}

}  // namespace eis
