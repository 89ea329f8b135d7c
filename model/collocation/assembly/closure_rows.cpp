#include "model/collocation/assembly/row_builders.h"
#include "model/collocation/layout.h"
#include "model/collocation/parameters.h"

namespace eis {

// The terminal voltage: u_T1 = Re V and u_T2 = -Im V, V being the matrix
// potential at the first layer's outer end minus that at the last layer's outer
// end. The closure rows hold the configuration's stored constants (the weights
// 1e4 times the column scales). The applied flux, a unit flux of the real part
// of the matrix potential into the first layer and out of the last, is the only
// right-hand side: weighted by L / (sm eps_s^p0) of its layer.
void add_closure_rows(const configuration& cfg, const model_coefficients& mc, double** A,
                      double* b) {
  const int end1 = last_node(cfg);
  double* real_row = A[closure_row_real(cfg)];
  real_row[column(cfg, field::last_matrix_potential, end1)] = cfg.closure[0][0];
  real_row[column(cfg, field::first_matrix_potential, 0)] = cfg.closure[0][1];
  real_row[terminal_column_real(cfg)] = cfg.closure[0][2];
  double* imag_row = A[closure_row_imag(cfg)];
  imag_row[column(cfg, field::last_matrix_potential + 1, end1)] = cfg.closure[1][0];
  imag_row[column(cfg, field::first_matrix_potential + 1, 0)] = cfg.closure[1][1];
  imag_row[terminal_column_imag(cfg)] = cfg.closure[1][2];

  const double* pars = mc.pars;
  b[boundary_row(cfg, 4)] = ((1.0 / pars[p::sm_first]) / mc.first.eps_s_p0) * pars[p::L_first];
  b[boundary_row(cfg, 30)] = ((1.0 / pars[p::sm_last]) / mc.last.eps_s_p0) * pars[p::L_last];
}

}  // namespace eis
