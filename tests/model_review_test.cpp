#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <vector>

#include "model/collocation/assembly/assemble_system.h"
#include "model/collocation/configurations/program_configurations.h"
#include "solver/refinement/dense_system.h"
#include "tests/support/model_fixtures.h"

// A full, independent oracle of the assembled system: every unscaled
// coefficient K of every row kind, written down from the model's equations as
// a table of terms, with its own index arithmetic and its own order of the
// factors. Every entry of A must be K times its column scale (to rounding),
// every other entry 0, and b must hold the applied flux alone.

namespace eis {
namespace {

using testing::order_one_parameters;
using testing::parameters;
using testing::realistic_parameters;

constexpr double kR = 8.314;
constexpr double kF = 96487.0;
constexpr double kTwoPiFull = 6.283185307179586;
constexpr double kModelSqrtPi = 1.77245385090552;
constexpr double kTwoRF = 0.000172334096821333;

// The unscaled system K u = b, with a mark on every entry the model defines.
class oracle_system {
 public:
  explicit oracle_system(const configuration& cfg)
      : cfg_(cfg), K_(size(), 0.0), defined_(size(), 0) {}

  int N() const { return cfg_.N; }
  int G() const { return cfg_.N - 2; }
  int n() const { return cfg_.n; }
  double d1(int i, int j) const { return cfg_.nodes.d1(i, j); }
  double d2(int i, int j) const { return cfg_.nodes.d2(i, j); }

  // Adds the term K to row r at unknown (field m, node j); two terms on one
  // unknown are summed, as the model's diagonal entries are.
  void add(int r, int m, int j, double K) { add_column(r, N() * m + j, K); }
  void add_column(int r, int c, double K) {
    const std::size_t k = index(r, c);
    K_[k] += K;
    defined_[k] = 1;
  }
  double K(int r, int c) const { return K_[index(r, c)]; }
  bool defined(int r, int c) const { return defined_[index(r, c)] != 0; }

  std::vector<double> b;

 private:
  std::size_t size() const { return static_cast<std::size_t>(cfg_.n) * cfg_.n; }
  std::size_t index(int r, int c) const { return static_cast<std::size_t>(r) * cfg_.n + c; }
  const configuration& cfg_;
  std::vector<double> K_;
  std::vector<char> defined_;
};

// The parameters of one outer layer and its derived quantities, from the
// written-out formulas of each equation.
struct outer_layer_terms {
  double eps, epsf, L, sm, Rp, Dp, kr, Cf, U;
  double eps_s, s, cos_th, sin_th, tanh_th;
};

outer_layer_terms outer_layer_of(const parameters& p, bool first, double f) {
  // eps, epsf, L, sm, Rp, Dp, kr, Cf, U
  const int first_set[] = {23, 11, 13, 16, 5, 2, 26, 19, 9};
  const int last_set[] = {24, 12, 14, 17, 6, 3, 27, 20, 10};
  const int* k = first ? first_set : last_set;
  auto at = [&](int i) { return p[static_cast<std::size_t>(k[i])]; };
  outer_layer_terms t{at(0), at(1), at(2), at(3), at(4), at(5), at(6), at(7), at(8), 0, 0, 0, 0, 0};
  t.eps_s = (1.0 - t.eps) - t.epsf;
  t.s = std::sqrt(((f * t.Rp) * t.Rp) / t.Dp);
  const double th = kModelSqrtPi * t.s;
  t.cos_th = std::cos(th);
  t.sin_th = std::sin(th);
  t.tanh_th = std::tanh(th);
  return t;
}

// Interior-equation term: part 0 is the real row e, part 1 the imaginary row
// e + 1; with every_node the coefficient is weighted by D2[g][j] at all j,
// otherwise it stands at node g alone.
struct interior_term {
  int part;
  int field;
  bool every_node;
  double K;
};

void add_interior(oracle_system& o, int e, const std::vector<interior_term>& terms) {
  for (int g = 1; g <= o.G(); ++g) {
    const int r = 20 * (g - 1) + e;
    for (const interior_term& t : terms) {
      if (t.every_node) {
        for (int j = 0; j < o.N(); ++j) o.add(r + t.part, t.field, j, t.K * o.d2(g, j));
      } else {
        o.add(r + t.part, t.field, g, t.K);
      }
    }
  }
}

void add_outer_layer(oracle_system& o, const parameters& p, double f, bool first) {
  const outer_layer_terms l = outer_layer_of(p, first, f);
  const int C = first ? 6 : 0, E = first ? 8 : 2, M = first ? 10 : 4, P = first ? 18 : 16;
  const double sum = p[21] + p[22], w = 1.0 - p[18];
  const bool all = true, at_g = false;

  // Species balance (e = 0 / 6), from its written-out exchange coefficients.
  const double a = p[8] * p[1] * std::pow(l.eps, p[0]) / (l.L * l.L);
  const double storage = kTwoPiFull * f * p[8] * l.eps;
  const double wReY = 3.0 * w * l.eps_s * l.kr * sum / (l.Rp * kR * p[7]);
  const double wImY = 3.0 * kTwoPiFull * w * l.eps_s * f * l.Cf / (l.Rp * kF);
  const double wX_over_s = 3.0 * w * l.eps_s * l.kr * sum * l.U / (l.Rp * p[7]) / l.s;
  const double wReX = wX_over_s * l.cos_th * l.tanh_th, wImX = wX_over_s * l.sin_th;
  add_interior(o, first ? 6 : 0,
               {{0, C, all, a},
                {0, C + 1, at_g, storage},
                {0, E, at_g, wReY},
                {0, E + 1, at_g, -wImY},
                {0, M, at_g, -wReY},
                {0, M + 1, at_g, wImY},
                {0, P, at_g, -wReX},
                {0, P + 1, at_g, wImX},
                {1, C, at_g, -storage},
                {1, C + 1, all, a},
                {1, E, at_g, wImY},
                {1, E + 1, at_g, wReY},
                {1, M, at_g, -wImY},
                {1, M + 1, at_g, -wReY},
                {1, P, at_g, -wImX},
                {1, P + 1, at_g, -wReX}});

  // F Y and F X as the charge balances write them.
  const double FReY = 3.0 * kF / kR * (l.eps_s / l.Rp) * l.kr * sum / p[7];
  const double FImY = 3.0 * (l.eps_s / l.Rp) * kTwoPiFull * f * l.Cf;
  const double FX_over_s = 3.0 * kF * (l.eps_s / l.Rp) * l.kr * sum * l.U / p[7] / l.s;
  const double FReX = FX_over_s * l.cos_th * l.tanh_th, FImX = FX_over_s * l.sin_th;

  // Matrix charge balance (e = 2 / 8): the diagonal of the w_M block also
  // receives -F Re Y.
  const double a_M = l.sm * std::pow(l.eps_s, p[0]) / (l.L * l.L);
  add_interior(o, first ? 8 : 2,
               {{0, E, at_g, FReY},
                {0, E + 1, at_g, -FImY},
                {0, M, all, a_M},
                {0, M, at_g, -FReY},
                {0, M + 1, at_g, FImY},
                {0, P, at_g, -FReX},
                {0, P + 1, at_g, FImX},
                {1, E, at_g, FImY},
                {1, E + 1, at_g, FReY},
                {1, M, at_g, -FImY},
                {1, M + 1, all, a_M},
                {1, M + 1, at_g, -FReY},
                {1, P, at_g, -FImX},
                {1, P + 1, at_g, -FReX}});

  // Mobile-phase charge balance (e = 4 / 10): the diagonal of the w_E block
  // also receives -F Re Y.
  const double a_E = p[4] * std::pow(l.eps, p[0]) / (l.L * l.L);
  const double a_C = a_E * kTwoRF * p[7] * w;
  add_interior(o, first ? 10 : 4,
               {{0, C, all, a_C},
                {0, E, all, a_E},
                {0, E, at_g, -FReY},
                {0, E + 1, at_g, FImY},
                {0, M, at_g, FReY},
                {0, M + 1, at_g, -FImY},
                {0, P, at_g, FReX},
                {0, P + 1, at_g, -FImX},
                {1, C + 1, all, a_C},
                {1, E, at_g, -FImY},
                {1, E + 1, all, a_E},
                {1, E + 1, at_g, -FReY},
                {1, M, at_g, FImY},
                {1, M + 1, at_g, FReY},
                {1, P, at_g, FImX},
                {1, P + 1, at_g, FReX}});

  // Particle relation at every node: interior rows e = 16 / 18, and the end
  // nodes' rows 20G + 32 .. 39 with the real and imaginary rows two apart.
  const double K1_over_R = l.kr * l.Rp * sum / (p[7] * l.Dp) / kR;
  const double K2 = l.kr * l.Rp * sum / (p[7] * l.Dp) * l.U;
  const double Rs = kR * kModelSqrtPi, R_s = kR / l.s, K2_s = K2 / l.s;
  const double c = l.cos_th, sn = l.sin_th, t = l.tanh_th;
  const double ReQ = -Rs * sn * t + Rs * c - R_s * c * t - K2_s * c * t;
  const double minus_ImQ = -Rs * c - Rs * sn * t + R_s * sn + K2_s * sn;
  const double ImQ = Rs * c + Rs * sn * t - R_s * sn - K2_s * sn;
  auto particle = [&](int r_re, int r_im, int j) {
    o.add(r_re, E, j, K1_over_R);
    o.add(r_re, M, j, -K1_over_R);
    o.add(r_re, P, j, ReQ);
    o.add(r_re, P + 1, j, minus_ImQ);
    o.add(r_im, E + 1, j, K1_over_R);
    o.add(r_im, M + 1, j, -K1_over_R);
    o.add(r_im, P, j, ImQ);
    o.add(r_im, P + 1, j, ReQ);
  };
  const int e = first ? 18 : 16, q = 20 * o.G() + (first ? 36 : 32);
  for (int g = 1; g <= o.G(); ++g) particle(20 * (g - 1) + e, 20 * (g - 1) + e + 1, g);
  particle(q, q + 2, 0);
  particle(q + 1, q + 3, o.N() - 1);
}

void add_middle_layer(oracle_system& o, const parameters& p, double f) {
  const double L2 = p[15] * p[15], eps_p0 = std::pow(p[25], p[0]);
  const double diffusion = p[8] * p[1] * eps_p0 / L2;
  const double storage = kTwoPiFull * f * p[8] * p[25];
  const double conduction = p[4] * eps_p0 / L2;
  const double coupling = p[4] * eps_p0 * p[7] * (1.0 - p[18]) * kTwoRF / L2;
  const bool all = true, at_g = false;
  add_interior(o, 12,
               {{0, 12, all, diffusion},
                {0, 13, at_g, storage},
                {1, 12, at_g, -storage},
                {1, 13, all, diffusion}});
  add_interior(o, 14,
               {{0, 12, all, coupling},
                {0, 14, all, conduction},
                {1, 13, all, coupling},
                {1, 15, all, conduction}});
}

// Boundary-row term in row 20G + q: an end derivative (D1 row 0 or N - 1 over
// all nodes) or a value at node 0 or N - 1.
enum class at { d1_end0, d1_end1, node0, node_last };
struct boundary_term {
  int q;
  int field;
  at where;
  double K;
};

void add_boundary_rows(oracle_system& o, const parameters& p) {
  const double cf = p[8] * p[1] * std::pow(p[23], p[0]) / p[13];  // concentration, first
  const double cm = p[8] * p[1] * std::pow(p[25], p[0]) / p[15];  // concentration, middle
  const double cl = p[8] * p[1] * std::pow(p[24], p[0]) / p[14];  // concentration, last
  const double ef = p[4] * std::pow(p[23], p[0]) / p[13];         // potential, first
  const double em = p[4] * std::pow(p[25], p[0]) / p[15];         // potential, middle
  const double el = p[4] * std::pow(p[24], p[0]) / p[14];         // potential, last
  const double p8 = p[8];
  const boundary_term terms[] = {
      {0, 6, at::d1_end0, p8 / p[13]}, {1, 7, at::d1_end0, p8 / p[13]},
      {2, 8, at::node0, -1.0},         {3, 9, at::node0, -1.0},
      {4, 10, at::d1_end0, -1.0},      {5, 11, at::d1_end0, -(1.0 / p[13])},
      {6, 6, at::d1_end1, cf},         {6, 12, at::d1_end0, -cm},
      {7, 7, at::d1_end1, cf},         {7, 13, at::d1_end0, -cm},
      {8, 8, at::d1_end1, -ef},        {8, 14, at::d1_end0, em},
      {9, 9, at::d1_end1, -ef},        {9, 15, at::d1_end0, em},
      {10, 10, at::d1_end1, -1.0},     {11, 11, at::d1_end1, -1.0},
      {12, 6, at::node_last, p8},      {12, 12, at::node0, -p8},
      {13, 7, at::node_last, p8},      {13, 13, at::node0, -p8},
      {14, 8, at::node_last, -1.0},    {14, 14, at::node0, 1.0},
      {15, 9, at::node_last, -1.0},    {15, 15, at::node0, 1.0},
      {16, 0, at::d1_end0, -cl},       {16, 12, at::d1_end1, cm},
      {17, 1, at::d1_end0, -cl},       {17, 13, at::d1_end1, cm},
      {18, 2, at::d1_end0, el},        {18, 14, at::d1_end1, -em},
      {19, 3, at::d1_end0, el},        {19, 15, at::d1_end1, -em},
      {20, 4, at::d1_end0, -1.0},      {21, 5, at::d1_end0, -1.0},
      {22, 0, at::node0, -p8},         {22, 12, at::node_last, p8},
      {23, 1, at::node0, -p8},         {23, 13, at::node_last, p8},
      {24, 2, at::node0, 1.0},         {24, 14, at::node_last, -1.0},
      {25, 3, at::node0, 1.0},         {25, 15, at::node_last, -1.0},
      {26, 0, at::d1_end1, p8},        {27, 1, at::d1_end1, p8},
      {28, 2, at::d1_end1, -1.0},      {29, 3, at::d1_end1, -1.0},
      {30, 4, at::d1_end1, -1.0},      {31, 5, at::d1_end1, -1.0},
  };
  const int last = o.N() - 1;
  for (const boundary_term& t : terms) {
    const int r = 20 * o.G() + t.q;
    if (t.where == at::node0 || t.where == at::node_last) {
      o.add(r, t.field, t.where == at::node0 ? 0 : last, t.K);
    } else {
      const int end = t.where == at::d1_end0 ? 0 : last;
      for (int j = 0; j < o.N(); ++j) o.add(r, t.field, j, t.K * o.d1(end, j));
    }
  }
}

void add_closure(oracle_system& o, const parameters& p) {
  const int last = o.N() - 1, T1 = o.n() - 2, T2 = o.n() - 1;
  o.add(T1, 4, last, 1e4);
  o.add(T1, 10, 0, -1e4);
  o.add_column(T1, T1, 1e4);
  o.add(T2, 5, last, -1e4);
  o.add(T2, 11, 0, 1e4);
  o.add_column(T2, T2, 1e4);
  o.b.assign(static_cast<std::size_t>(o.n()), 0.0);
  o.b[static_cast<std::size_t>(20 * o.G() + 4)] =
      ((1.0 / p[16]) / std::pow((1.0 - p[23]) - p[11], p[0])) * p[13];
  o.b[static_cast<std::size_t>(20 * o.G() + 30)] =
      ((1.0 / p[17]) / std::pow((1.0 - p[24]) - p[12], p[0])) * p[14];
}

oracle_system oracle(const configuration& cfg, const parameters& p, double f) {
  oracle_system o(cfg);
  add_outer_layer(o, p, f, false);
  add_outer_layer(o, p, f, true);
  add_middle_layer(o, p, f);
  add_boundary_rows(o, p);
  add_closure(o, p);
  return o;
}

struct comparison {
  int defined_entries = 0;
  int missing = 0;                           // defined by the model, 0 in A
  int extra = 0;                             // not defined by the model, non-zero in A
  int first_missing_or_extra[2] = {-1, -1};  // row, column
  double largest_relative_difference = 0.0;
  int worst_row = -1, worst_column = -1;
};

void note_first(comparison& result, int r, int c) {
  if (result.first_missing_or_extra[0] >= 0) return;
  result.first_missing_or_extra[0] = r;
  result.first_missing_or_extra[1] = c;
}

comparison compare(const configuration& cfg, const parameters& p, double f) {
  const oracle_system o = oracle(cfg, p, f);
  const dense_system s = testing::assembled(cfg, p, f);
  comparison result;
  for (int r = 0; r < cfg.n; ++r) {
    for (int c = 0; c < cfg.n; ++c) {
      const double stored = s.A[static_cast<std::size_t>(r)][c];
      if (!o.defined(r, c)) {
        if (stored != 0.0) {
          ++result.extra;
          note_first(result, r, c);
        }
        continue;
      }
      ++result.defined_entries;
      if (stored == 0.0) {
        ++result.missing;
        note_first(result, r, c);
        continue;
      }
      const double expected = o.K(r, c) * cfg.sigma[static_cast<std::size_t>(c)];
      const double difference = std::fabs(stored - expected) / std::fabs(expected);
      if (!(difference <= result.largest_relative_difference)) {
        result.largest_relative_difference = difference;
        result.worst_row = r;
        result.worst_column = c;
      }
    }
  }
  for (int i = 0; i < cfg.n; ++i) {
    EXPECT_EQ(s.b[static_cast<std::size_t>(i)], o.b[static_cast<std::size_t>(i)])
        << "b[" << i << "]";
  }
  return result;
}

// Every parameter of order one and no two alike, so that reading one
// parameter in place of another changes some entry.
parameters distinct_parameters() {
  return {1.3,  0.31, 0.43, 0.57, 0.71, 0.23, 0.27, 297.0, 0.83, 0.37, 0.47, 0.11, 0.17, 0.53,
          0.61, 0.41, 0.93, 0.87, 0.29, 0.19, 0.26, 0.33,  0.39, 0.34, 0.32, 0.49, 0.63, 0.73};
}

TEST(ModelReview, EveryEntryMatchesTheIndependentOracle) {
  const configuration n27 = n27_configuration();
  const configuration n25 = n25_configuration();
  struct run {
    const configuration* cfg;
    parameters p;
    double f;
  };
  const run runs[] = {
      {&n27, distinct_parameters(), 0.37}, {&n27, distinct_parameters(), 850.0},
      {&n25, distinct_parameters(), 0.37}, {&n25, distinct_parameters(), 850.0},
      {&n27, order_one_parameters(), 2.0}, {&n27, realistic_parameters(), 1e-2},
      {&n25, realistic_parameters(), 1e3},
  };
  for (const run& x : runs) {
    const comparison c = compare(*x.cfg, x.p, x.f);
    const int N = x.cfg->N;
    EXPECT_EQ(c.defined_entries, (N - 2) * (22 * N + 86) + 30 * N + 56);
    EXPECT_EQ(c.missing + c.extra, 0)
        << "N = " << N << ", f = " << x.f << ": " << c.missing << " missing, " << c.extra
        << " extra, the first at row " << c.first_missing_or_extra[0] << ", column "
        << c.first_missing_or_extra[1];
    // A few units in the last place: the oracle orders its factors differently.
    EXPECT_LE(c.largest_relative_difference, 1e-14)
        << "N = " << N << ", f = " << x.f << ", worst at row " << c.worst_row << ", column "
        << c.worst_column;
  }
}

}  // namespace
}  // namespace eis
