// Accuracy of the spectrum against what the assembled system itself
// determines, and independence from the free choices of a build (the column
// scales, the node count).
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <random>
#include <vector>

#include "model/collocation/assembly/system_pattern.h"
#include "model/collocation/configurations/program_configurations.h"
#include "model/collocation/layout.h"
#include "model/driver/impedance.h"
#include "solver/elimination/lu_solve.h"
#include "solver/refinement/sparse_factors.h"
#include "tests/support/exact_solution.h"
#include "tests/support/model_fixtures.h"
#include "tests/support/sanitized_build.h"

namespace eis {
namespace {

using testing::n25;
using testing::n27;
using testing::order_one_parameters;
using testing::parameters;
using testing::realistic_parameters;
using testing::wide_parameters;

// A configuration with every column scale 1: the closure rows then hold the
// unscaled weights, and the scale constants are 1e4.
configuration unit_scale_configuration(configuration cfg) {
  std::fill(cfg.sigma.begin(), cfg.sigma.end(), 1.0);
  cfg.scale[0] = cfg.scale[1] = 1e4;
  cfg.closure[0][0] = 1e4, cfg.closure[0][1] = -1e4, cfg.closure[0][2] = 1e4;
  cfg.closure[1][0] = -1e4, cfg.closure[1][1] = 1e4, cfg.closure[1][2] = 1e4;
  return cfg;
}

const configuration& n27_unit() {
  static const configuration cfg = unit_scale_configuration(n27_configuration());
  return cfg;
}

double relative_difference(double a, double b) {
  return std::fabs(a - b) / std::fmax(std::fabs(a), std::fabs(b));
}

// The frequencies of one configuration, computed as a run computes them.
struct frequency_solver {
  explicit frequency_solver(const configuration& c)
      : cfg(c), pattern(assembled_pattern(c)), work(make_frequency_workspace(c, pattern)) {}
  // The workspace refers to the pattern: neither may move.
  frequency_solver(const frequency_solver&) = delete;
  frequency_solver& operator=(const frequency_solver&) = delete;

  impedance at(const parameters& p, double f) { return impedance_at(cfg, p, f, work); }

  const configuration& cfg;
  entry_pattern pattern;
  frequency_workspace work;
};

// The spectrum of one frequency and the exact spectrum of the same assembled
// system.
struct spectrum_point {
  impedance z;
  double exact_real, exact_imag;
};

spectrum_point solve_point(const configuration& cfg, const parameters& p, double f) {
  frequency_solver solver(cfg);
  const impedance z = solver.at(p, f);
  const testing::exact_solution exact =
      testing::solve_exactly(testing::assembled(cfg, p, f), cfg.n - 2);
  const auto line_number = [&](int t) {
    return static_cast<double>(exact.x[static_cast<std::size_t>(cfg.n - 2 + t)] * cfg.scale[t] *
                               testing::quad{1e-4});
  };
  return {z, line_number(0), line_number(1)};
}

double spectrum_difference(const impedance& a, const impedance& b) {
  return std::fmax(relative_difference(a.z_real, b.z_real),
                   relative_difference(a.minus_z_imag, b.minus_z_imag));
}

struct parameter_set {
  const char* name;
  parameters p;
  double column_scale_tolerance;  // agreement of builds with other column scales
};

const parameter_set kParameterSets[] = {
    {"order one", order_one_parameters(), 1e-9},
    {"realistic", realistic_parameters(), 1e-7},
    {"wide", wide_parameters(), 1e-7},
};

// With parameters spread over many orders of magnitude the elimination alone
// is off by percents; the refined spectrum holds what the system determines.
TEST(SpectrumAccuracy, SpectrumIsTheExactSolutionOfTheAssembledSystem) {
  // Every second frequency under a sanitizer, where the exact solutions take
  // minutes.
  const std::vector<double> frequencies = testing::accuracy_frequencies();
  const std::size_t stride = testing::kSanitized ? 2 : 1;
  for (const parameter_set& set : kParameterSets) {
    for (const configuration* cfg : {&n27(), &n25()}) {
      for (std::size_t k = 0; k < frequencies.size(); k += stride) {
        const double f = frequencies[k];
        const spectrum_point point = solve_point(*cfg, set.p, f);
        EXPECT_EQ(point.z.outcome, solve_outcome::settled)
            << set.name << ", N = " << cfg->N << ", f = " << f;
        EXPECT_LE(relative_difference(point.z.z_real, point.exact_real), 1e-14)
            << set.name << ", N = " << cfg->N << ", f = " << f;
        EXPECT_LE(relative_difference(point.z.minus_z_imag, point.exact_imag), 1e-14)
            << set.name << ", N = " << cfg->N << ", f = " << f;
      }
    }
  }
}

// Far outside the model's range neither factorisation settles the terminal
// voltage: the line then holds the better of the two refined solutions, the
// one whose last correction is the smaller. Below about 1e-11 Hz that is all
// but the order of magnitude, where the worse one is off by up to 3e11; above
// 1e14 Hz it is 12 digits, and taking the worse one adds warnings.
TEST(SpectrumAccuracy, UnsettledFrequencyKeepsTheBetterSolution) {
  struct unsettled_point {
    const configuration* cfg;
    double f;
    solve_outcome outcome;
    double tolerance;  // of the error relative to the exact value
  };
  constexpr solve_outcome kSettled = solve_outcome::settled;
  constexpr solve_outcome kUnsettled = solve_outcome::unsettled;
  const unsettled_point points[] = {
      {&n27(), std::pow(10.0, -9.5), kUnsettled, 1e-3},
      {&n27(), 8.1e-12, kUnsettled, 10.0},
      {&n25(), 8.1e-12, kUnsettled, 10.0},
      {&n27(), 4e-13, kUnsettled, 10.0},
      {&n25(), 4e-13, kUnsettled, 10.0},
      {&n25(), 7.9e-13, kUnsettled, 10.0},
      {&n27(), 2.4e14, kSettled, 1e-11},
      {&n25(), 2.4e14, kSettled, 1e-11},
      {&n27(), 4.6e14, kSettled, 1e-11},
      {&n25(), 4.6e14, kUnsettled, 1e-11},
  };
  const auto relative_error = [](double value, double exact) {
    return std::fabs(value - exact) / std::fabs(exact);
  };
  for (const unsettled_point& u : points) {
    SCOPED_TRACE(::testing::Message() << "realistic, N = " << u.cfg->N << ", f = " << u.f);
    const spectrum_point point = solve_point(*u.cfg, realistic_parameters(), u.f);
    EXPECT_EQ(point.z.outcome, u.outcome);
    EXPECT_LE(relative_error(point.z.z_real, point.exact_real), u.tolerance);
    EXPECT_LE(relative_error(point.z.minus_z_imag, point.exact_imag), u.tolerance);
  }
}

TEST(SpectrumAccuracy, ColumnScalesDoNotChangeTheSpectrum) {
  frequency_solver scaled_solver(n27());
  frequency_solver unit_solver(n27_unit());
  for (const parameter_set& set : kParameterSets) {
    for (double f : testing::accuracy_frequencies()) {
      const impedance scaled = scaled_solver.at(set.p, f);
      const impedance unit = unit_solver.at(set.p, f);
      EXPECT_LE(spectrum_difference(scaled, unit), set.column_scale_tolerance)
          << set.name << ", f = " << f;
    }
  }
}

// The two node counts differ only in the discretisation: for the bundled
// parameters they agree to about 2e-8 over 1e-3 .. 1e4.
TEST(SpectrumAccuracy, NodeCountsAgreeToTheDiscretisation) {
  frequency_solver solver27(n27());
  frequency_solver solver25(n25());
  for (double f : testing::accuracy_frequencies()) {
    const parameters p = realistic_parameters();
    EXPECT_LE(spectrum_difference(solver27.at(p, f), solver25.at(p, f)), 1e-7) << "f = " << f;
  }
}

// The copied factors solve the system as the dense passes do: every non-zero
// of both factors is in the run layout, and the replayed interchanges bring
// each multiplier to the element it acts on. Random patterns break the runs
// and interchange rows at almost every step; the model's system has its own
// stretches and fill.
TEST(SpectrumAccuracy, CopiedFactorsSolveAsTheDensePassesDo) {
  struct pattern {
    int n;
    double filled;  // share of non-zero elements
  };
  std::mt19937 generator(12345);
  std::uniform_real_distribution<double> uniform(0.0, 1.0);
  std::vector<dense_system> systems;
  for (const pattern p : {pattern{6, 1.0}, pattern{40, 0.3}, pattern{120, 0.08}}) {
    // Filled in place: a copy of a dense_system would keep row pointers into
    // the original's storage.
    dense_system& s = systems.emplace_back(make_dense_system(p.n));
    for (int i = 0; i < p.n; ++i) {
      s.A[static_cast<std::size_t>(i)][i] = 1.0;  // never singular
      for (int j = 0; j < p.n; ++j) {
        if (uniform(generator) < p.filled) {
          s.A[static_cast<std::size_t>(i)][j] = (uniform(generator) - 0.5) * 8.0;
        }
      }
      s.b[static_cast<std::size_t>(i)] = uniform(generator) - 0.5;
    }
  }
  // The passes on the model's factors lose digits (which the refinement
  // recovers): summed in another order, they agree to about 3e-8.
  systems.push_back(testing::assembled(n27(), order_one_parameters(), 1.0));
  for (dense_system& s : systems) {
    const double tolerance = &s == &systems.back() ? 1e-6 : 1e-12;
    const std::vector<double> b = s.b;
    lu_solve_unless_singular(s.n, s.A.data(), s.ipvt.data(), s.b.data(), s.structure);
    sparse_factors factors;
    copy_factors(s.A, s.ipvt, s.structure, factors);
    std::vector<double> x(b.size());
    substitute(factors, b, x);
    double largest = 0.0;
    for (double v : s.b) largest = std::fmax(largest, std::fabs(v));
    for (int i = 0; i < s.n; ++i) {
      EXPECT_NEAR(x[static_cast<std::size_t>(i)], s.b[static_cast<std::size_t>(i)],
                  tolerance * largest)
          << "n = " << s.n << ", unknown " << i;
    }
  }
}

// A solution holding NaN is left as the elimination gave it.
TEST(SpectrumAccuracy, NonFiniteSolutionIsLeftAsTheEliminationGaveIt) {
  parameters p = order_one_parameters();
  p[19] = NAN;  // the first layer's Cf: NaN in its exchange entries
  const configuration& cfg = n27();
  frequency_solver solver(cfg);
  const impedance z = solver.at(p, 2.0);

  dense_system plain = testing::assembled(cfg, p, 2.0);
  lu_solve(cfg.n, plain.A.data(), plain.ipvt.data(), plain.b.data());
  for (int i = 0; i < cfg.n; ++i) {
    const double refined = solver.work.system.b[static_cast<std::size_t>(i)];
    const double eliminated = plain.b[static_cast<std::size_t>(i)];
    EXPECT_TRUE(std::isnan(refined) ? std::isnan(eliminated)
                                    : std::memcmp(&refined, &eliminated, sizeof(double)) == 0)
        << "unknown " << i;
  }
  EXPECT_TRUE(std::isnan(z.z_real) && std::isnan(z.minus_z_imag));
  EXPECT_EQ(z.outcome, solve_outcome::not_finite);
}

}  // namespace
}  // namespace eis
