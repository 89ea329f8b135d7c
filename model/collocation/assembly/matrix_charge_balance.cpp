#include "model/collocation/assembly/collocation_terms.h"
#include "model/collocation/assembly/outer_layers.h"
#include "model/collocation/assembly/row_builders.h"
#include "model/collocation/model_constants.h"

namespace eis {

// Matrix charge balance of an outer layer at interior node g:
//   (sm eps_s^p0 / L^2) D2 w_M (g) + F J(g) = 0,  J(g) = Y (w_E(g) - w_M(g)) - X w_P(g).
void add_matrix_charge_balance(const configuration& cfg, const model_coefficients& mc, double** A) {
  for (const outer_layer_layout& layer : kOuterLayers) {
    const layer_record& c = record_of(mc, layer);
    const double conduction = c.sm * c.eps_s_p0 / (c.L * c.L);
    const complex_pair exchange_E = times(kFaraday, c.Y);
    const complex_pair exchange_M = times(-kFaraday, c.Y);
    const complex_pair exchange_P = times_X(-kFaraday, c);
    for (int g = 1; g <= interior_node_count(cfg); ++g) {
      const int r = interior_row(g, layer.matrix_charge_equation);
      put_complex(cfg, A, r, r + 1, layer.mobile_potential, g, exchange_E.re, exchange_E.im);
      put_second_derivative_with_point(cfg, A, r, r + 1, layer.matrix_potential, g, conduction,
                                       exchange_M);
      put_complex(cfg, A, r, r + 1, layer.particle, g, exchange_P.re, exchange_P.im);
    }
  }
}

}  // namespace eis
