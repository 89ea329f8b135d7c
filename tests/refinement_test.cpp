// The refinement's passes keep the order in which they have always summed:
// each lane of a residual or of a row of the factors takes its entries in
// column order, and the lanes join in one fixed order. Every kernel set is
// held, bit for bit, to that order written plainly here, on the systems of the
// model along the refinement's own steps and on made-up systems that reach
// every way a stretch of entries can end.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "model/collocation/assembly/system_pattern.h"
#include "solver/elimination/lu_solve.h"
#include "solver/refinement/compact_system.h"
#include "solver/refinement/double_double.h"
#include "solver/refinement/refinement_kernels.h"
#include "solver/refinement/sparse_factors.h"
#include "tests/support/model_fixtures.h"

namespace eis {
namespace {

using refinement_kernels::instruction_set;
using refinement_kernels::kernel_table;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

std::vector<instruction_set> supported_sets() {
  std::vector<instruction_set> sets;
  for (const auto isa :
       {instruction_set::generic, instruction_set::avx2, instruction_set::avx512}) {
    if (lu_kernels::is_supported(isa)) sets.push_back(isa);
  }
  return sets;
}

const char* name_of(instruction_set isa) {
  return isa == instruction_set::avx512 ? "AVX-512"
         : isa == instruction_set::avx2 ? "AVX2"
                                        : "generic";
}

// Same bits, or both NaN: a residual or correction that holds a NaN ends the
// refinement whichever NaN it is, and the lanes a kernel fills with zeros
// past a chunk's entries may turn one NaN of a lane into another.
bool same_value(double a, double b) {
  return (std::isnan(a) && std::isnan(b)) ||
         std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

void expect_same_bits(const std::vector<double>& actual, const std::vector<double>& expected,
                      const char* what) {
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t i = 0; i < actual.size(); ++i) {
    EXPECT_TRUE(same_value(actual[i], expected[i]))
        << what << " " << i << ": " << actual[i] << " against " << expected[i];
  }
}

// ---- The order of the sums, plainly -------------------------------------

// Consecutive non-zero entries of a row: their first column and their values.
struct plain_stretch {
  int column;
  std::vector<double> value;
};
using plain_rows = std::vector<std::vector<plain_stretch>>;

// The stretches of consecutive columns of each row of a pattern.
plain_rows stretches_of(const compact_system& system) {
  const entry_pattern& e = *system.pattern;
  plain_rows rows(static_cast<std::size_t>(e.n));
  for (int i = 0; i < e.n; ++i) {
    auto& row = rows[static_cast<std::size_t>(i)];
    for (int k = e.row_start[static_cast<std::size_t>(i)];
         k < e.row_start[static_cast<std::size_t>(i) + 1]; ++k) {
      const auto at = static_cast<std::size_t>(k);
      if (row.empty() ||
          row.back().column + static_cast<int>(row.back().value.size()) != e.column[at]) {
        row.push_back({e.column[at], {}});
      }
      row.back().value.push_back(system.value[at]);
    }
  }
  return rows;
}

// Calls take(lane, k) for the entries k of a stretch of `length`: lanes of
// `width` entries at a time, then pairs in lanes 0 and 1 while two are left,
// then the last in lane 0.
template <typename Take>
void by_lanes(int length, int width, Take take) {
  int at = 0;
  for (; at + width <= length; at += width) {
    for (int lane = 0; lane < width; ++lane) take(lane, at + lane);
  }
  for (; at + 2 <= length; at += 2) {
    take(0, at);
    take(1, at + 1);
  }
  if (at < length) take(0, at);
}

// b - A x of one row: four double-double lane sums (lane 0 from b) of exact
// products, joined lane after lane without error and rounded once.
double precise_row(const std::vector<plain_stretch>& row, double b, const std::vector<double>& x) {
  double high[4] = {b, 0.0, 0.0, 0.0};
  double low[4] = {0.0, 0.0, 0.0, 0.0};
  for (const plain_stretch& s : row) {
    by_lanes(static_cast<int>(s.value.size()), 4, [&](int lane, int k) {
      const double a = s.value[static_cast<std::size_t>(k)];
      const double xk = x[static_cast<std::size_t>(s.column + k)];
      const double product = a * xk;
      const double error = product_error(split<double>(a), split<double>(xk), product);
      const exact_pair<double> difference = two_difference(high[lane], product);
      low[lane] = low[lane] + (difference.error - error);
      high[lane] = difference.value;
    });
  }
  double sum = high[0];
  double error = low[0];
  for (int lane = 1; lane < 4; ++lane) {
    const exact_pair<double> joined = two_sum(sum, high[lane]);
    sum = joined.value;
    error = error + (joined.error + low[lane]);
  }
  return sum + error;
}

std::vector<double> precise_residual(const compact_system& system, const std::vector<double>& x) {
  const plain_rows rows = stretches_of(system);
  std::vector<double> r;
  for (std::size_t i = 0; i < rows.size(); ++i) r.push_back(precise_row(rows[i], system.b[i], x));
  return r;
}

// A row of the factors times v: eight lane sums, joined pairwise.
double row_dot(const std::vector<plain_stretch>& row, const std::vector<double>& v) {
  double sum[8] = {};
  for (const plain_stretch& s : row) {
    by_lanes(static_cast<int>(s.value.size()), 8, [&](int lane, int k) {
      sum[lane] = sum[lane] +
                  s.value[static_cast<std::size_t>(k)] * v[static_cast<std::size_t>(s.column + k)];
    });
  }
  return ((sum[0] + sum[1]) + (sum[2] + sum[3])) + ((sum[4] + sum[5]) + (sum[6] + sum[7]));
}

// Appends the stretches of non-zeros of row[begin .. end) (of those that
// `marks` has a bit for, where given).
void append_nonzero_stretches(const double* row, int begin, int end, std::vector<plain_stretch>& to,
                              const std::vector<std::uint64_t>* marks = nullptr) {
  auto taken = [&](int j) {
    const bool marked =
        marks == nullptr || ((*marks)[static_cast<std::size_t>(j / 64)] >> (j % 64) & 1u) != 0;
    return marked && row[j] != 0.0;
  };
  for (int j = begin; j < end; ++j) {
    if (!taken(j)) continue;
    if (j == begin || !taken(j - 1)) to.push_back({j, {}});
    to.back().value.push_back(row[j]);
  }
}

// The factors that the elimination left in A, as the substitution takes them:
// row k of the lower one holds, step by step, the multipliers that the
// element of b which ends in row k met in the rows it passed through; each
// row it stayed in gives its own stretches.
struct plain_factors {
  plain_rows lower;
  plain_rows upper;
  std::vector<int> source;
  std::vector<double> diagonal;
};

plain_factors factors_of(const dense_system& s) {
  const int n = s.n;
  const auto size = static_cast<std::size_t>(n);
  std::vector<int> element(size);  // the element of b in each row
  for (int i = 0; i < n; ++i) element[static_cast<std::size_t>(i)] = i;
  // The rows an element was in at each step, as (row, step).
  std::vector<std::vector<std::pair<int, int>>> visits(size);
  plain_factors f;
  f.lower.resize(size);
  f.upper.resize(size);
  for (int k = 0; k < n; ++k) {
    const int p = k + 1 < n ? s.ipvt[static_cast<std::size_t>(k)] - 1 : k;
    std::swap(element[static_cast<std::size_t>(k)], element[static_cast<std::size_t>(p)]);
    for (int r = k + 1; r < n; ++r) visits[static_cast<std::size_t>(element[r])].push_back({r, k});
  }
  for (int k = 0; k < n; ++k) {
    const int e = element[static_cast<std::size_t>(k)];
    f.source.push_back(e);
    const auto& v = visits[static_cast<std::size_t>(e)];
    for (std::size_t at = 0; at < v.size() && v[at].second < k;) {
      std::size_t last = at;
      while (last + 1 < v.size() && v[last + 1].first == v[at].first && v[last + 1].second < k) {
        ++last;
      }
      append_nonzero_stretches(s.A[static_cast<std::size_t>(v[at].first)], v[at].second,
                               v[last].second + 1, f.lower[static_cast<std::size_t>(k)]);
      at = last + 1;
    }
    f.diagonal.push_back(s.A[static_cast<std::size_t>(k)][k]);
    append_nonzero_stretches(s.A[static_cast<std::size_t>(k)], k + 1, n,
                             f.upper[static_cast<std::size_t>(k)]);
  }
  return f;
}

std::vector<double> substitute(const plain_factors& f, const std::vector<double>& rhs) {
  const std::size_t n = f.source.size();
  std::vector<double> solution(n);
  for (std::size_t k = 0; k < n; ++k) {
    solution[k] = rhs[static_cast<std::size_t>(f.source[k])] + row_dot(f.lower[k], solution);
  }
  for (std::size_t i = n; i-- > 0;) {
    solution[i] = (solution[i] - row_dot(f.upper[i], solution)) / f.diagonal[i];
  }
  return solution;
}

// ---- The kernels ----------------------------------------------------------

std::vector<double> kernel_precise_residual(const kernel_table& kernels,
                                            const compact_system& system,
                                            const std::vector<double>& x) {
  const entry_pattern& e = *system.pattern;
  const refinement_kernels::chunked_rows rows{e.chunk_start.data(), e.chunks.data(),
                                              e.row_start.data(), system.value.data()};
  std::vector<double> high(x.size()), low(x.size()), r(x.size());
  kernels.precise_residual(e.n, rows, system.b.data(), x.data(), high.data(), low.data(), r.data());
  return r;
}

refinement_kernels::stretched_rows view_of(const stretch_rows& rows) {
  return {rows.stretch_start.data(), rows.stretches.data(), rows.value_start.data(),
          rows.value.data()};
}

std::vector<double> kernel_substitute(const kernel_table& kernels, const sparse_factors& f,
                                      const std::vector<double>& rhs) {
  std::vector<double> solution(rhs.size());
  kernels.substitute(f.n, view_of(f.lower), view_of(f.upper), f.source.data(), f.diagonal.data(),
                     rhs.data(), solution.data());
  return solution;
}

// ---- Systems ----------------------------------------------------------------

// A system in compact form, with the pattern it refers to.
struct compact_fixture {
  explicit compact_fixture(const dense_system& dense, double unwritten)
      : pattern(analyse_pattern(dense.A, unwritten)), system(make_compact_system(pattern)) {
    copy_values(dense.A, dense.b, system);
  }
  compact_fixture(const compact_fixture&) = delete;
  compact_fixture& operator=(const compact_fixture&) = delete;
  entry_pattern pattern;
  compact_system system;
};

// A made-up system of order n whose rows hold stretches of every length up to
// 11 at random places, with values of every kind among them: exact zeros of
// either sign, huge and tiny magnitudes, infinities and NaN. b holds -0 too.
dense_system made_up_system(int n, std::mt19937& random, double unwritten, bool finite) {
  dense_system s = make_dense_system(n);
  std::fill(s.storage.begin(), s.storage.end(), unwritten);
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  std::uniform_int_distribution<int> length(1, 11);
  std::uniform_int_distribution<int> gap(0, 6);
  std::uniform_int_distribution<int> kind(0, 19);
  auto value = [&]() {
    switch (kind(random)) {
      case 0:
        return 0.0;
      case 1:
        return -0.0;
      case 2:
        return uniform(random) * 1e300;
      case 3:
        return uniform(random) * 1e-300;
      case 4:
        return finite ? uniform(random) : kInf;
      case 5:
        return finite ? uniform(random) : kNaN;
      default:
        return uniform(random);
    }
  };
  for (int i = 0; i < n; ++i) {
    double* row = s.A[static_cast<std::size_t>(i)];
    for (int j = gap(random); j < n; j += gap(random) + 1) {
      for (const int end = std::min(n, j + length(random)); j < end; ++j) row[j] = value();
    }
    s.b[static_cast<std::size_t>(i)] = i % 5 == 0 ? -0.0 : value();
  }
  return s;
}

std::vector<double> made_up_x(int n, std::mt19937& random) {
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  std::vector<double> x(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    x[static_cast<std::size_t>(i)] = i % 7 == 3   ? -0.0
                                     : i % 7 == 5 ? uniform(random) * 1e200
                                                  : uniform(random);
  }
  return x;
}

constexpr double kUnwritten = std::bit_cast<double>(std::uint64_t{0x7ff0000000000001});

// The double-double residual of every kernel set, with made-up systems whose rows end
// their stretches in every way, and rows left empty.
TEST(RefinementKernels, ResidualSumsInItsOrder) {
  std::mt19937 random(1917);
  for (const int n : {1, 3, 8, 13, 37, 120}) {
    for (const bool finite : {true, false}) {
      dense_system dense = made_up_system(n, random, kUnwritten, finite);
      if (n > 3) std::fill_n(dense.A[2], n, kUnwritten);  // a row without entries
      const compact_fixture fixture(dense, kUnwritten);
      const std::vector<double> x = made_up_x(n, random);
      const std::vector<double> precise = precise_residual(fixture.system, x);
      for (const auto isa : supported_sets()) {
        SCOPED_TRACE(::testing::Message()
                     << name_of(isa) << ", n = " << n << ", finite " << finite);
        const kernel_table& kernels = refinement_kernels::kernels_of(isa);
        expect_same_bits(kernel_precise_residual(kernels, fixture.system, x), precise,
                         "precise residual");
      }
    }
  }
}

// copy_factors takes, from each range of a row, the stretches of marked
// elements that are not +0 or -0 (NaN included), whatever the marks: whole
// quarters, single columns, ranges that start or end inside a quarter.
TEST(RefinementKernels, TakesTheStretchesOfMarkedNonZeros) {
  std::mt19937 random(4242);
  std::uniform_int_distribution<int> kind(0, 5);
  for (const int n : {1, 5, 64, 67, 130}) {
    std::vector<double> row(static_cast<std::size_t>(n));
    for (double& v : row) {
      const int k = kind(random);
      v = k == 0 ? 0.0 : k == 1 ? -0.0 : k == 2 ? kNaN : k == 3 ? 1e-310 : -2.5;
    }
    const auto words = static_cast<std::size_t>((n + 63) / 64);
    for (const std::uint64_t marks : {~std::uint64_t{0}, std::uint64_t{0x5555555555555555},
                                      std::uint64_t{0xf0f00ff00000ffff}, std::uint64_t{1}}) {
      const std::vector<std::uint64_t> bits(words, marks);
      for (const auto& [begin, end] :
           {std::pair{0, n}, std::pair{n / 3, n}, std::pair{1, n / 2 + 1}, std::pair{n - 1, n}}) {
        if (begin >= end) continue;
        std::vector<plain_stretch> expected;
        append_nonzero_stretches(row.data(), begin, end, expected, &bits);
        for (const auto isa : supported_sets()) {
          std::vector<double> values(static_cast<std::size_t>(end - begin));
          std::vector<entry_stretch> stretches(values.size());
          const refinement_kernels::taken_count taken =
              refinement_kernels::kernels_of(isa).take_nonzero(row.data(), bits.data(), begin, end,
                                                               values.data(), stretches.data());
          std::vector<plain_stretch> actual;
          for (int k = 0, at = 0; k < taken.stretches; ++k) {
            const entry_stretch s = stretches[static_cast<std::size_t>(k)];
            actual.push_back({s.column, std::vector<double>(values.begin() + at,
                                                            values.begin() + at + s.length)});
            at += s.length;
          }
          ASSERT_EQ(actual.size(), expected.size())
              << name_of(isa) << ", n = " << n << ", columns " << begin << " to " << end
              << ", marks " << marks;
          for (std::size_t k = 0; k < actual.size(); ++k) {
            EXPECT_EQ(actual[k].column, expected[k].column);
            ASSERT_EQ(actual[k].value.size(), expected[k].value.size());
            for (std::size_t j = 0; j < actual[k].value.size(); ++j) {
              EXPECT_TRUE(same_value(actual[k].value[j], expected[k].value[j]));
            }
          }
        }
      }
    }
  }
}

// Factors of eliminated systems: the copy gives the stretches of non-zeros
// row by row, whatever superset of the non-zeros the structure marks, and the
// substitution of every kernel set sums them in their order.
TEST(RefinementKernels, SubstitutionSumsTheCopiedFactorsInTheirOrder) {
  std::mt19937 random(77);
  std::vector<dense_system> systems;
  for (const int n : {1, 6, 40, 120}) {
    dense_system s = made_up_system(n, random, 0.0, true);
    for (int i = 0; i < n; ++i) s.A[static_cast<std::size_t>(i)][i] += 4.0;  // not singular
    systems.push_back(std::move(s));
  }
  systems.push_back(testing::assembled(testing::n27(), testing::realistic_parameters(), 1.0));
  for (dense_system& s : systems) {
    SCOPED_TRACE(::testing::Message() << "n = " << s.n);
    const std::vector<double> rhs = made_up_x(s.n, random);
    ASSERT_TRUE(lu_solve_unless_singular(s.n, s.A.data(), s.ipvt.data(), s.b.data(), s.structure));
    const std::vector<double> expected = substitute(factors_of(s), rhs);
    factor_structure everything;
    reset(everything, s.n);
    std::fill(everything.bits.begin(), everything.bits.end(), ~std::uint64_t{0});
    for (const factor_structure* structure : {&s.structure, &everything}) {
      sparse_factors factors;
      copy_factors(s.A, s.ipvt, *structure, factors);
      for (const auto isa : supported_sets()) {
        SCOPED_TRACE(name_of(isa));
        expect_same_bits(kernel_substitute(refinement_kernels::kernels_of(isa), factors, rhs),
                         expected, "solution");
      }
    }
  }
}

// The rows of the inverse that the factors stand for give, against any
// right-hand side, the elements that the substitution gives.
TEST(SparseFactors, SolutionRowsGiveTheirElementsOfEverySolution) {
  std::mt19937 random(91);
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  std::vector<dense_system> systems;
  for (const int n : {1, 6, 40}) {
    // Half the elements non-zero, of one size: pivots come from any row.
    dense_system s = make_dense_system(n);
    for (int i = 0; i < n; ++i) {
      for (int j = 0; j < n; ++j) {
        if (i == j || uniform(random) > 0.0) s.A[static_cast<std::size_t>(i)][j] = uniform(random);
      }
    }
    systems.push_back(std::move(s));
  }
  systems.push_back(testing::assembled(testing::n27(), testing::order_one_parameters(), 1.0));
  for (dense_system& s : systems) {
    SCOPED_TRACE(::testing::Message() << "n = " << s.n);
    ASSERT_TRUE(lu_solve_unless_singular(s.n, s.A.data(), s.ipvt.data(), s.b.data(), s.structure));
    sparse_factors factors;
    copy_factors(s.A, s.ipvt, s.structure, factors);
    const auto size = static_cast<std::size_t>(s.n);
    // Summed in another order than the substitution, which on the model's
    // factors loses digits (the refinement recovers them): there both agree
    // to about 1e-9 of the terms.
    const double tolerance = &s == &systems.back() ? 1e-7 : 1e-12;
    std::vector<double> solution(size);
    for (int trial = 0; trial < 3; ++trial) {
      std::vector<double> rhs(size);
      for (double& e : rhs) e = uniform(random);
      substitute(factors, rhs, solution);
      for (const int first : {0, s.n / 2, s.n - 1}) {
        const auto count = size - static_cast<std::size_t>(first);
        std::vector<double> rows(count * size), work(size);
        solution_rows(factors, first, rows, work);
        for (std::size_t r = 0; r < count; ++r) {
          double dot = 0.0, magnitude = 0.0;
          for (std::size_t i = 0; i < size; ++i) {
            dot += rows[r * size + i] * rhs[i];
            magnitude += std::fabs(rows[r * size + i] * rhs[i]);
          }
          EXPECT_NEAR(dot, solution[static_cast<std::size_t>(first) + r], tolerance * magnitude)
              << "first = " << first << ", row " << r;
        }
      }
    }
  }
}

// The model's systems along the refinement's own steps, where x settles and
// the residuals shrink to their last bits: every residual and every
// correction of every kernel set as the order gives it.
TEST(RefinementKernels, EveryStepOfTheModelsRefinementAsTheOrderGivesIt) {
  const configuration& cfg = testing::n27();
  const entry_pattern pattern = assembled_pattern(cfg);
  struct point {
    testing::parameters p;
    double f;
  };
  for (const point& at :
       {point{testing::realistic_parameters(), 1e-3}, point{testing::realistic_parameters(), 1.265},
        point{testing::wide_parameters(), 1e4}}) {
    SCOPED_TRACE(::testing::Message() << "f = " << at.f);
    dense_system s = testing::assembled(cfg, at.p, at.f);
    compact_system system = make_compact_system(pattern);
    copy_values(s.A, s.b, system);
    ASSERT_TRUE(lu_solve_unless_singular(s.n, s.A.data(), s.ipvt.data(), s.b.data(), s.structure));
    sparse_factors factors;
    copy_factors(s.A, s.ipvt, s.structure, factors);
    const plain_factors plain = factors_of(s);
    std::vector<double> x = s.b;
    for (int step = 0; step < 12; ++step) {
      SCOPED_TRACE(::testing::Message() << "step " << step);
      const std::vector<double> precise = precise_residual(system, x);
      const std::vector<double> correction = substitute(plain, precise);
      for (const auto isa : supported_sets()) {
        SCOPED_TRACE(name_of(isa));
        const kernel_table& kernels = refinement_kernels::kernels_of(isa);
        expect_same_bits(kernel_precise_residual(kernels, system, x), precise, "precise residual");
        expect_same_bits(kernel_substitute(kernels, factors, precise), correction, "correction");
      }
      for (std::size_t i = 0; i < x.size(); ++i) x[i] = x[i] + correction[i];
    }
  }
}

}  // namespace
}  // namespace eis
