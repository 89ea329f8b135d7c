#include "model/collocation/assembly/assemble_system.h"

#include "model/collocation/assembly/row_builders.h"
#include "model/collocation/layer_coefficients.h"

namespace eis {

void assemble_system(const configuration& cfg, const double* pars, double f, double** A,
                     double* b) {
  // The layer records are formed once here and shared by every builder.
  const model_coefficients mc = frequency_coefficients(pars, f);
  add_species_balance(cfg, mc, A);
  add_matrix_charge_balance(cfg, mc, A);
  add_mobile_charge_balance(cfg, mc, A);
  add_middle_layer(cfg, mc, A);
  add_particle_relation(cfg, mc, A);
  add_boundary_rows(cfg, mc, A);
  add_closure_rows(cfg, mc, A, b);
}

}  // namespace eis
