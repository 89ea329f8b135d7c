#pragma once

// Internal to the solver: the bit helpers of the masks (a bit per column) and
// of the sets of quarters (a bit per run of kQuarter columns). Everything here
// has internal linkage: the kernel files, compiled for their own instruction
// sets, include it too (see structured_kernels.h).

#include <cstdint>

#include "solver/elimination/lu_kernels.h"

namespace eis::lu_kernels {
namespace {

static_assert(64 % kQuarter == 0, "a quarter lies in one mask word");

inline int lowest_bit(std::uint64_t word) { return __builtin_ctzll(word); }
inline int highest_bit(std::uint64_t word) { return 63 - __builtin_clzll(word); }

// The bits at every multiple of W.
template <int W>
constexpr std::uint64_t chunk_start_bits() {
  std::uint64_t bits = 0;
  for (int bit = 0; bit < 64; bit += W) bits |= std::uint64_t{1} << bit;
  return bits;
}

// Of a mask word, the first bit of every run of W bits (starting at a
// multiple of W) that holds a set bit.
template <int W>
inline std::uint64_t chunks_of(std::uint64_t word) {
  for (int shift = 1; shift < W; shift *= 2) word |= word >> shift;
  return word & chunk_start_bits<W>();
}

// The word of `mask` that holds column `word * 64`, cleared below `first_column`.
inline std::uint64_t word_from(const std::uint64_t* mask, int word, int first_column) {
  std::uint64_t bits = mask[word];
  if (word == first_column >> 6) bits &= ~std::uint64_t{0} << (first_column & 63);
  return bits;
}

// Sets in `quarters` the quarters from column `first_column` on (a multiple
// of kQuarter) where `mask`, `words` words, has a bit.
inline void add_quarters(const std::uint64_t* mask, int words, int first_column,
                         std::uint64_t* quarters) {
  for (int word = first_column >> 6; word < words; ++word) {
    for (std::uint64_t starts = chunks_of<kQuarter>(word_from(mask, word, first_column));
         starts != 0; starts &= starts - 1) {
      const int quarter = (word * 64 + lowest_bit(starts)) / kQuarter;
      quarters[quarter >> 6] |= std::uint64_t{1} << (quarter & 63);
    }
  }
}

// Sets in `mask` the bits of the columns of the quarters of `quarters`
// (quarter_words words) from `first_quarter` on that lie inside a row of n
// columns.
inline void mark_quarters(const std::uint64_t* quarters, int quarter_words, int first_quarter,
                          int n, std::uint64_t* mask) {
  for (int word = first_quarter >> 6; word < quarter_words; ++word) {
    for (std::uint64_t bits = word_from(quarters, word, first_quarter); bits != 0;
         bits &= bits - 1) {
      const int column = (word * 64 + lowest_bit(bits)) * kQuarter;
      if (column >= n) return;
      const int inside = n - column < kQuarter ? n - column : kQuarter;
      mask[column >> 6] |= ((std::uint64_t{1} << inside) - 1u) << (column & 63);
    }
  }
}

}  // namespace
}  // namespace eis::lu_kernels
