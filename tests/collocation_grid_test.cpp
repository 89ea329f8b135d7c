#include "model/collocation/collocation_grid.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

namespace eis {
namespace {

enum class table { x, d1, d2 };

struct identifying_value {
  int N;
  table which;
  int i;  // node for x, row for D1 and D2
  int j;
  const char* exact;  // the exact value, or its first 17 significant digits
};

// Values that identify the grid of each node count.
const identifying_value identifying_values[] = {
    {27, table::x, 1, 0, "0.0022215151047509510"},
    {27, table::x, 2, 0, "0.011668039270241244"},
    {27, table::x, 13, 0, "0.5"},
    {27, table::x, 25, 0, "0.99777848489524905"},
    {27, table::d1, 0, 0, "-651"},
    {27, table::d1, 0, 1, "721.65279214050242"},
    {27, table::d1, 0, 26, "-1"},
    {27, table::d1, 26, 0, "1"},
    {27, table::d1, 26, 26, "651"},
    {27, table::d2, 0, 0, "211900"},
    {27, table::d2, 0, 26, "1300"},
    {27, table::d2, 1, 0, "126674.66290113873"},
    {27, table::d2, 1, 1, "-165592.26008130477"},
    {27, table::d2, 1, 26, "282.03622475750035"},
    {27, table::d2, 13, 13, "-872"},
    {25, table::x, 1, 0, "0.0026153325012239382"},
    {25, table::x, 2, 0, "0.013728764390942384"},
    {25, table::x, 12, 0, "0.5"},
    {25, table::x, 23, 0, "0.99738466749877606"},
    {25, table::d1, 0, 0, "-553"},
    {25, table::d1, 0, 1, "613.06678785065992"},
    {25, table::d1, 0, 24, "-1"},
    {25, table::d1, 24, 0, "1"},
    {25, table::d1, 24, 24, "553"},
    {25, table::d2, 0, 0, "152904"},
    {25, table::d2, 0, 24, "1104"},
    {25, table::d2, 1, 0, "91421.594214943836"},
    {25, table::d2, 1, 1, "-119527.93538406621"},
    {25, table::d2, 1, 24, "239.72482679491601"},
    {25, table::d2, 12, 12, "-741.33333333333333"},
};

int significant_digits(const std::string& decimal) {
  int digits = 0;
  bool leading = true;
  for (char c : decimal) {
    if (c < '0' || c > '9') continue;
    if (c != '0') leading = false;
    if (!leading) ++digits;
  }
  return digits;
}

double value_of(const grid& g, const identifying_value& v) {
  switch (v.which) {
    case table::x:
      return g.x[static_cast<std::size_t>(v.i)];
    case table::d1:
      return g.d1(v.i, v.j);
    case table::d2:
      return g.d2(v.i, v.j);
  }
  return NAN;
}

// A value with fewer than 17 digits is exact and must be met exactly. A 17-digit one stands for
// every exact value within half a unit of its last digit: the grid must hold the double nearest
// one of them, which is the double nearest the table's value unless that interval straddles a
// rounding midpoint.
TEST(CollocationGrid, HoldsTheNearestDoublesOfTheIdentifyingValues) {
  const grid grids[] = {collocation_grid(27), collocation_grid(25)};
  for (const identifying_value& v : identifying_values) {
    const grid& g = v.N == 27 ? grids[0] : grids[1];
    const double actual = value_of(g, v);
    const long double exact = std::strtold(v.exact, nullptr);
    SCOPED_TRACE(testing::Message() << "N = " << v.N << ", " << v.exact << ", got " << actual);
    if (significant_digits(v.exact) < 17) {
      EXPECT_EQ(actual, static_cast<double>(exact));
      continue;
    }
    const long double half_unit =
        0.5L * std::pow(10.0L, std::floor(std::log10(std::fabs(exact))) - 16.0L);
    EXPECT_GE(actual, static_cast<double>(exact - half_unit));
    EXPECT_LE(actual, static_cast<double>(exact + half_unit));
  }
}

class CollocationGridOf : public testing::TestWithParam<int> {
 protected:
  const int N = GetParam();
  const int G = N - 2;
  const int middle = (N - 1) / 2;
  const grid g = collocation_grid(N);
};

INSTANTIATE_TEST_SUITE_P(BothNodeCounts, CollocationGridOf, testing::Values(27, 25));

TEST_P(CollocationGridOf, NodesAscendWithExactEndsMiddleAndMirrorImages) {
  ASSERT_EQ(g.N, N);
  ASSERT_EQ(g.x.size(), static_cast<std::size_t>(N));
  ASSERT_EQ(g.D1.size(), static_cast<std::size_t>(N * N));
  ASSERT_EQ(g.D2.size(), static_cast<std::size_t>(N * N));
  EXPECT_EQ(g.x[0], 0.0);
  EXPECT_EQ(g.x[static_cast<std::size_t>(middle)], 0.5);
  EXPECT_EQ(g.x[static_cast<std::size_t>(N - 1)], 1.0);
  for (int j = 1; j < N; ++j) {
    EXPECT_LT(g.x[static_cast<std::size_t>(j - 1)], g.x[static_cast<std::size_t>(j)]) << j;
  }
  // The upper nodes are the doubles 1 - x_j of the lower ones; the converse cannot hold, since the
  // lower nodes are spaced more finely than 1 - x of an upper node can express.
  for (int j = 0; j <= middle; ++j) {
    EXPECT_EQ(g.x[static_cast<std::size_t>(N - 1 - j)], 1.0 - g.x[static_cast<std::size_t>(j)])
        << j;
  }
}

TEST_P(CollocationGridOf, MatricesAreExactMirrorImages) {
  for (int i = 0; i < N; ++i) {
    for (int j = 0; j < N; ++j) {
      EXPECT_EQ(g.d1(N - 1 - i, N - 1 - j), -g.d1(i, j)) << i << ", " << j;
      EXPECT_EQ(g.d2(N - 1 - i, N - 1 - j), g.d2(i, j)) << i << ", " << j;
    }
  }
  EXPECT_EQ(g.d1(middle, middle), 0.0);
}

// Both matrices differentiate every polynomial of degree N - 1 or less exactly, up to the
// rounding of their entries and of the node values.
TEST_P(CollocationGridOf, DifferentiatePolynomialsUpToDegreeNMinusOne) {
  for (int degree = 0; degree < N; ++degree) {
    for (int i = 0; i < N; ++i) {
      long double first = 0.0L, second = 0.0L, first_scale = 0.0L, second_scale = 0.0L;
      for (int j = 0; j < N; ++j) {
        const long double u =
            std::pow(static_cast<long double>(g.x[static_cast<std::size_t>(j)]), degree);
        first += g.d1(i, j) * u;
        second += g.d2(i, j) * u;
        first_scale += std::fabs(g.d1(i, j) * u);
        second_scale += std::fabs(g.d2(i, j) * u);
      }
      const long double xi = g.x[static_cast<std::size_t>(i)];
      const long double first_exact = degree < 1 ? 0.0L : degree * std::pow(xi, degree - 1);
      const long double second_exact =
          degree < 2 ? 0.0L : degree * (degree - 1) * std::pow(xi, degree - 2);
      SCOPED_TRACE(testing::Message() << "degree " << degree << ", node " << i);
      EXPECT_NEAR(first, first_exact, (degree + 4) * DBL_EPSILON * first_scale);
      EXPECT_NEAR(second, second_exact, (degree + 4) * DBL_EPSILON * second_scale);
    }
  }
}

TEST_P(CollocationGridOf, InteriorRowsOfD2HaveNoSmallEntries) {
  double smallest = INFINITY;
  for (int i = 1; i <= G; ++i) {
    for (int j = 0; j < N; ++j) smallest = std::fmin(smallest, std::fabs(g.d2(i, j)));
  }
  EXPECT_GT(smallest, 10.6);
  EXPECT_LT(smallest, 10.65);
}

// An evaluation that shares nothing with the grid's but its definition: the lower nodes polished
// in long double from the doubles (the upper ones are their mirror images, and differences are
// taken from the nearer end, where long double resolves them), D1 from the node polynomial
// w = x (x - 1) P_G(2x - 1) as w'(x_i) / (w'(x_j) (x_i - x_j)) with the diagonal minus the sum of
// its row, and D2 = D1 D1.
struct reference_matrices {
  std::vector<long double> d1, d2;
};

reference_matrices reference_evaluation(const grid& g) {
  const int N = g.N;
  const int G = N - 2;
  const int middle = (N - 1) / 2;
  const auto at = [N](int i, int j) { return static_cast<std::size_t>(i * N + j); };
  const auto lower = [N, middle](int j) {
    return static_cast<std::size_t>(j <= middle ? j : N - 1 - j);
  };
  std::vector<long double> low(static_cast<std::size_t>(middle + 1));
  std::vector<long double> w_prime(static_cast<std::size_t>(middle + 1));  // w'(1 - x) = w'(x)
  for (int j = 0; j <= middle; ++j) {
    const auto sj = static_cast<std::size_t>(j);
    // Newton in x on P_G(2x - 1), the recurrence written in y = 2x = 1 + t so that t is never
    // rounded: near x = 0 the doubles are finer than a long double t can resolve.
    long double x = g.x[sj], p = 0.0L, dp = 0.0L;
    for (int polish = 0; polish < 3; ++polish) {
      const long double y = 2.0L * x;
      long double previous = 1.0L;
      p = y - 1.0L;
      for (int k = 2; k <= G; ++k) {
        const long double next = ((2 * k - 1) * (y * p - p) - (k - 1) * previous) / k;
        previous = p;
        p = next;
      }
      dp = G * ((y * p - p) - previous) / (y * (y - 2.0L));  // dP_G/dt
      if (j > 0) x -= p / (2.0L * dp);
    }
    low[sj] = x;
    // d/dx of x (x - 1) P_G(2x - 1): -P_G(-1) at x = 0, x (x - 1) 2 P_G' at a zero of P_G.
    w_prime[sj] = j == 0 ? -p : x * (x - 1.0L) * 2.0L * dp;
  }
  const auto difference = [&](int i, int j) {  // x_i - x_j
    const bool i_low = i <= middle, j_low = j <= middle;
    if (i_low && j_low) return low[lower(i)] - low[lower(j)];
    if (!i_low && !j_low) return low[lower(j)] - low[lower(i)];
    if (i_low) return (low[lower(i)] + low[lower(j)]) - 1.0L;
    return 1.0L - (low[lower(i)] + low[lower(j)]);
  };
  reference_matrices r{std::vector<long double>(at(N, 0)), std::vector<long double>(at(N, 0))};
  for (int i = 0; i < N; ++i) {
    long double off_diagonal_sum = 0.0L;
    for (int j = 0; j < N; ++j) {
      if (i == j) continue;
      r.d1[at(i, j)] = w_prime[lower(i)] / (w_prime[lower(j)] * difference(i, j));
      off_diagonal_sum += r.d1[at(i, j)];
    }
    r.d1[at(i, i)] = -off_diagonal_sum;
  }
  for (int i = 0; i < N; ++i) {
    for (int j = 0; j < N; ++j) {
      for (int k = 0; k < N; ++k) r.d2[at(i, j)] += r.d1[at(i, k)] * r.d1[at(k, j)];
    }
  }
  return r;
}

long double half_ulp(double value) {
  return (std::nextafter(std::fabs(value), INFINITY) - std::fabs(value)) / 2.0L;
}

// The rows that the model reads hold the doubles nearest the exact values: within half a unit in
// the last place of the reference, give or take the reference's own error, which for D2 = D1 D1
// grows with terms hundreds of times larger than the entry.
TEST_P(CollocationGridOf, UsedRowsAreTheNearestDoublesOfAnIndependentEvaluation) {
  const reference_matrices r = reference_evaluation(g);
  const auto at = [this](int i, int j) { return static_cast<std::size_t>(i * N + j); };
  for (int i : {0, N - 1}) {
    for (int j = 0; j < N; ++j) {
      const long double reference = r.d1[at(i, j)];
      EXPECT_LE(std::fabs(g.d1(i, j) - reference),
                half_ulp(g.d1(i, j)) + 32 * LDBL_EPSILON * std::fabs(reference))
          << i << ", " << j;
    }
  }
  for (int i = 1; i <= G; ++i) {
    for (int j = 0; j < N; ++j) {
      long double terms = 0.0L;
      for (int k = 0; k < N; ++k) terms += std::fabs(r.d1[at(i, k)] * r.d1[at(k, j)]);
      EXPECT_LE(std::fabs(g.d2(i, j) - r.d2[at(i, j)]),
                half_ulp(g.d2(i, j)) + 64 * LDBL_EPSILON * terms)
          << i << ", " << j;
    }
  }
}

}  // namespace
}  // namespace eis
