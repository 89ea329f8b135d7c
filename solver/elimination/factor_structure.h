#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace eis {

// Where the factors that the elimination leaves in A may be non-zero: one bit
// per element, row by row, words_per_row 64-bit words to a row (bit j % 64 of
// word j / 64 stands for column j). Below the diagonal a set bit marks a
// multiplier that the elimination computed; on and above it an element of the
// upper factor that an entry of A or an update may have made non-zero. Every
// element whose bit is clear is a zero, and on and above the diagonal it is
// +0 (below it, the multiplier of an element that was +0, a zero of either
// sign); an element whose bit is set may still be a zero. Row i is the row
// that A[i] points to.
//
// n is the order of the factors that the bits describe: 0 until an
// elimination has left them in A, and again once `forget` says that A holds
// them no more.
struct factor_structure {
  int n = 0;
  int words_per_row = 0;
  std::vector<std::uint64_t> bits;

  const std::uint64_t* row(int i) const {
    return bits.data() + static_cast<std::size_t>(i) * static_cast<std::size_t>(words_per_row);
  }
  std::uint64_t* row(int i) {
    return bits.data() + static_cast<std::size_t>(i) * static_cast<std::size_t>(words_per_row);
  }
  bool has(int i, int j) const { return (row(i)[j / 64] >> (j % 64)) & 1u; }
};

// Sizes `structure` for order n with every bit clear; it describes no factors
// yet (its n is 0).
void reset(factor_structure& structure, int n);

// Records that A no longer holds the factors that `structure` describes.
void forget(factor_structure& structure);

}  // namespace eis
