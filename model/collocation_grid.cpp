/*
 * Builds an N-node grid whose x, D1 and D2 hold N, N·N and N·N zeros.
 */
#include "model/collocation_grid.h"

namespace eis {

grid collocation_grid(int N) {
  grid result;
  result.N = N;
  result.x.assign(static_cast<std::size_t>(N), 0.0);
  result.D1.assign(static_cast<std::size_t>(N * N), 0.0);
  result.D2.assign(static_cast<std::size_t>(N * N), 0.0);
  return result;
}

}  // namespace eis
