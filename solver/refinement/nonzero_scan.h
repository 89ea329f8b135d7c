#pragma once

#include <bit>
#include <cstdint>

namespace eis {

// A stretch of consecutive non-zero elements in a row of a matrix.
struct nonzero_run {
  int column;  // of its first element
  int length;
};

// Calls take(first, length) for every stretch of consecutive non-zero elements
// row[first] .. row[first + length - 1] within begin <= j < end, from left to
// right (NaN counts as non-zero). The model's matrices are mostly zero before
// and after factoring, and their non-zeros come in stretches (a field couples
// consecutive nodes): eight elements are tested at a time, on both sides of a
// stretch, and single ones only near its ends. The tests work on the bits
// without the sign, where a zero is the integer 0: integer operations, which
// vectorise, run the scan at over twice the speed of double comparisons.
template <typename Take>
void for_each_nonzero_run(const double* row, int begin, int end, Take take) {
  constexpr std::uint64_t kMagnitude = 0x7fffffffffffffff;
  auto magnitude = [row](int j) { return std::bit_cast<std::uint64_t>(row[j]) & kMagnitude; };
  auto eight_zero = [&magnitude](int j) {
    std::uint64_t bits = 0;
    for (int k = 0; k < 8; ++k) bits |= magnitude(j + k);
    return bits == 0;
  };
  // Only a zero magnitude, less one, reaches the top bit.
  auto eight_nonzero = [&magnitude](int j) {
    std::uint64_t less_one = 0;
    for (int k = 0; k < 8; ++k) less_one |= magnitude(j + k) - 1;
    return less_one >> 63 == 0;
  };
  int j = begin;
  while (j < end) {
    while (j + 8 <= end && eight_zero(j)) j += 8;
    while (j < end && row[j] == 0.0) ++j;
    if (j == end) return;
    const int first = j;
    while (j + 8 <= end && eight_nonzero(j)) j += 8;
    while (j < end && row[j] != 0.0) ++j;
    take(first, j - first);
  }
}

}  // namespace eis
