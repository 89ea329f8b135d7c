/*
 * Supplies the shared inputs of the model tests: configurations built once, fixed parameter sets,
 * frequency lists, a text form of parameters, and assembled systems with two helpers that read
 * them. Each configuration lives in a function-local static, so every caller shares one object.
 * `assembled` sizes a system for `cfg.n` and fills A and b from the assembly at one frequency;
 * `unscaled` and `nonzero_columns` inspect that result.
 */
#include "tests/support/model_fixtures.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>

#include "model/collocation/assembly/assemble_system.h"
#include "model/collocation/configurations/program_configurations.h"

namespace eis::testing {

const configuration& n27() {
  // Initialised on the first call only, which C++11 makes thread-safe; later calls return the same
  // object.
  static const configuration cfg = n27_configuration();
  return cfg;
}

const configuration& n25() {
  static const configuration cfg = n25_configuration();
  return cfg;
}

parameters order_one_parameters() {
  return {1.5, 0.3, 0.4, 0.6,  0.7, 0.2, 0.25, 300.0, 0.8, 0.35, 0.45, 0.1, 0.15, 0.5,
          0.6, 0.4, 0.9, 0.85, 0.3, 0.2, 0.25, 0.3,   0.4, 0.35, 0.3,  0.5, 0.6,  0.7};
}

parameters realistic_parameters() {
  return {1.5,     2.5e-10, 3.9e-14, 1.0e-14, 1.1,    8.0e-6, 5.0e-6, 298.15, 1000.0, -2.0e-4,
          -3.0e-4, 0.05,    0.08,    4.0e-5,  6.0e-5, 2.5e-5, 100.0,  50.0,   0.363,  0.2,
          0.15,    0.5,     0.5,     0.3,     0.35,   0.45,   2.0,    3.0};
}

parameters wide_parameters() {
  parameters p = realistic_parameters();
  // The comma operator chains eight overwrites; every other value stays as `realistic_parameters`
  // gives it.
  p[1] = 7e-11, p[2] = 1.7e-14, p[3] = 9e-14, p[5] = 6.5e-6, p[6] = 2e-6;
  p[13] = 1.35e-5, p[14] = 9e-6, p[15] = 1.7e-5;
  return p;
}

double sweep_frequency(int k, int count) {
  // With count 1000, k 0 gives 1e-3 and k 999 gives 1e4; the max keeps a count of one from
  // dividing by zero.
  return std::pow(10.0, -3.0 + 7.0 * k / std::max(count - 1, 1));
}

std::vector<double> accuracy_frequencies() {
  std::vector<double> f;
  // k from -6 to 8 gives fifteen values, 1e-3 to 1e4; 1.265 comes last, so the list is not sorted.
  for (int k = -6; k <= 8; ++k) f.push_back(std::pow(10.0, k / 2.0));
  f.push_back(1.265);
  return f;
}

std::string parameters_text(const parameters& p, int count) {
  std::string text;
  for (int i = 0; i < count; ++i) {
    char value[32];
    // Seventeen significant digits read back as the same double; count must not exceed 28.
    std::snprintf(value, sizeof value, "%.17g\n", p[static_cast<std::size_t>(i)]);
    text += value;
  }
  return text;
}

dense_system assembled(const configuration& cfg, const parameters& pars, double f) {
  dense_system system = make_dense_system(cfg.n);
  // The assembly writes into the raw storage of A and b.
  assemble_system(cfg, pars.data(), f, system.A.data(), system.b.data());
  return system;
}

double unscaled(const configuration& cfg, const dense_system& system, int r, int c) {
  // A stored 6.0 in a column with scale 2.0 gives 3.0.
  return system.A[static_cast<std::size_t>(r)][c] / cfg.sigma[static_cast<std::size_t>(c)];
}

std::vector<int> nonzero_columns(const dense_system& system, int r) {
  std::vector<int> columns;
  for (int c = 0; c < system.n; ++c) {
    // Exact comparison: tiny non-zero entries count.
    if (system.A[static_cast<std::size_t>(r)][c] != 0.0) columns.push_back(c);
  }
  return columns;
}

}  // namespace eis::testing
