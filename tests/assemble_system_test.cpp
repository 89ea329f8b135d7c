/*
 * Checks the dense system that assembled builds for the two fixture configurations, N = 27 and N =
 * 25: how many entries each row holds and in which columns, which right-hand-side elements are
 * non-zero, and selected entry values against the formulas re-evaluated in formulas(). Further
 * tests tie structure to parameters: the imaginary row of a pair mirrors its real row, each outer
 * layer's rows read only that layer's parameters, the boundary rows ignore the frequency, and
 * chosen edge values remove entries or bring NaN. The last test checks that the pattern from
 * assembled_pattern, found once, holds every non-zero that copy_values meets at several
 * frequencies and parameter sets.
 */
#include "model/collocation/assembly/assemble_system.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

#include "model/collocation/assembly/system_pattern.h"
#include "model/collocation/configuration.h"
#include "model/collocation/layout.h"
#include "solver/refinement/compact_system.h"
#include "solver/refinement/dense_system.h"
#include "tests/support/model_fixtures.h"

namespace eis {
namespace {

using testing::assembled;
using testing::n25;
using testing::n27;
using testing::nonzero_columns;
using testing::order_one_parameters;
using testing::parameters;
using testing::unscaled;

// Entries of each row kind when no coefficient vanishes.
int expected_entry_count(int N, int r) {
  // Rows below 20 G come in blocks of 20, and r % 20 picks the row's kind; paired kinds share a
  // count.
  const int G = N - 2;
  if (r < 20 * G) {
    switch (r % 20) {
      case 0:
      case 1:
      case 6:
      case 7:
        // For N = 27, kind 0 has 34 entries: columns 0 to 26 plus seven single columns, as the
        // first example in ColumnsOfExampleRows lists.
        return N + 7;
      case 2:
      case 3:
      case 8:
      case 9:
        return N + 5;
      case 4:
      case 5:
      case 10:
      case 11:
        // For N = 27, row 4 has columns 0 to 26, 54 to 80 and five single columns: 2 * 27 + 5 =
        // 59.
        return 2 * N + 5;
      case 12:
      case 13:
        return N + 1;
      case 14:
      case 15:
        return 2 * N;
      default:
        // Kinds 16 to 19 each have four entries, as example rows 16 to 19 and 532 to 539 show.
        return 4;
    }
  }
  // q counts rows after the interior ones; for N = 27, 20 G = 500, so row 540 is q = 40, a closure
  // row with three entries.
  const int q = r - 20 * G;
  if (q >= 40) return 3;  // closure rows
  if (q >= 32) return 4;
  // Row 506 for N = 27 is q = 6: columns 162 to 188 and 324 to 350, 2 N in all.
  if ((q >= 6 && q <= 9) || (q >= 16 && q <= 19)) return 2 * N;
  if (q == 2 || q == 3) return 1;
  // Row 512 (q = 12) holds {188, 324} and row 522 (q = 22) holds {0, 350}.
  if ((q >= 12 && q <= 15) || (q >= 22 && q <= 25)) return 2;
  return N;
}

// The totals are the sums of expected_entry_count: for N = 27, 25 blocks of 680 give 17000 and the
// 42 boundary rows 866, so 17866; for N = 25, 23 * 636 + 806 = 15434.
TEST(AssembleSystem, EntriesPerRowAndInAll) {
  for (const configuration* cfg : {&n27(), &n25()}) {
    // Order-one parameters at f = 1 are meant to leave no coefficient at zero, so every count is
    // the full one.
    const dense_system s = assembled(*cfg, order_one_parameters(), 1.0);
    int total = 0;
    for (int r = 0; r < cfg->n; ++r) {
      const int count = static_cast<int>(nonzero_columns(s, r).size());
      EXPECT_EQ(count, expected_entry_count(cfg->N, r)) << "N = " << cfg->N << ", row " << r;
      total += count;
    }
    EXPECT_EQ(total, cfg->N == 27 ? 17866 : 15434);
  }
}

// Expands inclusive (first, last) ranges into one list in the order given; the expected lists are
// written ascending, and {0, 26} gives 27 columns.
std::vector<int> columns(std::initializer_list<std::pair<int, int>> ranges) {
  std::vector<int> result;
  for (auto [first, last] : ranges) {
    for (int c = first; c <= last; ++c) result.push_back(c);
  }
  return result;
}
// A single column as a range of length one.
std::pair<int, int> one(int c) { return {c, c}; }

TEST(AssembleSystem, ColumnsOfExampleRows) {
  // One row of the configuration with that N and the exact list of its non-zero columns.
  struct example {
    int N, row;
    std::vector<int> expected;
  };
  const example examples[] = {
      // Species balance, node 1.
      {27, 0,
       columns({{0, 26}, one(28), one(55), one(82), one(109), one(136), one(433), one(460)})},
      {25, 0,
       columns({{0, 24}, one(26), one(51), one(76), one(101), one(126), one(401), one(426)})},
      // Matrix charge balance, node 1.
      {27, 2, columns({one(55), one(82), {108, 134}, one(136), one(433), one(460)})},
      {27, 3, columns({one(55), one(82), one(109), {135, 161}, one(433), one(460)})},
      {27, 8, columns({one(217), one(244), {270, 296}, one(298), one(487), one(514)})},
      {27, 9, columns({one(217), one(244), one(271), {297, 323}, one(487), one(514)})},
      // Mobile-phase charge balance.
      {27, 4, columns({{0, 26}, {54, 80}, one(82), one(109), one(136), one(433), one(460)})},
      {27, 5, columns({{27, 53}, one(55), {81, 107}, one(109), one(136), one(433), one(460)})},
      {27, 10, columns({{162, 188}, {216, 242}, one(244), one(271), one(298), one(487), one(514)})},
      {27, 11, columns({{189, 215}, one(217), {243, 269}, one(271), one(298), one(487), one(514)})},
      {25, 444, columns({{0, 24}, {50, 74}, one(98), one(123), one(148), one(423), one(448)})},
      {25, 451,
       columns({{175, 199}, one(223), {225, 249}, one(273), one(298), one(473), one(498)})},
      // Particle relation at node 1 and at the end nodes.
      {27, 16, {55, 109, 433, 460}},
      {27, 17, {82, 136, 433, 460}},
      {27, 18, {217, 271, 487, 514}},
      {27, 19, {244, 298, 487, 514}},
      {25, 16, {51, 101, 401, 426}},
      {25, 17, {76, 126, 401, 426}},
      {25, 18, {201, 251, 451, 476}},
      {25, 19, {226, 276, 451, 476}},
      {27, 532, {54, 108, 432, 459}},
      {27, 533, {80, 134, 458, 485}},
      {27, 534, {81, 135, 432, 459}},
      {27, 535, {107, 161, 458, 485}},
      {27, 536, {216, 270, 486, 513}},
      {27, 537, {242, 296, 512, 539}},
      {27, 538, {243, 297, 486, 513}},
      {27, 539, {269, 323, 512, 539}},
      {25, 492, {50, 100, 400, 425}},
      {25, 493, {74, 124, 424, 449}},
      {25, 494, {75, 125, 400, 425}},
      {25, 495, {99, 149, 424, 449}},
      {25, 496, {200, 250, 450, 475}},
      {25, 497, {224, 274, 474, 499}},
      {25, 498, {225, 275, 450, 475}},
      {25, 499, {249, 299, 474, 499}},
      // Boundary, interface and closure rows.
      {27, 502, {216}},
      {27, 506, columns({{162, 188}, {324, 350}})},
      {27, 512, {188, 324}},
      {27, 522, {0, 350}},
      {25, 475, {249, 375}},
      {25, 485, {75, 399}},
      {27, 540, {134, 270, 540}},
      {27, 541, {161, 297, 541}},
      {25, 500, {124, 250, 500}},
      {25, 501, {149, 275, 501}},
  };
  // Both systems are assembled once and shared by all examples.
  const dense_system s27 = assembled(n27(), order_one_parameters(), 1.0);
  const dense_system s25 = assembled(n25(), order_one_parameters(), 1.0);
  for (const example& e : examples) {
    // Whole vectors are compared, so a missing, extra or reordered column fails.
    EXPECT_EQ(nonzero_columns(e.N == 27 ? s27 : s25, e.row), e.expected)
        << "N = " << e.N << ", row " << e.row;
  }
}

TEST(AssembleSystem, RightHandSideAndTerminalVoltageColumns) {
  for (const configuration* cfg : {&n27(), &n25()}) {
    const dense_system s = assembled(*cfg, order_one_parameters(), 1.0);
    std::vector<int> nonzero_b;
    // Collects the indices of the non-zero right-hand-side elements, in ascending order.
    for (int i = 0; i < cfg->n; ++i) {
      if (s.b[static_cast<std::size_t>(i)] != 0.0) nonzero_b.push_back(i);
    }
    // Only boundary rows 4 and 30 carry a right-hand side.
    EXPECT_EQ(nonzero_b, (std::vector<int>{boundary_row(*cfg, 4), boundary_row(*cfg, 30)}));
    // The last two columns are zero in every row but the two closure rows.
    for (int r = 0; r < cfg->n - 2; ++r) {
      EXPECT_EQ(s.A[static_cast<std::size_t>(r)][cfg->n - 2], 0.0);
      EXPECT_EQ(s.A[static_cast<std::size_t>(r)][cfg->n - 1], 0.0);
    }
  }
}

// The model's formulas, evaluated here independently of the builders.
struct layer_formulas {
  // The nine quantities read per layer, in the order the comment in formulas lists, then those
  // derived from them at frequency f.
  double eps, epsf, L, sm, Rp, Dp, kr, Cf, U;
  double eps_s, s, th, ReY, ImY, ReX, ImX, K1, ReQ, ImQ;
};

// first chooses first_set, otherwise last_set; par(k) reads p at set[k], so par(0) is p[23] for
// the first layer and p[24] for the last.
layer_formulas formulas(const parameters& p, double f, bool first) {
  constexpr double R = 8.314, sqrt_pi = 1.77245385090552;
  // eps, epsf, L, sm, Rp, Dp, kr, Cf, U of the layer.
  const int first_set[] = {23, 11, 13, 16, 5, 2, 26, 19, 9};
  const int last_set[] = {24, 12, 14, 17, 6, 3, 27, 20, 10};
  const int* set = first ? first_set : last_set;
  auto par = [&](int k) { return p[static_cast<std::size_t>(set[k])]; };
  layer_formulas l{};
  l.eps = par(0), l.epsf = par(1), l.L = par(2), l.sm = par(3), l.Rp = par(4);
  l.Dp = par(5), l.kr = par(6), l.Cf = par(7), l.U = par(8);
  // p[21] and p[22] enter only through this sum, which is why their swap in
  // EachOuterLayerReadsOnlyItsOwnParameters is expected to change nothing.
  const double sum = p[21] + p[22];
  l.eps_s = 1 - l.eps - l.epsf;
  // At f = 0, s and th are 0, so ReX, ImX, ReQ and ImQ divide 0 by 0 and give NaN, the case
  // ParameterEdgeCases checks.
  l.s = std::sqrt(f * l.Rp * l.Rp / l.Dp);
  l.th = sqrt_pi * l.s;
  // ReY does not depend on f; ImY grows linearly with it.
  l.ReY = 3 * l.eps_s * l.kr * sum / (l.Rp * R * p[7]);
  l.ImY = 6 * std::numbers::pi * l.eps_s * f * l.Cf / (l.Rp * 96487.0);
  l.ReX = 3 * l.eps_s * l.kr * sum * l.U * std::cos(l.th) * std::tanh(l.th) / (l.Rp * p[7] * l.s);
  l.ImX = 3 * l.eps_s * l.kr * sum * l.U * std::sin(l.th) / (l.Rp * p[7] * l.s);
  l.K1 = l.kr * l.Rp * sum / (p[7] * l.Dp);
  // K2 only shifts the R term in ReQ and ImQ.
  const double K2 = l.K1 * l.U;
  l.ReQ = R * sqrt_pi * (std::cos(l.th) - std::sin(l.th) * std::tanh(l.th)) -
          (R + K2) * std::cos(l.th) * std::tanh(l.th) / l.s;
  l.ImQ = R * sqrt_pi * (std::cos(l.th) + std::sin(l.th) * std::tanh(l.th)) -
          (R + K2) * std::sin(l.th) / l.s;
  return l;
}

TEST(AssembleSystem, EntriesFollowTheModelFormulas) {
  const parameters p = order_one_parameters();
  // A frequency other than 1 keeps the frequency factors in the storage and ImY terms from hiding.
  const double f = 3.7, F = 96487.0, R = 8.314, two_pi = 2 * std::numbers::pi;
  for (const configuration* cfgp : {&n27(), &n25()}) {
    const configuration& cfg = *cfgp;
    const dense_system s = assembled(cfg, p, f);
    const layer_formulas last = formulas(p, f, false), first = formulas(p, f, true);
    // g is an interior node and j a different node, so d2gj is an off-diagonal weight and d2gg a
    // diagonal one.
    const int g = 3, j = 5, N = cfg.N, G = N - 2;
    const double d2gj = cfg.nodes.d2(g, j), d2gg = cfg.nodes.d2(g, g);
    const double one_minus_p18 = 1 - p[18];
    const double a_E_last = p[4] * std::pow(last.eps, p[0]) / (last.L * last.L);
    const double a_E_mid = p[4] * std::pow(p[25], p[0]) / (p[15] * p[15]);
    const double cross = 0.000172334096821333 * p[7] * one_minus_p18;
    // Maps (field, node) to a column, a row kind to the row at node g, and q to a boundary row.
    auto c = [&](int m, int node) { return column(cfg, m, node); };
    auto row = [&](int e) { return interior_row(g, e); };
    auto q = [&](int qq) { return boundary_row(cfg, qq); };
    struct entry {
      const char* what;
      int r, col;
      double K;
    };
    // Each entry names what it checks, its row and column, and the value K the formulas give
    // there.
    const entry entries[] = {
        {"species diffusion", row(0), c(0, j),
         p[8] * p[1] * std::pow(last.eps, p[0]) * d2gj / (last.L * last.L)},
        {"species storage, real row", row(0), c(1, g), two_pi * f * p[8] * last.eps},
        {"species storage, imaginary row", row(1), c(0, g), -two_pi * f * p[8] * last.eps},
        {"species exchange on w_E", row(0), c(2, g), one_minus_p18 * last.ReY},
        {"species exchange on Im w_E", row(0), c(3, g), -one_minus_p18 * last.ImY},
        {"species exchange on w_P", row(0), c(16, g), -one_minus_p18 * last.ReX},
        {"species exchange on Im w_P", row(1), c(17, g), -one_minus_p18 * last.ReX},
        {"species first layer diffusion", row(6), c(6, j),
         p[8] * p[1] * std::pow(first.eps, p[0]) * d2gj / (first.L * first.L)},
        {"species first layer on w_P", row(6), c(19, g), one_minus_p18 * first.ImX},
        {"matrix conduction", row(2), c(4, j),
         last.sm * std::pow(last.eps_s, p[0]) * d2gj / (last.L * last.L)},
        {"matrix diagonal", row(2), c(4, g),
         last.sm * std::pow(last.eps_s, p[0]) * d2gg / (last.L * last.L) - F * last.ReY},
        {"matrix on w_E", row(2), c(2, g), F * last.ReY},
        {"matrix on Im w_M", row(2), c(5, g), F * last.ImY},
        {"matrix on Re w_P, imaginary row", row(3), c(16, g), -F * last.ImX},
        {"matrix first layer diagonal", row(9), c(11, g),
         first.sm * std::pow(first.eps_s, p[0]) * d2gg / (first.L * first.L) - F * first.ReY},
        {"mobile cross term", row(4), c(0, j), a_E_last * cross * d2gj},
        {"mobile diagonal", row(4), c(2, g), a_E_last * d2gg - F * last.ReY},
        {"mobile on Im w_M", row(4), c(5, g), -F * last.ImY},
        {"mobile on Im w_P, imaginary row", row(5), c(17, g), F * last.ReX},
        {"mobile first layer on w_M", row(10), c(10, g), F * first.ReY},
        {"middle diffusion", row(12), c(12, j),
         p[8] * p[1] * std::pow(p[25], p[0]) * d2gj / (p[15] * p[15])},
        {"middle storage", row(12), c(13, g), two_pi * f * p[8] * p[25]},
        {"middle storage, imaginary row", row(13), c(12, g), -two_pi * f * p[8] * p[25]},
        {"middle cross term", row(14), c(12, j), a_E_mid * cross * d2gj},
        {"middle conduction", row(15), c(15, j), a_E_mid * d2gj},
        {"particle on w_E", row(16), c(2, g), last.K1 / R},
        {"particle on w_M", row(17), c(5, g), -last.K1 / R},
        {"particle Re Q", row(16), c(16, g), last.ReQ},
        {"particle -Im Q", row(16), c(17, g), -last.ImQ},
        {"particle Im Q", row(17), c(16, g), last.ImQ},
        {"particle first layer Re Q", row(19), c(19, g), first.ReQ},
        {"particle end node", q(37), c(18, N - 1), first.ReQ},
        {"particle end node -Im Q", q(32), c(17, 0), -last.ImQ},
        {"outer concentration flux", q(0), c(6, j), p[8] / p[13] * cfg.nodes.d1(0, j)},
        {"applied-flux row", q(4), c(10, 0), N == 27 ? 651.0 : 553.0},
        {"applied-flux row, end", q(4), c(10, N - 1), 1.0},
        {"imaginary applied-flux row", q(5), c(11, 0), (N == 27 ? 651.0 : 553.0) / p[13]},
        {"no matrix flux at first layer end 1", q(10), c(10, N - 1), N == 27 ? -651.0 : -553.0},
        {"no matrix flux at first layer end 1, node 0", q(10), c(10, 0), -1.0},
        {"interface concentration flux, middle side", q(6), c(12, j),
         -p[8] * p[1] * std::pow(p[25], p[0]) / p[15] * cfg.nodes.d1(0, j)},
        {"interface potential flux, last side", q(19), c(3, j),
         p[4] * std::pow(last.eps, p[0]) / p[14] * cfg.nodes.d1(0, j)},
        {"interface concentration value", q(22), c(0, 0), -p[8]},
        {"interface potential value", q(25), c(15, N - 1), -1.0},
        {"last outer concentration flux", q(27), c(1, j), p[8] * cfg.nodes.d1(N - 1, j)},
        {"closure on u_4(N-1)", cfg.n - 2, c(4, N - 1), 1e4},
        {"closure on u_11(0)", cfg.n - 1, c(11, 0), 1e4},
        {"closure on u_T2", cfg.n - 1, cfg.n - 1, 1e4},
    };
    // The tolerance is relative, 1e-12 of |K|, so a K of exactly zero would demand an exact match.
    for (const entry& e : entries) {
      EXPECT_NEAR(unscaled(cfg, s, e.r, e.col), e.K, 1e-12 * std::fabs(e.K))
          << e.what << ", N = " << N;
    }
    // EXPECT_EQ here, so the right-hand side must come out bit for bit as this expression
    // evaluates it.
    EXPECT_EQ(s.b[static_cast<std::size_t>(q(4))], 1 / p[16] / std::pow(first.eps_s, p[0]) * p[13]);
    EXPECT_EQ(s.b[static_cast<std::size_t>(q(30))], 1 / p[17] / std::pow(last.eps_s, p[0]) * p[14]);
    (void)G;
  }
}

// Real form: the imaginary row is the real row moved across each field pair.
TEST(AssembleSystem, ImaginaryRowIsTheRealRowMovedAcrossTheFieldPair) {
  for (const configuration* cfgp : {&n27(), &n25()}) {
    const configuration& cfg = *cfgp;
    const dense_system s = assembled(cfg, order_one_parameters(), 0.8);
    std::vector<std::pair<int, int>> pairs;
    // Interior pairs are kinds e and e + 1 for even e at each interior node.
    for (int g = 1; g <= cfg.N - 2; ++g) {
      for (int e = 0; e < 20; e += 2) pairs.push_back({interior_row(g, e), interior_row(g, e) + 1});
    }
    // Boundary pairs lie two apart: 32 with 34, 33 with 35, 36 with 38, 37 with 39.
    for (int q : {32, 33, 36, 37})
      pairs.push_back({boundary_row(cfg, q), boundary_row(cfg, q + 2)});
    for (auto [re, im] : pairs) {
      // Field pairs (m, m + 1) give the real and imaginary column at each node.
      for (int m = 0; m < 20; m += 2) {
        for (int j = 0; j < cfg.N; ++j) {
          const int c_re = column(cfg, m, j), c_im = column(cfg, m + 1, j);
          const double tol = 1e-15;
          // With the real row holding (a, -b) on a field pair, the imaginary row must hold (b, a):
          // the real form of one complex coefficient. Zero entries must match exactly, since the
          // tolerance scales with them.
          EXPECT_NEAR(unscaled(cfg, s, im, c_re), -unscaled(cfg, s, re, c_im),
                      tol * std::fabs(unscaled(cfg, s, re, c_im)))
              << "rows " << re << "/" << im << " field " << m << " node " << j;
          EXPECT_NEAR(unscaled(cfg, s, im, c_im), unscaled(cfg, s, re, c_re),
                      tol * std::fabs(unscaled(cfg, s, re, c_re)))
              << "rows " << re << "/" << im << " field " << m << " node " << j;
        }
      }
    }
  }
}

// Compares whole rows bitwise with memcmp, so a sign of zero or a NaN payload counts as a change;
// an empty row list gives true.
bool rows_identical(const dense_system& a, const dense_system& b, const std::vector<int>& rows) {
  for (int r : rows) {
    if (std::memcmp(a.A[static_cast<std::size_t>(r)], b.A[static_cast<std::size_t>(r)],
                    sizeof(double) * static_cast<std::size_t>(a.n)) != 0) {
      return false;
    }
  }
  return true;
}

// First layer: kinds 6 to 11 and 18, 19 at each interior node, plus boundary rows 36 to 39; last
// layer: kinds 0 to 5 and 16, 17, plus boundary rows 32 to 35.
std::vector<int> layer_rows(const configuration& cfg, bool first) {
  std::vector<int> rows;
  const int base = first ? 6 : 0;
  for (int g = 1; g <= cfg.N - 2; ++g) {
    for (int e = base; e < base + 6; ++e) rows.push_back(interior_row(g, e));
    rows.push_back(interior_row(g, first ? 18 : 16));
    rows.push_back(interior_row(g, first ? 19 : 17));
  }
  for (int q = first ? 36 : 32; q < (first ? 40 : 36); ++q) rows.push_back(boundary_row(cfg, q));
  return rows;
}

TEST(AssembleSystem, EachOuterLayerReadsOnlyItsOwnParameters) {
  // The same indices as first_set and last_set in formulas, sorted.
  const int first_layer[] = {2, 5, 9, 11, 13, 16, 19, 23, 26};
  const int last_layer[] = {3, 6, 10, 12, 14, 17, 20, 24, 27};
  for (const configuration* cfg : {&n27(), &n25()}) {
    const dense_system base = assembled(*cfg, order_one_parameters(), 2.0);
    for (bool first : {true, false}) {
      for (int index : first ? first_layer : last_layer) {
        parameters changed = order_one_parameters();
        // Scaling by 1.37 changes the value without zeroing it, so no entry vanishes by chance.
        changed[static_cast<std::size_t>(index)] *= 1.37;
        const dense_system other = assembled(*cfg, changed, 2.0);
        // The other layer's rows must stay bit-identical, while at least one row of the changed
        // layer must differ.
        EXPECT_TRUE(rows_identical(base, other, layer_rows(*cfg, !first))) << "p" << index;
        EXPECT_FALSE(rows_identical(base, other, layer_rows(*cfg, first))) << "p" << index;
      }
    }
    parameters swapped = order_one_parameters();
    // p[21] + p[22] equals p[22] + p[21] exactly in floating point, so the whole storage is
    // expected to stay bit-identical.
    std::swap(swapped[21], swapped[22]);
    const dense_system other = assembled(*cfg, swapped, 2.0);
    EXPECT_EQ(std::memcmp(base.storage.data(), other.storage.data(),
                          sizeof(double) * base.storage.size()),
              0);
  }
}

TEST(AssembleSystem, BoundaryRowsDoNotDependOnTheFrequency) {
  for (const configuration* cfg : {&n27(), &n25()}) {
    std::vector<int> rows;
    // Boundary rows 0 to 31 and the two closure rows; rows 32 to 39 hold particle terms built from
    // ReQ and ImQ, which depend on f through th.
    for (int q = 0; q < 32; ++q) rows.push_back(boundary_row(*cfg, q));
    rows.push_back(cfg->n - 2);
    rows.push_back(cfg->n - 1);
    const dense_system low = assembled(*cfg, order_one_parameters(), 1e-3);
    // Frequencies from 1e-3 to 1e4 span seven decades; none may move a bit in these rows.
    for (double f : {0.5, 1e4}) {
      EXPECT_TRUE(rows_identical(low, assembled(*cfg, order_one_parameters(), f), rows));
    }
  }
}

TEST(AssembleSystem, ParameterEdgeCases) {
  const configuration& cfg = n27();
  const int N = cfg.N, g = 4;
  auto count = [&](const dense_system& s, int r) { return nonzero_columns(s, r).size(); };
  auto with = [](std::initializer_list<std::pair<int, double>> changes) {
    parameters p = order_one_parameters();
    for (auto [i, v] : changes) p[static_cast<std::size_t>(i)] = v;
    return p;
  };
  {  // p21 + p22 = 0: no Re Y, no X, no K1.
    // 0.3 + -0.3 is exactly 0, so ReY, ReX, ImX and K1, all proportional to the sum, vanish.
    const dense_system s = assembled(cfg, with({{21, 0.3}, {22, -0.3}}), 1.0);
    // Row counts drop from N + 5 to N + 2 and from 2 N + 5 to 2 N + 2; row 16 keeps 2 of its 4.
    EXPECT_EQ(count(s, interior_row(g, 2)), static_cast<std::size_t>(N + 2));
    EXPECT_EQ(count(s, interior_row(g, 4)), static_cast<std::size_t>(2 * N + 2));
    EXPECT_EQ(count(s, interior_row(g, 16)), 2u);
  }
  {  // p18 = 1: no exchange in the species balance, no cross terms.
    // p18 = 1 makes one_minus_p18, and with it cross, exactly 0.
    const dense_system s = assembled(cfg, with({{18, 1.0}}), 1.0);
    // Row 0 falls from N + 7 to N + 1; row 5 loses its N cross-term columns, from 2 N + 5 to N +
    // 5; row 14 falls from 2 N to N.
    EXPECT_EQ(count(s, interior_row(g, 0)), static_cast<std::size_t>(N + 1));
    EXPECT_EQ(count(s, interior_row(g, 5)), static_cast<std::size_t>(N + 5));
    EXPECT_EQ(count(s, interior_row(g, 14)), static_cast<std::size_t>(N));
  }
  {  // p0 = 0: the interface weights lose their eps factor.
    // pow(x, 0) is 1, so every eps factor becomes 1 and the right-hand side of q(4) reduces to 1 /
    // p[16] * p[13].
    const parameters p = with({{0, 0.0}});
    const dense_system s = assembled(cfg, p, 1.0);
    const double K = unscaled(cfg, s, boundary_row(cfg, 6), column(cfg, 6, 3));
    EXPECT_NEAR(K, p[8] * p[1] / p[13] * cfg.nodes.d1(N - 1, 3), 1e-13 * std::fabs(K));
    EXPECT_EQ(s.b[static_cast<std::size_t>(boundary_row(cfg, 4))], 1 / p[16] * p[13]);
  }
  {  // p8 = 2: the concentration values at the interfaces.
    // The interface value entries are plus or minus p[8], as the interface concentration value
    // entry of EntriesFollowTheModelFormulas shows with -p[8].
    const dense_system s = assembled(cfg, with({{8, 2.0}}), 1.0);
    EXPECT_DOUBLE_EQ(unscaled(cfg, s, boundary_row(cfg, 12), column(cfg, 6, N - 1)), 2.0);
    EXPECT_DOUBLE_EQ(unscaled(cfg, s, boundary_row(cfg, 12), column(cfg, 12, 0)), -2.0);
    EXPECT_DOUBLE_EQ(unscaled(cfg, s, boundary_row(cfg, 22), column(cfg, 0, 0)), -2.0);
    EXPECT_DOUBLE_EQ(unscaled(cfg, s, boundary_row(cfg, 22), column(cfg, 12, N - 1)), 2.0);
  }
  {  // f = 0: the particle response carries only NaN; nothing else does.
    // At f = 0 the storage term 2 pi f p[8] eps is exactly 0, while the particle terms become NaN.
    const dense_system s = assembled(cfg, order_one_parameters(), 0.0);
    EXPECT_TRUE(std::isnan(s.A[static_cast<std::size_t>(interior_row(g, 0))][column(cfg, 16, g)]));
    EXPECT_TRUE(
        std::isnan(s.A[static_cast<std::size_t>(boundary_row(cfg, 32))][column(cfg, 16, 0)]));
    EXPECT_EQ(s.A[static_cast<std::size_t>(interior_row(g, 0))][column(cfg, 1, g)], 0.0);
    int nan_entries = 0;
    for (int r = 0; r < cfg.n; ++r) {
      for (int c = 0; c < cfg.n; ++c) {
        if (std::isnan(s.A[static_cast<std::size_t>(r)][c])) {
          ++nan_entries;
          // Every NaN must lie from the first column of field 16 up to before the first of field
          // 20.
          EXPECT_GE(c, column(cfg, 16, 0)) << "row " << r;
          EXPECT_LT(c, column(cfg, 20, 0)) << "row " << r;
        }
      }
    }
    EXPECT_GT(nan_entries, 0);
    // copy_values is expected to set has_column_without_finite_entry for the f = 0 system and to
    // leave it clear for the one at f = 1.
    const entry_pattern pattern = assembled_pattern(cfg);
    compact_system entries = make_compact_system(pattern);
    copy_values(s.A, s.b, entries);
    EXPECT_TRUE(entries.has_column_without_finite_entry);
  }
  const dense_system solvable = assembled(cfg, order_one_parameters(), 1.0);
  const entry_pattern pattern = assembled_pattern(cfg);
  compact_system entries = make_compact_system(pattern);
  copy_values(solvable.A, solvable.b, entries);
  EXPECT_FALSE(entries.has_column_without_finite_entry);
}

// The compact copy holds every entry of every system of a run: the positions
// found once cover the non-zeros at any frequency and parameter set.
TEST(AssembleSystem, CompactCopyHoldsEveryEntry) {
  // p18 = 1 removes the exchange and cross entries, so the pattern must also fit systems with
  // fewer non-zeros.
  parameters no_exchange = order_one_parameters();
  no_exchange[18] = 1.0;
  for (const configuration* cfg : {&n27(), &n25()}) {
    const entry_pattern pattern = assembled_pattern(*cfg);
    compact_system entries = make_compact_system(pattern);
    for (const parameters& p :
         {order_one_parameters(), testing::realistic_parameters(), no_exchange}) {
      // f = 0 brings NaN entries and 1e4 the largest frequency terms.
      for (double f : {0.0, 1e-3, 3.7, 1e4}) {
        const dense_system s = assembled(*cfg, p, f);
        copy_values(s.A, s.b, entries);
        dense_system copy = make_dense_system(cfg->n);
        for (int i = 0; i < cfg->n; ++i) {
          const auto row = static_cast<std::size_t>(i);
          // Only the positions of row i listed by pattern are written into the dense copy.
          for (int k = pattern.row_start[row]; k < pattern.row_start[row + 1]; ++k) {
            copy.A[row][pattern.column[static_cast<std::size_t>(k)]] =
                entries.value[static_cast<std::size_t>(k)];
          }
        }
        // memcmp rather than ==, so NaN entries at f = 0 compare equal when their bits match, and
        // any entry outside the pattern must be bitwise what make_dense_system leaves there.
        EXPECT_EQ(
            std::memcmp(copy.storage.data(), s.storage.data(), sizeof(double) * s.storage.size()),
            0)
            << "N = " << cfg->N << ", f = " << f;
        // The right-hand side is compared as a whole vector.
        EXPECT_EQ(entries.b, s.b);
      }
    }
  }
}

}  // namespace
}  // namespace eis
