#include "model/collocation/configuration.h"

#include <utility>

#include "model/collocation/collocation_grid.h"

namespace eis {

configuration make_configuration(const configuration_constants& k, std::vector<double> sigma) {
  configuration cfg;
  cfg.N = k.N;
  cfg.n = 20 * k.N + 2;
  cfg.spectrum_file = k.spectrum_file;
  cfg.scale[0] = k.scale[0];
  cfg.scale[1] = k.scale[1];
  cfg.nodes = collocation_grid(k.N);
  cfg.sigma = std::move(sigma);
  // The closure rows: +1e4 on u_4(N-1), -1e4 on u_10(0), +1e4 on u_T1; and
  // -1e4 on u_5(N-1), +1e4 on u_11(0), +1e4 on u_T2. The matrix potential of the
  // first layer has the column scale -1e-4 at its outer end, which makes its two
  // stored entries exactly 1 and -1; the diagonal entries are the scale constants.
  cfg.closure[0][0] = k.closure_last_matrix_potential[0];
  cfg.closure[0][1] = 1.0;
  cfg.closure[0][2] = k.scale[0];
  cfg.closure[1][0] = k.closure_last_matrix_potential[1];
  cfg.closure[1][1] = -1.0;
  cfg.closure[1][2] = k.scale[1];
  return cfg;
}

}  // namespace eis
