/*
 * Checks layer_coefficients against hand-written formulas on the order-one fixture parameters. The
 * first test evaluates each derived field with the same parentheses and operand order as the code,
 * then compares with exact equality, so any reordering that changes rounding fails. The other
 * tests cover four things: NaN and infinity propagating from degenerate inputs, which parameters
 * the last layer depends on, parameters entering only as a sum, and the low-frequency limit of Q.
 */
#include "model/collocation/layer_coefficients.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <utility>

#include "tests/support/model_fixtures.h"

namespace eis {
namespace {

using testing::order_one_parameters;
using testing::parameters;

// Applies the changes in order on top of the fixture, so a repeated index keeps its last value.
parameters with(std::initializer_list<std::pair<int, double>> changes) {
  parameters p = order_one_parameters();
  for (auto [i, v] : changes) p[static_cast<std::size_t>(i)] = v;
  return p;
}

// Takes the raw array pointer, so `p` must hold every entry the function reads.
layer_record last_layer(const parameters& p, double f) {
  return layer_coefficients(outer_layer::last, p.data(), f);
}

// Compares whole records byte for byte. This makes matching NaNs count as equal, which EXPECT_EQ
// would reject, and tells 0.0 from -0.0.
bool same_bits(const layer_record& a, const layer_record& b) {
  return std::memcmp(&a, &b, sizeof(layer_record)) == 0;
}

// Uses exact equality rather than a tolerance. For example, `(f * p[5]) * p[5]` may round
// differently from `f * (p[5] * p[5])`.
TEST(LayerCoefficients, EvaluationOrderOfTheDerivedQuantities) {
  const parameters p = order_one_parameters();
  const double f = 2.5;
  const layer_record r = layer_coefficients(outer_layer::first, p.data(), f);
  EXPECT_EQ(r.Rp, p[5]);
  EXPECT_EQ(r.Dp, p[2]);
  EXPECT_EQ(r.eps_s, (1.0 - p[23]) - p[11]);
  EXPECT_EQ(r.eps_s_p0, std::pow((1.0 - p[23]) - p[11], p[0]));
  EXPECT_EQ(r.s, std::sqrt(((f * p[5]) * p[5]) / p[2]));
  EXPECT_EQ(r.th, 1.77245385090552 * r.s);
  EXPECT_EQ(r.tanh_th, std::tanh(r.th));
  const double sum = p[21] + p[22];
  const double factor = 3.0 * r.eps_s / p[5] * p[26] * sum * p[9] / p[7];
  EXPECT_EQ(r.X.re, factor / r.s * r.cos_th * r.tanh_th);
  EXPECT_EQ(r.X.im, factor / r.s * r.sin_th);
  EXPECT_EQ(r.K2, p[26] * p[5] * sum / (p[7] * p[2]) * p[9]);
}

// None of these inputs is special-cased, so each block pins where NaN or infinity appears and
// where finite values survive.
TEST(LayerCoefficients, NonFiniteAndDegenerateCases) {
  {  // f = 0: s = 0, no limit taken.
    const layer_record r = last_layer(order_one_parameters(), 0.0);
    EXPECT_TRUE(std::isnan(r.Psi.re) && std::isnan(r.Psi.im));
    EXPECT_TRUE(std::isnan(r.X.re) && std::isnan(r.X.im));
    EXPECT_TRUE(std::isnan(r.Q.re) && std::isnan(r.Q.im));
    EXPECT_EQ(r.Y.im, 0.0);
    EXPECT_TRUE(std::isfinite(r.Y.re) && r.Y.re != 0.0);
  }
  {  // Frequency and Dp of opposite signs: the square root gives NaN.
    const layer_record r = last_layer(order_one_parameters(), -1.0);
    EXPECT_TRUE(std::isnan(r.s) && std::isnan(r.th) && std::isnan(r.cos_th));
    EXPECT_TRUE(std::isnan(r.X.re) && std::isnan(r.Psi.im));
  }
  {  // Dp = 0: s infinite, cos and sin of th NaN.
    const layer_record r = last_layer(with({{3, 0.0}}), 1.0);
    EXPECT_TRUE(std::isinf(r.s));
    EXPECT_TRUE(std::isnan(r.cos_th) && std::isnan(r.X.re) && std::isnan(r.X.im));
  }
  {  // eps_s = -0.1: finite with an integer exponent, NaN power otherwise.
    // Here eps_s is 1 - 0.6 - 0.5 = -0.1, and pow(-0.1, 2) = 0.01. With exponent 1.5, pow of a
    // negative base gives NaN.
    const layer_record r2 = last_layer(with({{24, 0.6}, {12, 0.5}, {0, 2.0}}), 1.0);
    EXPECT_NEAR(r2.eps_s_p0, 0.01, 1e-15);
    EXPECT_LT(r2.av, 0.0);
    const layer_record r15 = last_layer(with({{24, 0.6}, {12, 0.5}, {0, 1.5}}), 1.0);
    EXPECT_TRUE(std::isnan(r15.eps_s_p0));
    // Y and X stay finite while eps_s_p0 is NaN, so neither is built from it.
    EXPECT_TRUE(std::isfinite(r15.Y.re) && std::isfinite(r15.X.re));
  }
  {  // eps_s = 0: no exchange (X still NaN at f = 0).
    const parameters p = with({{24, 0.5}, {12, 0.5}});
    const layer_record r = last_layer(p, 1.0);
    EXPECT_EQ(r.av, 0.0);
    EXPECT_EQ(r.Y.re, 0.0);
    EXPECT_EQ(r.Y.im, 0.0);
    EXPECT_EQ(r.X.re, 0.0);
    EXPECT_EQ(r.eps_s_p0, 0.0);
    EXPECT_TRUE(std::isnan(last_layer(p, 0.0).X.re));
    // Setting p0 to 0 gives pow(0, 0), which std::pow defines as 1.
    EXPECT_EQ(last_layer(with({{24, 0.5}, {12, 0.5}, {0, 0.0}}), 1.0).eps_s_p0, 1.0);
  }
  {  // p0 = 0: every power is 1, also of a zero base.
    const layer_record r = last_layer(with({{0, 0.0}, {24, 0.0}}), 1.0);
    EXPECT_EQ(r.eps_p0, 1.0);
    EXPECT_EQ(r.eps_s_p0, 1.0);
  }
}

TEST(LayerCoefficients, ParametersEnterOnlyTheirOwnLayerAndOnlyAsTheSum) {
  const parameters p = order_one_parameters();
  parameters swapped = p;
  std::swap(swapped[21], swapped[22]);
  // Addition is commutative, so swapping the two summands must give identical bits.
  EXPECT_TRUE(same_bits(last_layer(p, 1.3), last_layer(swapped, 1.3)));
  const parameters other_cf = with({{19, 0.77}});
  // Changing p[19] must leave the last layer's record bit-identical but change the first layer's
  // Y.im.
  EXPECT_TRUE(same_bits(last_layer(p, 1.3), last_layer(other_cf, 1.3)));
  EXPECT_NE(layer_coefficients(outer_layer::first, p.data(), 1.3).Y.im,
            layer_coefficients(outer_layer::first, other_cf.data(), 1.3).Y.im);
}

TEST(LayerCoefficients, ParticleRelationTendsToItsLowFrequencyLimit) {
  // As f falls to 0 the R terms cancel: Q -> -(1 + i) K2 sqrt(pi)_model.
  const parameters p = order_one_parameters();
  // At f = 1e-12 both parts must lie within 1e-4 relative error of the same limit.
  const layer_record r = last_layer(p, 1e-12);
  const double limit = -r.K2 * 1.77245385090552;
  EXPECT_NEAR(r.Q.re, limit, 1e-4 * std::fabs(limit));
  EXPECT_NEAR(r.Q.im, limit, 1e-4 * std::fabs(limit));
}

}  // namespace
}  // namespace eis
