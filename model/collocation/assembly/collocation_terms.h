#pragma once

#include "model/collocation/configuration.h"
#include "model/collocation/layer_coefficients.h"
#include "model/collocation/layout.h"

namespace eis {

// The real coefficient a times row g of D2 on the complex field w_m over all N
// nodes, into the row pair (r_re, r_im) of an interior equation at node g.
inline void put_second_derivative(const configuration& cfg, double** A, int r_re, int r_im, int m,
                                  int g, double a) {
  for (int j = 0; j < cfg.N; ++j) {
    put_complex_real(cfg, A, r_re, r_im, m, j, a * cfg.nodes.d2(g, j));
  }
}

// The same with a point coefficient on w_m(g) as well: the diagonal entry holds
// the sum of the two terms, computed whole and stored once.
inline void put_second_derivative_with_point(const configuration& cfg, double** A, int r_re,
                                             int r_im, int m, int g, double a, complex_pair point) {
  for (int j = 0; j < cfg.N; ++j) {
    if (j != g) put_complex_real(cfg, A, r_re, r_im, m, j, a * cfg.nodes.d2(g, j));
  }
  put_complex(cfg, A, r_re, r_im, m, g, a * cfg.nodes.d2(g, g) + point.re, point.im);
}

// c times a complex coefficient.
inline complex_pair times(double c, complex_pair z) { return {c * z.re, c * z.im}; }

}  // namespace eis
