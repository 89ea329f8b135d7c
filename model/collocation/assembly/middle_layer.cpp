#include "model/collocation/assembly/collocation_terms.h"
#include "model/collocation/assembly/row_builders.h"
#include "model/collocation/model_constants.h"
#include "model/collocation/parameters.h"

namespace eis {

namespace {
constexpr int kConcentration = field::middle_concentration;
constexpr int kMobilePotential = field::middle_mobile_potential;
constexpr int kSpeciesEquation = 12;
constexpr int kChargeEquation = 14;
}  // namespace

// The middle layer has no matrix and no exchange term. At interior node g:
//   species balance:  (p8 p1 eps^p0 / L^2) D2 w_C (g) - i 2 pi f p8 eps w_C(g) = 0;
//   charge balance:   (p4 eps^p0 / L^2) [D2 w_E (g) + (2R/F) p7 (1 - p18) D2 w_C (g)] = 0;
// eps = p25, L = p15.
void add_middle_layer(const configuration& cfg, const model_coefficients& mc, double** A) {
  const double* pars = mc.pars;
  const double L = pars[p::L_middle];
  const double L_squared = L * L;
  const double diffusion = pars[p::p8] * pars[p::p1] * mc.middle_eps_p0 / L_squared;
  const double storage = mc.two_pi_f * pars[p::p8] * pars[p::eps_middle];
  const double conduction = pars[p::p4] * mc.middle_eps_p0 / L_squared;
  const double cross = conduction * (kTwoROverF * pars[p::p7] * (1.0 - pars[p::p18]));
  for (int g = 1; g <= interior_node_count(cfg); ++g) {
    const int species = interior_row(g, kSpeciesEquation);
    put_second_derivative(cfg, A, species, species + 1, kConcentration, g, diffusion);
    put_complex_imag(cfg, A, species, species + 1, kConcentration, g, -storage);

    const int charge = interior_row(g, kChargeEquation);
    put_second_derivative(cfg, A, charge, charge + 1, kConcentration, g, cross);
    put_second_derivative(cfg, A, charge, charge + 1, kMobilePotential, g, conduction);
  }
}

}  // namespace eis
