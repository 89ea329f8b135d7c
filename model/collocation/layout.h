#pragma once

#include "model/collocation/configuration.h"

namespace eis {

// Numbering of the real unknowns and rows of the system.
//
// Unknowns: 20 real fields of N node values each, then u_T1, u_T2. Fields come
// in pairs (real part even, imaginary part odd):
//   last layer:   concentration 0/1, mobile-phase potential 2/3,
//                 matrix potential 4/5, particle response 16/17;
//   first layer:  concentration 6/7, mobile-phase potential 8/9,
//                 matrix potential 10/11, particle response 18/19;
//   middle layer: concentration 12/13, mobile-phase potential 14/15.
// Rows: a block of 20 equations per interior node g = 1 .. N-2, then 40
// boundary rows, then the two closure rows.

// The real-part field of each complex field; its imaginary part is the next one.
namespace field {
enum : int {
  last_concentration = 0,
  last_mobile_potential = 2,
  last_matrix_potential = 4,
  first_concentration = 6,
  first_mobile_potential = 8,
  first_matrix_potential = 10,
  middle_concentration = 12,
  middle_mobile_potential = 14,
  last_particle = 16,
  first_particle = 18,
};
}  // namespace field

inline constexpr int kEquationsPerNode = 20;

// Column of field m at node j.
inline int column(const configuration& cfg, int m, int j) { return cfg.N * m + j; }

// Row of equation e (0 .. 19) of interior node g (1 .. N-2).
inline int interior_row(int g, int e) { return kEquationsPerNode * (g - 1) + e; }

// Boundary row q (0 .. 39), after the interior rows.
inline int boundary_row(const configuration& cfg, int q) {
  return kEquationsPerNode * (cfg.N - 2) + q;
}

// The closure rows, and the columns of the terminal voltage u_T1 and u_T2.
inline int closure_row_real(const configuration& cfg) { return cfg.n - 2; }
inline int closure_row_imag(const configuration& cfg) { return cfg.n - 1; }
inline int terminal_column_real(const configuration& cfg) { return cfg.n - 2; }
inline int terminal_column_imag(const configuration& cfg) { return cfg.n - 1; }

inline int interior_node_count(const configuration& cfg) { return cfg.N - 2; }
inline int last_node(const configuration& cfg) { return cfg.N - 1; }

// Scale of column c; A = K diag(sigma).
inline double column_scale(const configuration& cfg, int c) {
  return cfg.sigma[static_cast<std::size_t>(c)];
}

// Stores the unscaled coefficient K of unknown (m, j) into row r, times the
// column's scale. Every entry is written once.
inline void put_real(const configuration& cfg, double** A, int r, int m, int j, double K) {
  const int c = column(cfg, m, j);
  A[r][c] = K * column_scale(cfg, c);
}

// A complex coefficient of a complex equation on the complex node value
// w(j) = u_m(j) + i u_{m+1}(j) (m even). r_re is the equation's real row, r_im
// its imaginary row. The real form is the block
//   real row:      Re gamma on field m,  -Im gamma on field m+1
//   imaginary row: Im gamma on field m,   Re gamma on field m+1
// each entry times the scale of its column.
inline void put_complex(const configuration& cfg, double** A, int r_re, int r_im, int m, int j,
                        double gamma_re, double gamma_im) {
  put_real(cfg, A, r_re, m, j, gamma_re);
  put_real(cfg, A, r_re, m + 1, j, -gamma_im);
  put_real(cfg, A, r_im, m, j, gamma_im);
  put_real(cfg, A, r_im, m + 1, j, gamma_re);
}

// A coefficient that is real by construction (a derivative weight): its zero
// imaginary part adds no entry.
inline void put_complex_real(const configuration& cfg, double** A, int r_re, int r_im, int m, int j,
                             double gamma_re) {
  put_real(cfg, A, r_re, m, j, gamma_re);
  put_real(cfg, A, r_im, m + 1, j, gamma_re);
}

// A coefficient that is imaginary by construction (a storage term): its zero
// real part adds no entry.
inline void put_complex_imag(const configuration& cfg, double** A, int r_re, int r_im, int m, int j,
                             double gamma_im) {
  put_real(cfg, A, r_re, m + 1, j, -gamma_im);
  put_real(cfg, A, r_im, m, j, gamma_im);
}

}  // namespace eis
