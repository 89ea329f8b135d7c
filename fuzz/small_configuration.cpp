/*
 * Fills the constants for five nodes and passes them to make_configuration with 102 entries of
 * 1.0, twenty per node plus two.
 */
#include "fuzz/small_configuration.h"

#include <cstddef>
#include <vector>

namespace eis::fuzz {

configuration small_configuration() {
  constexpr int kNodes = 5;
  const configuration_constants k{
      .N = kNodes,
      .spectrum_file = "EIS_small.txt",
      .scale = {1e4, 1e4},
      .closure_last_matrix_potential = {1e4, -1e4},
  };
  return make_configuration(k, std::vector<double>(static_cast<std::size_t>(20 * kNodes + 2), 1.0));
}

}  // namespace eis::fuzz
