#include "model/collocation/configurations/column_scale_profiles.h"

#include <array>
#include <cmath>
#include <cstddef>
#include <vector>

namespace eis {
namespace {

// The column scales stand for the magnitudes of one reference solution, which
// the system does not hold; only a few of its values are pinned. The rest of
// the table is filled with smooth stand-ins: any table without a zero gives the
// same solution, so the profiles need only the right sign, the right order of
// magnitude, a smooth course over the layer and agreement between the two
// configurations. A profile is a function of the layer coordinate xi alone, so
// both configurations sample the same curve at their own nodes.

// A point of a magnitude profile.
struct knot {
  double xi;
  double magnitude;
};

// magnitude = coefficient * xi^exponent.
struct power_term {
  double coefficient;
  int exponent;
};

// A field's sign and the course of its magnitude: either through knots, or, for
// the mobile-phase potential of the first layer, as a sum of powers of xi,
// whose values near xi = 0 grow like xi^2 from about 1e-9.
struct field_profile {
  double sign = 1.0;
  std::vector<knot> knots = {};
  std::vector<power_term> powers = {};
};

// One row per field. The knots hold the values at xi = 0, 0.5 and 1 and, for
// the fields whose reference solution changes sign (0, 1, 16, 17, 19), the
// place and size of the magnitude's minimum. Where an end value is pinned, the
// knot holds its leading digits. Magnitudes stay within 7e-5 .. 5e-3 for the
// concentrations, 7.9e-4 .. 5.3e-3 for the potentials and 0.012 .. 16.2 for the
// particle responses.
std::array<field_profile, 20> field_profiles() {
  return {{
      /* 0  last,   Re C */ {+1.0,
                             {{0.0, 1.986632e-4}, {0.2, 7.2e-5}, {0.5, 6.0e-4}, {1.0, 1.6e-3}}},
      /* 1  last,   Im C */
      {+1.0, {{0.0, 6.172119e-4}, {0.35, 1.1e-4}, {0.5, 2.4e-4}, {1.0, 9.0e-4}}},
      /* 2  last,   Re E */ {-1.0, {{0.0, 1.797833e-3}, {0.5, 2.6e-3}, {1.0, 3.4e-3}}},
      /* 3  last,   Im E */ {-1.0, {{0.0, 9.0e-4}, {0.5, 1.9e-3}, {1.0, 2.7e-3}}},
      /* 4  last,   Re M */ {-1.0, {{0.0, 4.3e-3}, {0.5, 4.6e-3}, {1.0, 4.864802e-3}}},
      /* 5  last,   Im M */ {-1.0, {{0.0, 2.9e-3}, {0.5, 3.1e-3}, {1.0, 3.313225e-3}}},
      /* 6  first,  Re C */ {+1.0, {{0.0, 4.6e-3}, {0.5, 2.2e-3}, {1.0, 9.659939e-4}}},
      /* 7  first,  Im C */ {+1.0, {{0.0, 2.9e-3}, {0.5, 1.4e-3}, {1.0, 6.645962e-4}}},
      /* 8  first,  Re E */ {-1.0, {}, {{2.44e-4, 2}, {1.0843419e-3, 6}}},
      /* 9  first,  Im E */ {-1.0, {}, {{3.4e-4, 2}}},
      /* 10 first,  Re M */ {-1.0, {{0.0, 1e-4}, {1.0, 1e-4}}},  // substituted everywhere
      /* 11 first,  Im M */ {-1.0, {{0.0, 1e-4}, {1.0, 1e-4}}},  // substituted everywhere
      /* 12 middle, Re C */ {+1.0, {{0.0, 9.659939e-4}, {0.5, 5.0e-4}, {1.0, 1.986632e-4}}},
      /* 13 middle, Im C */ {+1.0, {{0.0, 6.645962e-4}, {0.5, 6.4e-4}, {1.0, 6.172119e-4}}},
      /* 14 middle, Re E */ {-1.0, {{0.0, 1.328342e-3}, {0.5, 1.5e-3}, {1.0, 1.797833e-3}}},
      /* 15 middle, Im E */ {-1.0, {{0.0, 9.5e-4}, {0.5, 1.2e-3}, {1.0, 1.6e-3}}},
      /* 16 last,   Re P */ {+1.0, {{0.0, 4.801935}, {0.5, 1.1}, {0.8, 0.014}, {1.0, 0.09387427}}},
      /* 17 last,   Im P */ {+1.0, {{0.0, 12.0}, {0.3, 0.02}, {0.5, 0.35}, {1.0, 1.028831}}},
      /* 18 first,  Re P */ {+1.0, {{0.0, 0.02686569}, {0.5, 1.6}, {1.0, 5.842622}}},
      /* 19 first,  Im P */ {+1.0, {{0.0, 0.3673163}, {0.4, 0.0125}, {0.5, 0.2}, {1.0, 3.2}}},
  }};
}

// Slopes of the logarithm of the magnitude at the knots, chosen so that the
// interpolant is monotone between knots (a minimum or maximum only at a knot,
// with slope 0): the weighted harmonic mean of the neighbouring secants inside,
// the adjacent secant at the two ends.
std::vector<double> log_slopes(const std::vector<double>& x, const std::vector<double>& y) {
  const std::size_t count = x.size();
  std::vector<double> secant(count - 1);
  for (std::size_t k = 0; k + 1 < count; ++k) secant[k] = (y[k + 1] - y[k]) / (x[k + 1] - x[k]);
  std::vector<double> slope(count);
  slope[0] = secant[0];
  slope[count - 1] = secant[count - 2];
  for (std::size_t k = 1; k + 1 < count; ++k) {
    const double left = secant[k - 1];
    const double right = secant[k];
    if (left * right <= 0.0) {
      slope[k] = 0.0;
      continue;
    }
    const double h_left = x[k] - x[k - 1];
    const double h_right = x[k + 1] - x[k];
    const double w_left = 2.0 * h_right + h_left;
    const double w_right = h_right + 2.0 * h_left;
    slope[k] = (w_left + w_right) / (w_left / left + w_right / right);
  }
  return slope;
}

// Piecewise cubic Hermite interpolation of the logarithm of the magnitude:
// smooth, positive, and between its knot values on every interval.
double knot_magnitude(const std::vector<knot>& knots, double xi) {
  std::vector<double> x;
  std::vector<double> y;
  for (const knot& k : knots) {
    x.push_back(k.xi);
    y.push_back(std::log(k.magnitude));
  }
  const std::vector<double> slope = log_slopes(x, y);
  std::size_t k = 0;
  while (k + 2 < x.size() && xi > x[k + 1]) ++k;
  const double h = x[k + 1] - x[k];
  const double t = (xi - x[k]) / h;
  const double t2 = t * t;
  const double t3 = t2 * t;
  const double value_start = 2.0 * t3 - 3.0 * t2 + 1.0;
  const double value_end = -2.0 * t3 + 3.0 * t2;
  const double slope_start = t3 - 2.0 * t2 + t;
  const double slope_end = t3 - t2;
  return std::exp(value_start * y[k] + value_end * y[k + 1] + h * slope_start * slope[k] +
                  h * slope_end * slope[k + 1]);
}

double power_magnitude(const std::vector<power_term>& powers, double xi) {
  double sum = 0.0;
  for (const power_term& term : powers) {
    double value = term.coefficient;
    for (int i = 0; i < term.exponent; ++i) value *= xi;
    sum += value;
  }
  return sum;
}

double profile_value(const field_profile& profile, double xi) {
  const double magnitude = profile.knots.empty() ? power_magnitude(profile.powers, xi)
                                                 : knot_magnitude(profile.knots, xi);
  return profile.sign * magnitude;
}

}  // namespace

std::vector<double> column_scale_table(const std::vector<double>& nodes,
                                       const pinned_scales& pinned,
                                       const std::vector<substitute_range>& substitutes) {
  const int N = static_cast<int>(nodes.size());
  const int last = N - 1;
  std::vector<double> sigma(static_cast<std::size_t>(20 * N + 2));
  auto at = [&](int field, int node) -> double& {
    return sigma[static_cast<std::size_t>(N * field + node)];
  };

  const std::array<field_profile, 20> profiles = field_profiles();
  for (int field = 0; field < 20; ++field) {
    for (int node = 0; node < N; ++node) {
      at(field, node) = profile_value(profiles[static_cast<std::size_t>(field)],
                                      nodes[static_cast<std::size_t>(node)]);
    }
  }

  for (const substitute_range& range : substitutes) {
    for (int node = range.first_node; node <= range.last_node; ++node) {
      at(range.field, node) = range.value;
    }
  }

  // Where two layers meet, both unknowns of the shared point carry one scale.
  at(0, 0) = at(12, last) = pinned.sigma0_at_0;
  at(1, 0) = at(13, last) = pinned.sigma1_at_0;
  at(2, 0) = at(14, last) = pinned.sigma2_at_0;
  at(6, last) = at(12, 0) = pinned.sigma6_at_end;
  at(7, last) = at(13, 0) = pinned.sigma7_at_end;
  at(8, last) = at(14, 0) = pinned.sigma8_at_end;
  at(4, last) = pinned.sigma4_at_end;
  at(5, last) = pinned.sigma5_at_end;
  at(16, 0) = pinned.sigma16_at_0;
  at(16, last) = pinned.sigma16_at_end;
  at(17, last) = pinned.sigma17_at_end;
  at(18, 0) = pinned.sigma18_at_0;
  at(18, last) = pinned.sigma18_at_end;
  at(19, 0) = pinned.sigma19_at_0;
  sigma[static_cast<std::size_t>(20 * N)] = pinned.sigma_T1;
  sigma[static_cast<std::size_t>(20 * N + 1)] = pinned.sigma_T2;
  return sigma;
}

}  // namespace eis
