#include "model/collocation/assembly/collocation_terms.h"
#include "model/collocation/assembly/outer_layers.h"
#include "model/collocation/assembly/row_builders.h"
#include "model/collocation/model_constants.h"
#include "model/collocation/parameters.h"

namespace eis {

// Mobile-phase charge balance of an outer layer at interior node g:
//   a_E D2 w_E (g) + a_C D2 w_C (g) - F J(g) = 0,  J(g) = Y (w_E(g) - w_M(g)) - X w_P(g),
// with a_E = p4 eps^p0 / L^2 and the concentration cross term a_C = a_E (2R/F) p7 (1 - p18).
void add_mobile_charge_balance(const configuration& cfg, const model_coefficients& mc, double** A) {
  const double p4 = mc.pars[p::p4];
  const double cross_factor = kTwoROverF * mc.pars[p::p7] * (1.0 - mc.pars[p::p18]);
  for (const outer_layer_layout& layer : kOuterLayers) {
    const layer_record& c = record_of(mc, layer);
    const double conduction = p4 * c.eps_p0 / (c.L * c.L);
    const double cross = conduction * cross_factor;
    const complex_pair exchange_E = times(-kFaraday, c.Y);
    const complex_pair exchange_M = times(kFaraday, c.Y);
    const complex_pair exchange_P = times_X(kFaraday, c);
    for (int g = 1; g <= interior_node_count(cfg); ++g) {
      const int r = interior_row(g, layer.mobile_charge_equation);
      put_second_derivative(cfg, A, r, r + 1, layer.concentration, g, cross);
      put_second_derivative_with_point(cfg, A, r, r + 1, layer.mobile_potential, g, conduction,
                                       exchange_E);
      put_complex(cfg, A, r, r + 1, layer.matrix_potential, g, exchange_M.re, exchange_M.im);
      put_complex(cfg, A, r, r + 1, layer.particle, g, exchange_P.re, exchange_P.im);
    }
  }
}

}  // namespace eis
