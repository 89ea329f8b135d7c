// Every settled terminal voltage, from which a spectrum line is made, is the
// double nearest to the exact solution of its assembled system: checked
// against a solution to about thirty digits that shares nothing with the
// elimination and the refinement under test.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <fstream>
#include <thread>
#include <vector>

#include "model/collocation/assembly/system_pattern.h"
#include "solver/refinement/double_double.h"
#include "solver/refinement/refined_solve.h"
#include "tests/support/exact_solution.h"
#include "tests/support/model_fixtures.h"
#include "tests/support/sanitized_build.h"

namespace eis {
namespace {

using testing::parameters;

struct rounding_case {
  const char* set;
  parameters p;
  const configuration* cfg;
  double f;
};

std::vector<double> bundled_frequencies() {
  std::ifstream file(EIS_EXAMPLES_DIR "/freq.txt");
  std::vector<double> f;
  for (double v; file >> v;) f.push_back(v);
  return f;
}

std::vector<rounding_case> cases() {
  const struct {
    const char* name;
    parameters p;
  } sets[] = {{"bundled", testing::realistic_parameters()},
              {"order one", testing::order_one_parameters()},
              {"moved", testing::wide_parameters()}};
  std::vector<rounding_case> all;
  for (const configuration* cfg : {&testing::n27(), &testing::n25()}) {
    for (double f : bundled_frequencies()) all.push_back({"bundled", sets[0].p, cfg, f});
    for (const auto& set : sets) {
      for (double f : testing::accuracy_frequencies()) all.push_back({set.name, set.p, cfg, f});
    }
  }
  // Sweep frequencies (of 1000 from 1 mHz to 10 kHz) at which the refinement
  // that stopped at a correction of 1e-15 left a terminal voltage one unit in
  // the last place off.
  const struct {
    const char* set;
    parameters p;
    const configuration* cfg;
    int sweep_index;
  } once_off[] = {
      {"bundled", sets[0].p, &testing::n27(), 199}, {"bundled", sets[0].p, &testing::n27(), 226},
      {"bundled", sets[0].p, &testing::n25(), 366}, {"bundled", sets[0].p, &testing::n25(), 440},
      {"moved", sets[2].p, &testing::n27(), 2},     {"moved", sets[2].p, &testing::n27(), 14},
      {"moved", sets[2].p, &testing::n25(), 0},     {"moved", sets[2].p, &testing::n25(), 5},
  };
  for (const auto& c : once_off) {
    all.push_back({c.set, c.p, c.cfg, testing::sweep_frequency(c.sweep_index)});
  }
  if (testing::kSanitized) {
    // The exact solutions take minutes under the instrumentation: a sample.
    std::vector<rounding_case> sample;
    for (std::size_t k = 0; k < all.size(); k += 8) sample.push_back(all[k]);
    return sample;
  }
  return all;
}

struct rounding_result {
  solve_outcome outcome = solve_outcome::singular;
  double x[2] = {0.0, 0.0};
  testing::rounding verdict[2] = {testing::rounding::undecided, testing::rounding::undecided};
};

rounding_result check(const rounding_case& c) {
  const configuration& cfg = *c.cfg;
  dense_system system = testing::assembled(cfg, c.p, c.f);
  const testing::exact_solution exact = testing::solve_exactly(system, cfg.n - 2);
  const entry_pattern pattern = assembled_pattern(cfg);
  refined_solve_workspace work = make_refined_solve_workspace(pattern);
  rounding_result result;
  result.outcome = refined_solve(system, cfg.n - 2, work);
  for (int t = 0; t < 2; ++t) {
    const auto at = static_cast<std::size_t>(cfg.n - 2 + t);
    result.x[t] = system.b[at];
    result.verdict[t] = exact.converged
                            ? testing::rounding_of(system.b[at], exact.x[at], exact.error_bound)
                            : testing::rounding::undecided;
  }
  return result;
}

TEST(CorrectRounding, SettledTerminalVoltageIsTheNearestDoubleToTheExactSolution) {
  const std::vector<rounding_case> all = cases();
  std::vector<rounding_result> results(all.size());
  // Each exact solution takes about a tenth of a second: the cases are shared
  // out over a few threads.
  std::atomic<std::size_t> next{0};
  const auto work = [&] {
    for (std::size_t k; (k = next++) < all.size();) results[k] = check(all[k]);
  };
  std::vector<std::thread> threads;
  const unsigned count = std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
  for (unsigned t = 1; t < count; ++t) threads.emplace_back(work);
  work();
  for (std::thread& t : threads) t.join();

  for (std::size_t k = 0; k < all.size(); ++k) {
    const rounding_case& c = all[k];
    const rounding_result& r = results[k];
    ASSERT_EQ(r.outcome, solve_outcome::settled)
        << c.set << ", N = " << c.cfg->N << ", f = " << c.f;
    for (int t = 0; t < 2; ++t) {
      EXPECT_EQ(r.verdict[t], testing::rounding::nearest)
          << c.set << ", N = " << c.cfg->N << ", f = " << c.f << ": x[n - " << 2 - t
          << "] = " << r.x[t];
    }
  }
}

// The distance to the nearest tie, on which the refinement's stop rests,
// where the gap between doubles changes (at a power of two) and on either side
// of a value.
TEST(CorrectRounding, DistanceToTheNearestTie) {
  const double ulp_of_one = 0x1p-52;
  const struct {
    double value, tail, distance;  // distance relative to value
  } table[] = {
      {1.0, 0.0, ulp_of_one / 4},                              // the smaller gap, below 1
      {1.0, ulp_of_one / 8, ulp_of_one / 2 - ulp_of_one / 8},  // above: the gap of 1
      {1.0, -ulp_of_one / 8, ulp_of_one / 4 - ulp_of_one / 8},
      {1.5, ulp_of_one / 8, ulp_of_one / 2 / 1.5 - ulp_of_one / 8 / 1.5},
      {-1.0, -ulp_of_one / 8, ulp_of_one / 2 - ulp_of_one / 8},  // away from zero
      {-1.0, ulp_of_one / 8, ulp_of_one / 4 - ulp_of_one / 8},
      {0.0, 1e-300, 0.0},
  };
  for (const auto& row : table) {
    EXPECT_DOUBLE_EQ(relative_distance_to_tie(row.value, row.tail), row.distance)
        << row.value << " + " << row.tail;
  }
}

}  // namespace
}  // namespace eis
