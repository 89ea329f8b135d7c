/*
 * Checks where the collocation layout puts each unknown and equation, for both the 27- and 25-node
 * configurations. It also checks how a complex coefficient is written into a dense system: as a
 * real-form 2x2 block with each entry times its column's scale.
 */
#include "model/collocation/layout.h"

#include <gtest/gtest.h>

#include "model/collocation/configurations/program_configurations.h"
#include "solver/refinement/dense_system.h"

namespace eis {
namespace {

TEST(Layout, RowsAndColumnsOfBothConfigurations) {
  const configuration n27 = n27_configuration();
  const configuration n25 = n25_configuration();
  // Column of field m at node j is N*m + j: 27*16 = 432, 25*16 = 400, 27*6 + 26 = 188.
  EXPECT_EQ(column(n27, 16, 0), 432);
  EXPECT_EQ(column(n25, 16, 0), 400);
  EXPECT_EQ(column(n27, 6, 26), 188);
  EXPECT_EQ(column(n27, 12, 0), 324);
  // Boundary rows start after the interior ones at 20*(N-2): 500 for N = 27, 460 for N = 25.
  EXPECT_EQ(boundary_row(n27, 0), 500);
  EXPECT_EQ(boundary_row(n25, 0), 460);
  EXPECT_EQ(boundary_row(n27, 30), 530);
  EXPECT_EQ(boundary_row(n25, 30), 490);
  // interior_row(g, e) is 20*(g-1) + e: 20*24 + 15 = 495.
  EXPECT_EQ(interior_row(25, 15), 495);
  EXPECT_EQ(interior_row(23, 15), 455);
  // Closure rows and terminal columns are the last two, n - 2 and n - 1.
  EXPECT_EQ(closure_row_real(n27), 540);
  EXPECT_EQ(closure_row_imag(n25), 501);
  EXPECT_EQ(terminal_column_real(n25), 500);
  EXPECT_EQ(terminal_column_imag(n27), 541);
}

// gamma on w(j) = u_m(j) + i u_{m+1}(j) becomes the real-form block, each entry
// times the scale of its own column; a part that is zero by construction adds
// no entry.
TEST(Layout, ComplexCoefficientsEnterInRealForm) {
  const configuration cfg = n27_configuration();
  dense_system s = make_dense_system(cfg.n);
  const int m = 2, j = 5, r_re = 40, r_im = 41;
  const int c_re = column(cfg, m, j), c_im = column(cfg, m + 1, j);
  put_complex(cfg, s.A.data(), r_re, r_im, m, j, 3.0, -7.0);
  EXPECT_EQ(s.A[r_re][c_re], 3.0 * column_scale(cfg, c_re));
  // The real row holds -Im(gamma), so -(-7) gives +7 on the imaginary column.
  EXPECT_EQ(s.A[r_re][c_im], 7.0 * column_scale(cfg, c_im));
  EXPECT_EQ(s.A[r_im][c_re], -7.0 * column_scale(cfg, c_re));
  EXPECT_EQ(s.A[r_im][c_im], 3.0 * column_scale(cfg, c_im));

  dense_system t = make_dense_system(cfg.n);
  put_complex_real(cfg, t.A.data(), r_re, r_im, m, j, 3.0);
  put_complex_imag(cfg, t.A.data(), r_re + 2, r_im + 2, m, j, -7.0);
  EXPECT_EQ(t.A[r_re][c_re], 3.0 * column_scale(cfg, c_re));
  EXPECT_EQ(t.A[r_im][c_im], 3.0 * column_scale(cfg, c_im));
  EXPECT_EQ(t.A[r_re + 2][c_im], 7.0 * column_scale(cfg, c_im));
  EXPECT_EQ(t.A[r_im + 2][c_re], -7.0 * column_scale(cfg, c_re));
  // Only four non-zeros: each split call adds just its own two entries.
  int entries = 0;
  for (int r = 0; r < cfg.n; ++r) {
    for (int c = 0; c < cfg.n; ++c) entries += t.A[r][c] != 0.0;
  }
  EXPECT_EQ(entries, 4);
}

}  // namespace
}  // namespace eis
