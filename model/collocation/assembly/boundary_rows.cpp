#include "model/collocation/assembly/row_builders.h"
#include "model/collocation/layout.h"
#include "model/collocation/parameters.h"

namespace eis {

namespace {

// weight times the end derivative D1[end] . u_m into row r.
void put_end_derivative(const configuration& cfg, double** A, int r, int m, int end,
                        double weight) {
  for (int j = 0; j < cfg.N; ++j) put_real(cfg, A, r, m, j, weight * cfg.nodes.d1(end, j));
}

// A real condition that holds for the real parts (boundary row q) and the
// imaginary parts (row q + 1): put(row, part) with part 0 or 1 to add to the
// real-part field numbers.
template <typename Put>
void for_both_parts(const configuration& cfg, int q, Put put) {
  for (int part = 0; part < 2; ++part) put(boundary_row(cfg, q + part), part);
}

// One layer's side of an interface: its concentration and mobile-phase
// potential fields, the weights that its interior equations put on their
// second derivatives times its L, and the node where it touches the interface.
struct interface_side {
  int concentration;
  int mobile_potential;
  double concentration_flux_weight;  // p8 p1 eps^p0 / L
  double potential_flux_weight;      // p4 eps^p0 / L
  int node;                          // N-1 on the left side, 0 on the right side
};

// Joins the left layer's end 1 to the right layer's end 0 in flux and value:
//   q, q+1:     flux_C(left) - flux_C(right) = 0
//   q+2, q+3:   -(flux_E(left) - flux_E(right)) = 0
//   q+6, q+7:   p8 (w_C(left) - w_C(right)) = 0
//   q+8, q+9:   -(w_E(left) - w_E(right)) = 0
void put_interface(const configuration& cfg, double** A, int q, double p8,
                   const interface_side& left, const interface_side& right) {
  for_both_parts(cfg, q, [&](int r, int part) {
    put_end_derivative(cfg, A, r, left.concentration + part, left.node,
                       left.concentration_flux_weight);
    put_end_derivative(cfg, A, r, right.concentration + part, right.node,
                       -right.concentration_flux_weight);
  });
  for_both_parts(cfg, q + 2, [&](int r, int part) {
    put_end_derivative(cfg, A, r, left.mobile_potential + part, left.node,
                       -left.potential_flux_weight);
    put_end_derivative(cfg, A, r, right.mobile_potential + part, right.node,
                       right.potential_flux_weight);
  });
  for_both_parts(cfg, q + 6, [&](int r, int part) {
    put_real(cfg, A, r, left.concentration + part, left.node, p8);
    put_real(cfg, A, r, right.concentration + part, right.node, -p8);
  });
  for_both_parts(cfg, q + 8, [&](int r, int part) {
    put_real(cfg, A, r, left.mobile_potential + part, left.node, -1.0);
    put_real(cfg, A, r, right.mobile_potential + part, right.node, 1.0);
  });
}

}  // namespace

// Conditions at the layer ends: no concentration flux at the outer ends, no
// mobile-phase potential flux at the last layer's outer end (the first layer
// holds its mobile-phase potential at 0 there instead), the applied flux of the
// matrix potential at both outer ends, no matrix-potential flux at the ends
// that face the middle layer, and continuity of value and flux across both
// interfaces. No coefficient depends on the frequency.
void add_boundary_rows(const configuration& cfg, const model_coefficients& mc, double** A) {
  const double* pars = mc.pars;
  const double p1 = pars[p::p1];
  const double p4 = pars[p::p4];
  const double p8 = pars[p::p8];
  const double L_first = pars[p::L_first];
  const int end0 = 0;
  const int end1 = last_node(cfg);

  auto side = [&](int concentration, int mobile_potential, double eps_p0, double L, int node) {
    return interface_side{concentration, mobile_potential, p8 * p1 * eps_p0 / L, p4 * eps_p0 / L,
                          node};
  };
  const double L_middle = pars[p::L_middle];
  const interface_side first_end1 = side(field::first_concentration, field::first_mobile_potential,
                                         mc.first.eps_p0, L_first, end1);
  const interface_side middle_end0 =
      side(field::middle_concentration, field::middle_mobile_potential, mc.middle_eps_p0, L_middle,
           end0);
  const interface_side middle_end1 =
      side(field::middle_concentration, field::middle_mobile_potential, mc.middle_eps_p0, L_middle,
           end1);
  const interface_side last_end0 = side(field::last_concentration, field::last_mobile_potential,
                                        mc.last.eps_p0, pars[p::L_last], end0);

  // First layer, outer end (node 0); row q = 4 carries the applied flux.
  for_both_parts(cfg, 0, [&](int r, int part) {
    put_end_derivative(cfg, A, r, field::first_concentration + part, end0, p8 / L_first);
  });
  for_both_parts(cfg, 2, [&](int r, int part) {
    put_real(cfg, A, r, field::first_mobile_potential + part, end0, -1.0);
  });
  put_end_derivative(cfg, A, boundary_row(cfg, 4), field::first_matrix_potential, end0, -1.0);
  put_end_derivative(cfg, A, boundary_row(cfg, 5), field::first_matrix_potential + 1, end0,
                     -(1.0 / L_first));

  // First layer end 1 with middle layer end 0.
  put_interface(cfg, A, 6, p8, first_end1, middle_end0);
  for_both_parts(cfg, 10, [&](int r, int part) {
    put_end_derivative(cfg, A, r, field::first_matrix_potential + part, end1, -1.0);
  });

  // Middle layer end 1 with last layer end 0.
  put_interface(cfg, A, 16, p8, middle_end1, last_end0);
  for_both_parts(cfg, 20, [&](int r, int part) {
    put_end_derivative(cfg, A, r, field::last_matrix_potential + part, end0, -1.0);
  });

  // Last layer, outer end (node N-1); row q = 30 carries the applied flux.
  for_both_parts(cfg, 26, [&](int r, int part) {
    put_end_derivative(cfg, A, r, field::last_concentration + part, end1, p8);
  });
  for_both_parts(cfg, 28, [&](int r, int part) {
    put_end_derivative(cfg, A, r, field::last_mobile_potential + part, end1, -1.0);
  });
  for_both_parts(cfg, 30, [&](int r, int part) {
    put_end_derivative(cfg, A, r, field::last_matrix_potential + part, end1, -1.0);
  });
}

}  // namespace eis
