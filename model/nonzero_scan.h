#pragma once

#include <bit>
#include <cstdint>

namespace eis {

// Calls take(j, row[j]) for every non-zero row[j], begin <= j < end. The
// model's matrices are mostly zero, before and after factoring: eight
// elements are tested at a time, single ones only where a block holds a
// non-zero (NaN counts as non-zero).
template <typename Take>
void for_each_nonzero(const double* row, int begin, int end, Take take) {
  int j = begin;
  for (; j + 8 <= end; j += 8) {
    // The bits of eight elements without their sign bits: zero only if all
    // eight are +0 or -0. Integer operations, which vectorise.
    std::uint64_t bits = 0;
    for (int k = 0; k < 8; ++k) bits |= std::bit_cast<std::uint64_t>(row[j + k]) << 1;
    if (bits == 0) continue;
    for (int k = 0; k < 8; ++k) {
      if (row[j + k] != 0.0) take(j + k, row[j + k]);
    }
  }
  for (; j < end; ++j) {
    if (row[j] != 0.0) take(j, row[j]);
  }
}

}  // namespace eis
