#pragma once

#include "model/collocation/configuration.h"
#include "model/collocation/layer_coefficients.h"

namespace eis {

// Each builder writes its own rows of the zero-filled system of one frequency,
// every entry once, as the unscaled coefficient times the column's scale.

// Rows e = 0, 1 (last layer) and 6, 7 (first layer) of every interior node.
void add_species_balance(const configuration& cfg, const model_coefficients& mc, double** A);
// Rows e = 2, 3 (last layer) and 8, 9 (first layer) of every interior node.
void add_matrix_charge_balance(const configuration& cfg, const model_coefficients& mc, double** A);
// Rows e = 4, 5 (last layer) and 10, 11 (first layer) of every interior node.
void add_mobile_charge_balance(const configuration& cfg, const model_coefficients& mc, double** A);
// Rows e = 12 to 15 of every interior node.
void add_middle_layer(const configuration& cfg, const model_coefficients& mc, double** A);
// Rows e = 16 to 19 of every interior node and the end-node rows 20G+32 .. 20G+39.
void add_particle_relation(const configuration& cfg, const model_coefficients& mc, double** A);
// Boundary and interface rows 20G+0 .. 20G+31 (no frequency in them).
void add_boundary_rows(const configuration& cfg, const model_coefficients& mc, double** A);
// Closure rows n-2, n-1 and the applied flux b[20G+4], b[20G+30].
void add_closure_rows(const configuration& cfg, const model_coefficients& mc, double** A,
                      double* b);

}  // namespace eis
