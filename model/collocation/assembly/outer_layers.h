#pragma once

#include "model/collocation/layer_coefficients.h"
#include "model/collocation/layout.h"

namespace eis {

// Where the two outer layers sit in the system: the real-part field of each of
// their complex fields, the equation number of each interior equation's real
// row, and the boundary rows of the particle relation at their end nodes.
struct outer_layer_layout {
  outer_layer layer;
  int concentration;     // w_C
  int mobile_potential;  // w_E
  int matrix_potential;  // w_M
  int particle;          // w_P
  int species_equation;
  int matrix_charge_equation;
  int mobile_charge_equation;
  int particle_equation;
  int particle_row_end0[2];  // boundary rows q of the real and imaginary part at node 0
  int particle_row_end1[2];  // the same at node N-1
};

inline constexpr outer_layer_layout kOuterLayers[] = {
    {outer_layer::last,
     field::last_concentration,
     field::last_mobile_potential,
     field::last_matrix_potential,
     field::last_particle,
     0,
     2,
     4,
     16,
     {32, 34},
     {33, 35}},
    {outer_layer::first,
     field::first_concentration,
     field::first_mobile_potential,
     field::first_matrix_potential,
     field::first_particle,
     6,
     8,
     10,
     18,
     {36, 38},
     {37, 39}},
};

inline const layer_record& record_of(const model_coefficients& mc, const outer_layer_layout& o) {
  return o.layer == outer_layer::first ? mc.first : mc.last;
}

}  // namespace eis
