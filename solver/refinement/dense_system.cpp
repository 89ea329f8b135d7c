#include "solver/refinement/dense_system.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>

namespace eis {

dense_system make_dense_system(int n) {
  dense_system system;
  const auto size = static_cast<std::size_t>(n);
  system.n = n;
  system.storage = page_array(size * size);
  system.A.resize(size);
  for (std::size_t i = 0; i < size; ++i) system.A[i] = system.storage.data() + i * size;
  system.b.assign(size, 0.0);
  system.ipvt.assign(size, 0);
  return system;
}

void clear(dense_system& system) {
  const int n = system.n;
  factor_structure& structure = system.structure;
  if (structure.n == n) {
    // A holds the factors: multipliers (of zeros, too: a zero of either sign)
    // below the diagonal, and on and above it +0 wherever the structure's bit
    // is clear. The upper factor of the model's systems holds about a tenth
    // of the elements right of the diagonal.
    for (int i = 0; i < n; ++i) {
      double* const row = system.A[static_cast<std::size_t>(i)];
      std::fill(row, row + i, 0.0);
      const std::uint64_t* const bits = structure.row(i);
      for (int word = i >> 6; word < structure.words_per_row; ++word) {
        std::uint64_t set = bits[word];
        if (word == i >> 6) set &= ~std::uint64_t{0} << (i & 63);
        while (set != 0) {
          // A stretch of set bits, cleared at once.
          const int first = std::countr_zero(set);
          const int length = std::countr_one(set >> first);
          std::fill(row + word * 64 + first, row + word * 64 + first + length, 0.0);
          set = length + first == 64 ? 0 : set & (~std::uint64_t{0} << (first + length));
        }
      }
    }
    forget(structure);
  } else {
    // Entries that no elimination has reported: all of A.
    std::fill(system.storage.begin(), system.storage.end(), 0.0);
  }
  std::fill(system.b.begin(), system.b.end(), 0.0);
  std::fill(system.ipvt.begin(), system.ipvt.end(), 0);
}

}  // namespace eis
