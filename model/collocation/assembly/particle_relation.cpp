#include "model/collocation/assembly/collocation_terms.h"
#include "model/collocation/assembly/outer_layers.h"
#include "model/collocation/assembly/row_builders.h"
#include "model/collocation/model_constants.h"

namespace eis {

namespace {

// Q w_P(j) + (K1 / R) (w_E(j) - w_M(j)) = 0 at node j of one outer layer.
void put_particle_relation(const configuration& cfg, double** A, const outer_layer_layout& layer,
                           const layer_record& c, int r_re, int r_im, int j) {
  const double potential_weight = c.K1 / kGasConstant;
  put_complex_real(cfg, A, r_re, r_im, layer.mobile_potential, j, potential_weight);
  put_complex_real(cfg, A, r_re, r_im, layer.matrix_potential, j, -potential_weight);
  put_complex(cfg, A, r_re, r_im, layer.particle, j, c.Q.re, c.Q.im);
}

}  // namespace

// The particle response has no derivative anywhere: its relation holds at every
// node of each outer layer, in the interior rows of the node blocks and, at the
// two end nodes, in the boundary rows that follow the interface rows.
void add_particle_relation(const configuration& cfg, const model_coefficients& mc, double** A) {
  for (const outer_layer_layout& layer : kOuterLayers) {
    const layer_record& c = record_of(mc, layer);
    for (int g = 1; g <= interior_node_count(cfg); ++g) {
      const int r = interior_row(g, layer.particle_equation);
      put_particle_relation(cfg, A, layer, c, r, r + 1, g);
    }
    put_particle_relation(cfg, A, layer, c, boundary_row(cfg, layer.particle_row_end0[0]),
                          boundary_row(cfg, layer.particle_row_end0[1]), 0);
    put_particle_relation(cfg, A, layer, c, boundary_row(cfg, layer.particle_row_end1[0]),
                          boundary_row(cfg, layer.particle_row_end1[1]), last_node(cfg));
  }
}

}  // namespace eis
