/*
 * Sizes and clears the bit rows of a factor_structure, and marks it as describing no factors.
 */
#include "solver/elimination/factor_structure.h"

namespace eis {

void reset(factor_structure& structure, int n) {
  structure.n = 0;
  // Words a row rounded up: n = 65 gives 2.
  structure.words_per_row = (n + 63) / 64;
  structure.bits.assign(
      static_cast<std::size_t>(n) * static_cast<std::size_t>(structure.words_per_row), 0);
}

void forget(factor_structure& structure) { structure.n = 0; }

}  // namespace eis
