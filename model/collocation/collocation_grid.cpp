#include "model/collocation/collocation_grid.h"

#include <cmath>
#include <cstddef>
#include <numbers>
#include <vector>

#include "solver/refinement/double_double.h"

namespace eis {
namespace {

// Every value is formed in long double (64-bit significand, 11 bits beyond double) and rounded to
// double once at the end, so that each double is the one nearest the exact value, unless that value
// lies within a few thousandths of a unit in the last place from a rounding midpoint. The spectra
// react to the last bits of D2, and the plain double formulas are off by up to a few units.
using wide = long double;

struct legendre_value {
  wide p;   // P_G(t)
  wide dp;  // P_G'(t)
};

// Three-term recurrence for P_G and the derivative from (t^2 - 1) P_G' = G (t P_G - P_{G-1}).
legendre_value legendre(int G, wide t) {
  wide previous = 1.0L;
  wide current = t;
  for (int k = 2; k <= G; ++k) {
    const wide next = ((2 * k - 1) * t * current - (k - 1) * previous) / k;
    previous = current;
    current = next;
  }
  return {current, G * (t * current - previous) / (t * t - 1.0L)};
}

// Zero of P_G near t_start by Newton's method, carried on until the step stops shrinking so
// that the last step is at the level of the long double rounding.
wide legendre_zero(int G, wide t_start) {
  wide t = t_start;
  wide last_step = INFINITY;
  for (int iteration = 0; iteration < 100; ++iteration) {
    const legendre_value v = legendre(G, t);
    const wide step = v.p / v.dp;
    t -= step;
    const wide size = std::fabs(step);
    if (size == 0.0L || (size >= last_step && size < 1e-15L)) break;
    last_step = size;
  }
  return t;
}

// P_G(2x - 1) = sum over k of (-1)^(G+k) C(G, k) C(G+k, k) x^k; the coefficients are integers
// below 2^64, hence exact in long double.
std::vector<wide> shifted_legendre_coefficients(int G) {
  std::vector<wide> coefficient(static_cast<std::size_t>(G + 1));
  unsigned long long choose_g_k = 1;       // C(G, k)
  unsigned long long choose_g_plus_k = 1;  // C(G + k, k)
  for (int k = 0; k <= G; ++k) {
    if (k > 0) {
      choose_g_k = choose_g_k * static_cast<unsigned long long>(G - k + 1) / k;
      choose_g_plus_k = choose_g_plus_k * static_cast<unsigned long long>(G + k) / k;
    }
    const wide magnitude = static_cast<wide>(choose_g_k * choose_g_plus_k);
    coefficient[static_cast<std::size_t>(k)] = (G + k) % 2 == 0 ? magnitude : -magnitude;
  }
  return coefficient;
}

// P_G(2x - 1) by compensated Horner: as accurate as Horner in twice the long double precision.
// At the zero nearest x = 0 the terms are of order 1 and cancel, and t = 2x - 1 itself would
// already lose the low bits of x, so this is the evaluation that fixes the last bits of the node.
wide shifted_legendre_residual(const std::vector<wide>& coefficient, wide x) {
  std::size_t k = coefficient.size() - 1;
  wide sum = coefficient[k];
  wide correction = 0.0L;
  while (k-- > 0) {
    const exact_pair<wide> product = two_product<wide>(sum, x);
    const exact_pair<wide> next = two_sum(product.value, coefficient[k]);
    sum = next.value;
    correction = correction * x + (product.error + next.error);
  }
  return sum + correction;
}

// The double nearest high + low, for a low that is a small fraction of the spacing of doubles at
// high.
double nearest_double(wide high, wide low) {
  const double candidate = static_cast<double>(high);
  const wide remainder = (high - candidate) + low;
  const double above = std::nextafter(candidate, INFINITY);
  const double below = std::nextafter(candidate, -INFINITY);
  if (remainder > (static_cast<wide>(above) - candidate) / 2) return above;
  if (remainder < -(candidate - static_cast<wide>(below)) / 2) return below;
  return candidate;
}

struct nodes {
  std::vector<wide> wide_x;  // long double nodes, for the matrices
  std::vector<double> x;     // nearest doubles below the middle, their doubles 1 - x_j above
};

// Lower half from the zeros of P_G(2x - 1) below t = 0. Near x = 0 the doubles are finer than the
// long double t = 2x - 1 can resolve (x_1 of N = 27 lies 0.003 units in the last place from a
// rounding midpoint), so each zero gets one more Newton step in x with the residual evaluated to
// twice the long double precision, and the double is rounded from the unrounded sum. The middle
// node is the zero t = 0 of the odd degree G; the upper half mirrors the lower one.
nodes collocation_nodes(int N) {
  const int G = N - 2;
  const int middle = (N - 1) / 2;
  const std::vector<wide> coefficient = shifted_legendre_coefficients(G);
  nodes result{std::vector<wide>(static_cast<std::size_t>(N)),
               std::vector<double>(static_cast<std::size_t>(N))};
  result.wide_x[0] = 0.0L;
  result.x[0] = 0.0;
  for (int j = 1; j < middle; ++j) {
    // Tricomi's estimate of the j-th zero counted from t = -1.
    const wide guess = -std::cos(std::numbers::pi_v<wide> * (j - 0.25L) / (G + 0.5L));
    const wide t = legendre_zero(G, guess);
    const wide x = (1.0L + t) / 2.0L;
    const wide derivative = 2.0L * legendre(G, t).dp;  // d/dx of P_G(2x - 1)
    wide step = -shifted_legendre_residual(coefficient, x) / derivative;
    // The compensated evaluation needs the 64-bit significand of x87 long double; where long
    // double is narrower (some compilers, emulators) it is meaningless, and a step larger than
    // the last bits of the node is refused: the Newton zero in t then stands as it is.
    if (!(std::fabs(step) <= 1e-15L * x)) step = 0.0L;
    result.wide_x[static_cast<std::size_t>(j)] = x + step;
    result.x[static_cast<std::size_t>(j)] = nearest_double(x, step);
  }
  result.wide_x[static_cast<std::size_t>(middle)] = 0.5L;
  result.x[static_cast<std::size_t>(middle)] = 0.5;
  for (int j = middle + 1; j < N; ++j) {
    const auto mirror_j = static_cast<std::size_t>(N - 1 - j);
    result.wide_x[static_cast<std::size_t>(j)] = 1.0L - result.wide_x[mirror_j];
    // The double 1 - x_j of the rounded lower node, so that the symmetry holds in the doubles.
    result.x[static_cast<std::size_t>(j)] = 1.0 - result.x[mirror_j];
  }
  return result;
}

struct wide_matrix {
  int N;
  std::vector<wide> entries;
  wide& operator()(int i, int j) { return entries[static_cast<std::size_t>(i * N + j)]; }
  wide operator()(int i, int j) const { return entries[static_cast<std::size_t>(i * N + j)]; }
};

// Positions that are computed; every other one is the mirror image (N-1-i, N-1-j) of one of
// them, which makes the symmetry of D1 and D2 exact instead of true to rounding.
bool is_computed_half(int N, int i, int j) {
  const int middle = (N - 1) / 2;
  return i < middle || (i == middle && j <= middle);
}

void mirror(wide_matrix& m, wide sign) {
  const int N = m.N;
  for (int i = 0; i < N; ++i) {
    for (int j = 0; j < N; ++j) {
      if (!is_computed_half(N, i, j)) m(i, j) = sign * m(N - 1 - i, N - 1 - j);
    }
  }
}

// D1[i][i] from the node polynomial w = x (x - 1) P_G(2x - 1): D1[i][i] = w''(x_i) / (2 w'(x_i)).
// At a zero of P_G the Legendre equation turns this into (2x - 1) / (2x (x - 1)), and at the ends
// into -+(G(G + 1) + 1). This is the exact value up to the rounding of a few operations, where
// minus the sum of the row would carry the rounding of all the other entries; it also makes the
// middle node's entry exactly 0.
wide d1_diagonal(int N, int i, const std::vector<wide>& x) {
  const int G = N - 2;
  const wide end_value = static_cast<wide>(G) * (G + 1) + 1;
  if (i == 0) return -end_value;
  if (i == N - 1) return end_value;
  const wide xi = x[static_cast<std::size_t>(i)];
  return (1.0L - 2.0L * xi) / (2.0L * xi * (1.0L - xi));
}

wide_matrix wide_d1(const std::vector<wide>& x) {
  const int N = static_cast<int>(x.size());
  // For odd N the weights are symmetric, lambda_{N-1-j} = lambda_j. Taking the upper ones from the
  // lower ones avoids the differences of two upper nodes, whose long double values near x = 1 are
  // coarser than the gaps between them.
  std::vector<wide> lambda(static_cast<std::size_t>(N));
  for (int j = 0; j < N; ++j) {
    const int lower_j = j <= (N - 1) / 2 ? j : N - 1 - j;
    if (lower_j != j) {
      lambda[static_cast<std::size_t>(j)] = lambda[static_cast<std::size_t>(lower_j)];
      continue;
    }
    wide product = 1.0L;
    for (int k = 0; k < N; ++k) {
      if (k != j) product *= x[static_cast<std::size_t>(j)] - x[static_cast<std::size_t>(k)];
    }
    lambda[static_cast<std::size_t>(j)] = 1.0L / product;
  }
  wide_matrix d1{N, std::vector<wide>(static_cast<std::size_t>(N * N))};
  for (int i = 0; i < N; ++i) {
    for (int j = 0; j < N; ++j) {
      if (!is_computed_half(N, i, j)) continue;
      const auto si = static_cast<std::size_t>(i);
      const auto sj = static_cast<std::size_t>(j);
      d1(i, j) = i == j ? d1_diagonal(N, i, x) : (lambda[sj] / lambda[si]) / (x[si] - x[sj]);
    }
  }
  mirror(d1, -1.0L);
  return d1;
}

// D2[i][i] = w'''(x_i) / (3 w'(x_i)) for the node polynomial w. With u = x (1 - x), the Legendre
// equation and its derivative give -((G(G + 1) + 4) u + (2x - 1)^2) / (3 u^2) at a zero of P_G,
// and (D1[0][0]^2 - 1) / 2 at both ends.
wide d2_diagonal(int N, int i, const std::vector<wide>& x) {
  const int G = N - 2;
  const wide end_value = static_cast<wide>(G) * (G + 1) + 1;
  if (i == 0 || i == N - 1) return (end_value * end_value - 1.0L) / 2.0L;
  const wide xi = x[static_cast<std::size_t>(i)];
  const wide x_one_minus_x = xi * (1.0L - xi);
  const wide centred = 2.0L * xi - 1.0L;
  return -((static_cast<wide>(G) * (G + 1) + 4) * x_one_minus_x + centred * centred) /
         (3.0L * x_one_minus_x * x_one_minus_x);
}

// D2 = D1 D1, evaluated as D2[i][j] = 2 D1[i][j] (D1[i][i] - 1 / (x_i - x_j)) off the diagonal,
// which is the same matrix in exact arithmetic. The product sums terms up to 350 times larger than
// the smallest entries of the interior rows, and that cancellation costs several units in the last
// place even in long double; the direct form has no cancellation worth the name.
wide_matrix wide_d2(const std::vector<wide>& x, const wide_matrix& d1) {
  const int N = d1.N;
  wide_matrix d2{N, std::vector<wide>(static_cast<std::size_t>(N * N))};
  for (int i = 0; i < N; ++i) {
    for (int j = 0; j < N; ++j) {
      if (!is_computed_half(N, i, j)) continue;
      d2(i, j) = i == j ? d2_diagonal(N, i, x)
                        : 2.0L * d1(i, j) *
                              (d1(i, i) - 1.0L / (x[static_cast<std::size_t>(i)] -
                                                  x[static_cast<std::size_t>(j)]));
    }
  }
  mirror(d2, 1.0L);
  return d2;
}

std::vector<double> rounded(const std::vector<wide>& values) {
  return std::vector<double>(values.begin(), values.end());
}

}  // namespace

grid collocation_grid(int N) {
  const nodes node = collocation_nodes(N);
  const wide_matrix d1 = wide_d1(node.wide_x);
  const wide_matrix d2 = wide_d2(node.wide_x, d1);

  grid result;
  result.N = N;
  result.x = node.x;
  result.D1 = rounded(d1.entries);
  result.D2 = rounded(d2.entries);
  return result;
}

}  // namespace eis
