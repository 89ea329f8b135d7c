#include "model/collocation/assembly/collocation_terms.h"
#include "model/collocation/assembly/outer_layers.h"
#include "model/collocation/assembly/row_builders.h"
#include "model/collocation/parameters.h"

namespace eis {

// Species balance of an outer layer at interior node g:
//   (p8 p1 eps^p0 / L^2) D2 w_C (g) - i 2 pi f p8 eps w_C(g) + (1 - p18) J(g) = 0,
//   J(g) = Y (w_E(g) - w_M(g)) - X w_P(g).
void add_species_balance(const configuration& cfg, const model_coefficients& mc, double** A) {
  const double p1 = mc.pars[p::p1];
  const double p8 = mc.pars[p::p8];
  const double exchange_share = 1.0 - mc.pars[p::p18];
  for (const outer_layer_layout& layer : kOuterLayers) {
    const layer_record& c = record_of(mc, layer);
    const double diffusion = p8 * p1 * c.eps_p0 / (c.L * c.L);
    const double storage = mc.two_pi_f * p8 * c.eps;
    const complex_pair exchange_E = times(exchange_share, c.Y);
    const complex_pair exchange_M = times(-exchange_share, c.Y);
    const complex_pair exchange_P = times_X(-exchange_share, c);
    for (int g = 1; g <= interior_node_count(cfg); ++g) {
      const int r = interior_row(g, layer.species_equation);
      put_second_derivative(cfg, A, r, r + 1, layer.concentration, g, diffusion);
      put_complex_imag(cfg, A, r, r + 1, layer.concentration, g, -storage);
      put_complex(cfg, A, r, r + 1, layer.mobile_potential, g, exchange_E.re, exchange_E.im);
      put_complex(cfg, A, r, r + 1, layer.matrix_potential, g, exchange_M.re, exchange_M.im);
      put_complex(cfg, A, r, r + 1, layer.particle, g, exchange_P.re, exchange_P.im);
    }
  }
}

}  // namespace eis
