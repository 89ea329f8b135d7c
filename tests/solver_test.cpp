#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <numeric>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "model/collocation/assembly/assemble_system.h"
#include "solver/elimination/elimination_workspace.h"
#include "solver/elimination/lu_kernels.h"
#include "solver/elimination/lu_reference.h"
#include "solver/elimination/lu_solve.h"
#include "solver/elimination/structured_kernels.h"
#include "tests/support/model_fixtures.h"
#include "tests/support/sanitized_build.h"

namespace eis {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
const std::string kSingularMessage = "The matrix A is numerically singular";

// Same bits, or both NaN: which NaN a result carries is not part of the
// contract, and a commuted addition may pick the other operand's payload.
bool same_value(double x, double y) {
  return (std::isnan(x) && std::isnan(y)) ||
         std::bit_cast<std::uint64_t>(x) == std::bit_cast<std::uint64_t>(y);
}

// A system whose rows, row pointers, ipvt and b live in memory shared with a
// forked child, so that a call which ends the process can still be inspected.
// The rows are placed in reverse order, so that a solver which assumes one
// contiguous block or reorders the row pointers shows up.
class shared_system {
 public:
  shared_system(int n, const std::vector<double>& A_row_major, const std::vector<double>& b_values)
      : n_(n),
        bytes_(sizeof(double) * (static_cast<std::size_t>(n) * n + n + 1) + sizeof(double*) * n +
               sizeof(int) * (n + 1)) {
    void* memory = mmap(nullptr, bytes_, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) std::abort();
    region_ = memory;
    double* elements = static_cast<double*>(memory);
    b_ = elements + static_cast<std::size_t>(n) * n;
    return_value_ = b_ + n;
    rows_ = reinterpret_cast<double**>(return_value_ + 1);
    ipvt_ = reinterpret_cast<int*>(rows_ + n);
    returned_ = ipvt_ + n;
    for (int i = 0; i < n; ++i) {
      rows_[i] = elements + static_cast<std::size_t>(n - 1 - i) * n;
      std::copy_n(A_row_major.begin() + static_cast<std::ptrdiff_t>(i) * n, n, rows_[i]);
      ipvt_[i] = -7;
    }
    std::copy_n(b_values.begin(), n, b_);
    original_rows_.assign(rows_, rows_ + n);
  }
  shared_system(const shared_system&) = delete;
  shared_system& operator=(const shared_system&) = delete;
  ~shared_system() { munmap(region_, bytes_); }

  int n() const { return n_; }
  double** A() { return rows_; }
  double& A(int i, int j) { return rows_[i][j]; }
  int* ipvt() { return ipvt_; }
  double* b() { return b_; }
  bool row_pointers_unchanged() const {
    return std::equal(original_rows_.begin(), original_rows_.end(), rows_);
  }

  // Runs lu_solve, or the elimination with the kernels of `isa`, in a child
  // whose stderr goes to a pipe.
  struct child_outcome {
    bool returned;
    int exit_status;
    std::string stderr_text;
    double return_value;
  };
  child_outcome solve_in_child(std::optional<lu_kernels::instruction_set> isa = std::nullopt) {
    *returned_ = 0;
    std::fflush(nullptr);  // nothing buffered may be written twice
    int pipe_ends[2];
    if (pipe(pipe_ends) != 0) std::abort();
    const pid_t child = fork();
    if (child < 0) std::abort();
    if (child == 0) {
      close(pipe_ends[0]);
      dup2(pipe_ends[1], STDERR_FILENO);
      close(pipe_ends[1]);
      *return_value_ = isa ? lu_kernels::lu_solve_with(*isa, n_, rows_, ipvt_, b_)
                           : lu_solve(n_, rows_, ipvt_, b_);
      *returned_ = 1;
      _exit(0);
    }
    close(pipe_ends[1]);
    child_outcome outcome{false, -1, "", 0.0};
    char buffer[256];
    ssize_t count;
    while ((count = read(pipe_ends[0], buffer, sizeof buffer)) > 0)
      outcome.stderr_text.append(buffer, count);
    close(pipe_ends[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (WIFEXITED(status)) outcome.exit_status = WEXITSTATUS(status);
    outcome.returned = *returned_ == 1;
    outcome.return_value = *return_value_;
    return outcome;
  }

 private:
  int n_;
  std::size_t bytes_;
  void* region_ = nullptr;
  double** rows_ = nullptr;
  double* b_ = nullptr;
  double* return_value_ = nullptr;
  int* ipvt_ = nullptr;
  int* returned_ = nullptr;
  std::vector<double*> original_rows_;
};

// A plain copy of a system for the reference solver; for the solver under
// test, with the rows in reverse order, so that a solver which assumes one
// contiguous block shows up.
struct plain_system {
  plain_system(int n, const std::vector<double>& A_row_major, const std::vector<double>& b_values,
               bool reversed = false)
      : elements(A_row_major), ipvt(n, -7), b(b_values) {
    for (int i = 0; reversed && i < n / 2; ++i) {
      std::swap_ranges(elements.begin() + static_cast<std::ptrdiff_t>(i) * n,
                       elements.begin() + static_cast<std::ptrdiff_t>(i + 1) * n,
                       elements.begin() + static_cast<std::ptrdiff_t>(n - 1 - i) * n);
    }
    for (int i = 0; i < n; ++i)
      rows.push_back(elements.data() + static_cast<std::ptrdiff_t>(reversed ? n - 1 - i : i) * n);
  }
  std::vector<double> elements;
  std::vector<double*> rows;
  std::vector<int> ipvt;
  std::vector<double> b;
};

// Every instruction set whose kernels this processor runs; each must give the
// same bits.
std::vector<lu_kernels::instruction_set> supported_instruction_sets() {
  std::vector<lu_kernels::instruction_set> supported;
  for (const auto isa : {lu_kernels::instruction_set::generic, lu_kernels::instruction_set::avx2,
                         lu_kernels::instruction_set::avx512}) {
    if (lu_kernels::is_supported(isa)) supported.push_back(isa);
  }
  return supported;
}

const char* name_of(lu_kernels::instruction_set isa) {
  switch (isa) {
    case lu_kernels::instruction_set::avx512:
      return "AVX-512";
    case lu_kernels::instruction_set::avx2:
      return "AVX2";
    case lu_kernels::instruction_set::generic:
      break;
  }
  return "generic";
}

// Kernels of W lanes over plain arrays: where the processor lacks AVX-512,
// the code of 8-lane chunks (two quarters to a chunk) still runs against the
// transcription; the bit helpers are tested for each width.
template <int W>
struct emulated_lanes {
  static constexpr int width = W;
  struct vector {
    double lane[width];
  };

  template <typename Operation>
  static vector each(vector a, vector b, Operation operation) {
    for (int k = 0; k < width; ++k) a.lane[k] = operation(a.lane[k], b.lane[k]);
    return a;
  }
  template <typename Test>
  static unsigned lanes_where(vector value, Test test) {
    unsigned lanes = 0;
    for (int k = 0; k < width; ++k) lanes |= test(value.lane[k]) ? 1u << k : 0u;
    return lanes;
  }
  static std::uint64_t bits(double value) { return std::bit_cast<std::uint64_t>(value); }

  static vector load(const double* at) { return load_first(at, width); }
  static void store(double* at, vector value) { store_first(at, value, width); }
  static vector load_first(const double* at, int count) {
    vector value = {};
    for (int k = 0; k < count; ++k) value.lane[k] = at[k];
    return value;
  }
  static void store_first(double* at, vector value, int count) {
    for (int k = 0; k < count; ++k) at[k] = value.lane[k];
  }
  static vector splat(double value) {
    vector v;
    for (double& lane : v.lane) lane = value;
    return v;
  }
  static vector multiply(vector a, vector b) {
    return each(a, b, [](double x, double y) { return x * y; });
  }
  static vector add(vector a, vector b) {
    return each(a, b, [](double x, double y) { return x + y; });
  }
  static vector divide(vector a, vector b) {
    return each(a, b, [](double x, double y) { return x / y; });
  }
  static vector negate(vector value, vector) {
    return each(value, value, [](double x, double) { return -x; });
  }
  static vector blend(vector keep, vector take, unsigned lanes) {
    for (int k = 0; k < width; ++k) {
      if ((lanes >> k) & 1u) keep.lane[k] = take.lane[k];
    }
    return keep;
  }
  static unsigned not_plus_zero(vector value) {
    return lanes_where(value, [](double x) { return bits(x) != 0; });
  }
  static unsigned non_zero(vector value) {
    return lanes_where(value, [](double x) { return x != 0.0; });
  }
  static unsigned not_finite(vector value) {
    return lanes_where(value, [](double x) { return !std::isfinite(x); });
  }
  static unsigned negative_zero(vector value) {
    return lanes_where(value, [](double x) { return bits(x) == std::uint64_t{1} << 63; });
  }
};

// Every kernel set this processor runs, each with the stop of lu_solve_with;
// and the 8-lane kernels emulated where the processor lacks AVX-512.
struct kernel_choice {
  std::string name;
  const lu_kernels::kernel_table* kernels;
  std::optional<lu_kernels::instruction_set> isa;
};

std::vector<kernel_choice> kernel_choices() {
  static const lu_kernels::kernel_table emulated =
      lu_kernels::structured_kernels<emulated_lanes<8>>::table();
  std::vector<kernel_choice> choices;
  for (const auto isa : supported_instruction_sets())
    choices.push_back({name_of(isa), &lu_kernels::kernels_of(isa), isa});
  if (!lu_kernels::is_supported(lu_kernels::instruction_set::avx512))
    choices.push_back({"8 lanes, emulated", &emulated, std::nullopt});
  return choices;
}

// The positions of A's elements that are not +0, and some of its +0 as well
// (a position that holds +0 at one frequency is an entry at another): what a
// caller hands the elimination as the entries of A.
struct entry_list {
  std::vector<int> row_start{0};
  std::vector<int> column;
  entry_positions positions() const { return {row_start.data(), column.data()}; }
};

entry_list entries_of(int n, const std::vector<double>& A_row_major) {
  entry_list entries;
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) {
      const double element = A_row_major[static_cast<std::size_t>(i) * n + j];
      if (std::bit_cast<std::uint64_t>(element) != 0 || (7 * i + j) % 11 == 0)
        entries.column.push_back(j);
    }
    entries.row_start.push_back(static_cast<int>(entries.column.size()));
  }
  return entries;
}

// How the elimination learns where A may be non-zero: by reading all of it,
// or from the caller's list of entries.
enum class input_read { whole_matrix, entries };

// Runs the elimination without the stop with every kernel set of
// kernel_choices, reading all of A and the entries alone, and the
// column-by-column reference, and compares everything they leave behind,
// bit for bit; where the reference stops, runs lu_solve_with in a child as
// well, for the stop itself. Every element of the factors that is not a zero
// must lie where the reported structure has its bit, and on and above the
// diagonal every element outside it must be +0. Where `path` is given, the
// elimination must have taken it.
void expect_matches_reference(int n, const std::vector<double>& A_row_major,
                              const std::vector<double>& b_values,
                              std::optional<lu_kernels::elimination_path> path = std::nullopt,
                              std::vector<input_read> reads = {input_read::whole_matrix,
                                                               input_read::entries}) {
  plain_system expected(n, A_row_major, b_values);
  const reference_result reference =
      reference_lu_solve(n, expected.rows.data(), expected.ipvt.data(), expected.b.data());
  const entry_list entries = entries_of(n, A_row_major);

  for (const kernel_choice& choice : kernel_choices()) {
    for (const input_read read : reads) {
      SCOPED_TRACE(choice.name + (read == input_read::entries ? ", entries" : ", whole matrix"));
      plain_system actual(n, A_row_major, b_values, true);
      const std::vector<double*> original_rows = actual.rows;
      factor_structure structure;
      lu_kernels::elimination_path taken = lu_kernels::elimination_path::structured;
      const entry_positions positions = entries.positions();
      const bool solved = lu_kernels::structured_solve_unless_singular(
          *choice.kernels, n, actual.rows.data(), actual.ipvt.data(), actual.b.data(), structure,
          read == input_read::entries ? &positions : nullptr, lu_kernels::this_threads_workspace(),
          taken);
      EXPECT_EQ(solved, !reference.singular);
      EXPECT_EQ(structure.n, n);
      if (path) {
        EXPECT_EQ(taken, *path) << "0: structured, 1: plain";
      }
      if (reference.singular && choice.isa && read == input_read::whole_matrix) {
        shared_system stopped(n, A_row_major, b_values);
        const shared_system::child_outcome outcome = stopped.solve_in_child(*choice.isa);
        EXPECT_FALSE(outcome.returned);
        EXPECT_EQ(outcome.exit_status, 1);
        EXPECT_EQ(outcome.stderr_text, kSingularMessage);
      } else if (!reference.singular) {
        EXPECT_PRED2(same_value, actual.b[0], reference.returned);
      }
      EXPECT_EQ(actual.rows, original_rows);
      int mismatches = 0;  // report the first few only: a wrong step spoils many elements
      for (int i = 0; i < n && mismatches < 5; ++i) {
        if (actual.ipvt[i] != expected.ipvt[i]) {
          ADD_FAILURE() << "ipvt[" << i << "] " << actual.ipvt[i] << " != " << expected.ipvt[i];
          ++mismatches;
        }
        if (!same_value(actual.b[i], expected.b[i])) {
          ADD_FAILURE() << "b[" << i << "] " << actual.b[i] << " != " << expected.b[i];
          ++mismatches;
        }
        for (int j = 0; j < n && mismatches < 5; ++j) {
          const double element = actual.rows[i][j];
          if (!same_value(element, expected.rows[i][j])) {
            ADD_FAILURE() << "A[" << i << "][" << j << "] " << element
                          << " != " << expected.rows[i][j];
            ++mismatches;
          }
          const bool outside = !structure.has(i, j);
          if (outside && (j >= i ? std::bit_cast<std::uint64_t>(element) != 0 : element != 0.0)) {
            ADD_FAILURE() << "A[" << i << "][" << j << "] " << element
                          << " lies outside the structure";
            ++mismatches;
          }
        }
      }
    }
  }
}

// Systems from the solver's contract, solved in a child so that a stop is
// observed as it happens to a real run.
struct small_case {
  const char* name;
  int n;
  std::vector<double> A;  // row-major
  std::vector<double> b;
  std::vector<int> ipvt;  // expected after the call, also after a stop
  bool singular;
  std::vector<double> x;  // expected solution; NaN stands for any NaN
};

void PrintTo(const small_case& c, std::ostream* os) { *os << c.name; }

class SmallSystems : public ::testing::TestWithParam<small_case> {};

TEST_P(SmallSystems, PivotsStopsAndSolution) {
  const small_case& c = GetParam();
  shared_system system(c.n, c.A, c.b);
  const shared_system::child_outcome outcome = system.solve_in_child();

  for (int i = 0; i < c.n; ++i) EXPECT_EQ(system.ipvt()[i], c.ipvt[i]) << "ipvt[" << i << "]";
  EXPECT_TRUE(system.row_pointers_unchanged());
  if (c.singular) {
    EXPECT_FALSE(outcome.returned);
    EXPECT_EQ(outcome.exit_status, 1);
    EXPECT_EQ(outcome.stderr_text, kSingularMessage);  // exact: no line end
    for (int i = 0; i < c.n; ++i) EXPECT_PRED2(same_value, system.b()[i], c.b[i]) << "b untouched";
  } else {
    ASSERT_TRUE(outcome.returned) << outcome.stderr_text;
    EXPECT_EQ(outcome.stderr_text, "");
    for (int i = 0; i < c.n; ++i) {
      if (std::isnan(c.x[i])) {
        EXPECT_TRUE(std::isnan(system.b()[i])) << "x[" << i << "]";
      } else if (std::isinf(c.x[i])) {
        EXPECT_EQ(system.b()[i], c.x[i]) << "x[" << i << "]";
      } else {
        EXPECT_NEAR(system.b()[i], c.x[i], 1e-15 * std::fabs(c.x[i])) << "x[" << i << "]";
      }
    }
    EXPECT_PRED2(same_value, outcome.return_value, system.b()[0]);
  }
  // Whatever the outcome, every elimination step has run.
  expect_matches_reference(c.n, c.A, c.b);
}

INSTANTIATE_TEST_SUITE_P(
    LuSolve, SmallSystems,
    ::testing::Values(
        small_case{"OrderOne", 1, {4}, {2}, {1}, false, {0.5}},
        small_case{"OrderOneNegative", 1, {-8}, {2}, {1}, false, {-0.25}},
        small_case{"OrderOnePlusZero", 1, {0.0}, {2}, {0}, true, {}},
        small_case{"OrderOneMinusZero", 1, {-0.0}, {2}, {0}, true, {}},
        small_case{
            "TiedMagnitudesKeepTheUpperRow", 2, {3, 2, -3, 1}, {5, -2}, {1, 1}, false, {1, 1}},
        small_case{
            "LargerMagnitudeBelowIsChosen", 2, {1, 2, -3, 1}, {3, -2}, {2, -1}, false, {1, 1}},
        small_case{"ThreeByThreeWithTieInStepTwo",
                   3,
                   {2, 1, 1, 4, -6, 0, -2, 7, 2},
                   {5, -2, 9},
                   {2, 2, -1},
                   false,
                   {1, 1, 2}},
        small_case{"ZeroColumnStopsAfterTheElimination", 2, {0, 1, 0, 2}, {1, 2}, {1, 0}, true, {}},
        small_case{"LastPivotBecomesExactlyZero", 2, {1, 2, 2, 4}, {1, 2}, {2, 0}, true, {}},
        small_case{"MinusZeroPivotOnTheDiagonal", 2, {-0.0, 1, 0.0, 1}, {1, 2}, {1, 0}, true, {}},
        small_case{"MinusZeroPivotAfterAnUpdate",
                   3,
                   {1, 1, 0, 0, -0.0, 1, 0, 0, 1},
                   {1, 2, 3},
                   {1, 2, 0},
                   true,
                   {}},
        small_case{"MinusZeroLastDiagonal", 2, {1, 0, 0, -0.0}, {1, 2}, {1, 0}, true, {}},
        small_case{"NaNOnTheDiagonalStaysThePivot",
                   2,
                   {kNaN, 1, 5, 1},
                   {1, 2},
                   {1, 1},
                   false,
                   {kNaN, kNaN}},
        small_case{"NaNBelowTheDiagonalIsNeverChosen",
                   2,
                   {1, 1, kNaN, 1},
                   {1, 2},
                   {1, 1},
                   false,
                   {kNaN, kNaN}},
        // inf * (+-0) is NaN: the substitution may not pass by the zeros of
        // the factors once b or an unknown is infinite.
        small_case{"InfiniteRightHandSideMeetsAZeroMultiplier",
                   2,
                   {1, 0, 0, 1},
                   {kInf, 1},
                   {1, 1},
                   false,
                   {kNaN, kNaN}},
        small_case{"InfiniteUnknownMeetsAZeroOfTheUpperFactor",
                   2,
                   {1, 0, 0, 1},
                   {1, kInf},
                   {1, 1},
                   false,
                   {kNaN, kInf}},
        small_case{"TinyPivotIsAccepted",
                   2,
                   {1e-300, 0, 0, 1e-300},
                   {1e-300, 2e-300},
                   {1, 1},
                   false,
                   {1, 2}}),
    [](const ::testing::TestParamInfo<small_case>& info) { return std::string(info.param.name); });

// The two rules that make the row-wise update differ from a naive one.
TEST(LuSolve, ZeroMultiplierStillUpdatesItsRow) {
  // Row 2's multiplier is -0; inf * -0 + 1 is NaN, which a skip of zero
  // multipliers would leave at 1.
  std::vector<double> A = {1, kInf, 0, 0, 1, 0, 0, 0, 1};
  std::vector<int> ipvt(3);
  std::vector<double> b = {1, 1, 1};
  std::vector<double*> rows = {&A[0], &A[3], &A[6]};
  lu_solve(3, rows.data(), ipvt.data(), b.data());
  EXPECT_TRUE(std::isnan(A[4]));
  EXPECT_TRUE(std::isnan(b[0]));
}

TEST(LuSolve, ZeroInThePivotRowSkipsTheColumn) {
  // The NaN pivot makes row 2's multiplier NaN; column 2 of the pivot row is 0,
  // so A(2, 2) keeps its 1 instead of becoming 0 * NaN + 1.
  std::vector<double> A = {kNaN, 0, 1, 1};
  std::vector<int> ipvt(2);
  std::vector<double> b = {1, 1};
  std::vector<double*> rows = {&A[0], &A[2]};
  lu_solve(2, rows.data(), ipvt.data(), b.data());
  EXPECT_TRUE(std::isnan(A[2]));
  EXPECT_EQ(A[3], 1.0);
}

TEST(LuSolve, ParityOfPermutationMatrices) {
  // For a permutation matrix every pivot is the column's single 1, so the
  // parity is the sign of the permutation and x is b permuted back exactly.
  std::mt19937_64 random(20240601);
  for (int n = 1; n <= 9; ++n) {
    for (int trial = 0; trial < 20; ++trial) {
      std::vector<int> column_of_row(n);
      std::iota(column_of_row.begin(), column_of_row.end(), 0);
      std::shuffle(column_of_row.begin(), column_of_row.end(), random);
      int sign = 1;
      for (int i = 0; i < n; ++i) {
        for (int j = i + 1; j < n; ++j) {
          if (column_of_row[i] > column_of_row[j]) sign = -sign;
        }
      }
      std::vector<double> A(static_cast<std::size_t>(n) * n, 0.0);
      std::vector<double*> rows;
      std::vector<double> b(n);
      for (int i = 0; i < n; ++i) {
        A[static_cast<std::size_t>(i) * n + column_of_row[i]] = 1.0;
        rows.push_back(&A[static_cast<std::size_t>(i) * n]);
        b[i] = 10.0 + column_of_row[i];
      }
      std::vector<int> ipvt(n);
      const double returned = lu_solve(n, rows.data(), ipvt.data(), b.data());
      EXPECT_EQ(ipvt[n - 1], sign) << "n = " << n;
      for (int i = 0; i < n; ++i) EXPECT_EQ(b[i], 10.0 + i) << "n = " << n;
      EXPECT_EQ(returned, b[0]);
    }
  }
}

TEST(LuSolve, RandomSystemsAreSolvedAccurately) {
  std::mt19937_64 random(7);
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  for (int n = 1; n <= 60; ++n) {
    for (const bool diagonally_dominant : {true, false}) {
      std::vector<double> A(static_cast<std::size_t>(n) * n);
      for (double& element : A) element = uniform(random);
      if (diagonally_dominant) {
        for (int i = 0; i < n; ++i) A[static_cast<std::size_t>(i) * n + i] += n;
      }
      std::vector<double> x(n);
      for (double& element : x) element = uniform(random);
      std::vector<double> b(n, 0.0);
      for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) b[i] += A[static_cast<std::size_t>(i) * n + j] * x[j];
      }
      const std::vector<double> A_original = A;
      const std::vector<double> b_original = b;
      std::vector<double*> rows;
      for (int i = 0; i < n; ++i) rows.push_back(&A[static_cast<std::size_t>(i) * n]);
      std::vector<int> ipvt(n);
      lu_solve(n, rows.data(), ipvt.data(), b.data());

      double residual = 0.0;
      for (int i = 0; i < n; ++i) {
        double row_sum = -b_original[i];
        for (int j = 0; j < n; ++j)
          row_sum += A_original[static_cast<std::size_t>(i) * n + j] * b[j];
        residual = std::max(residual, std::fabs(row_sum));
      }
      EXPECT_LT(residual, 1e-12 * n) << "n = " << n;
      if (diagonally_dominant) {
        for (int i = 0; i < n; ++i) EXPECT_NEAR(b[i], x[i], 1e-13) << "n = " << n;
      }
      for (int i = 0; i < n - 1; ++i) {
        EXPECT_GE(ipvt[i], i + 1);
        EXPECT_LE(ipvt[i], n);
      }
    }
  }
}

// Random matrices, dense and sparse, with exact zeros of both signs, ties,
// infinities and NaN in chosen places: the row-wise production loops must
// leave exactly what the column-wise transcription leaves, stop or no stop.
TEST(LuSolve, BitIdenticalToTheColumnWiseElimination) {
  std::mt19937_64 random(42);
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  const std::vector<double> specials = {0.0,  -0.0,  1.0,  -1.0,     2.0,  0.5,
                                        kInf, -kInf, kNaN, 4.9e-324, 1e308};

  struct value_mix {
    const char* name;
    double zero_share;     // exact +0 or -0
    double special_share;  // a value from `specials`
    int small_integers;    // 0: uniform values; else integers in [-k, k] to create ties
  };
  const std::vector<value_mix> mixes = {
      {"dense", 0.0, 0.0, 0},         {"sparse", 0.8, 0.0, 0},
      {"integer ties", 0.3, 0.0, 2},  {"signed zeros and specials", 0.5, 0.05, 0},
      {"many specials", 0.3, 0.3, 3}, {"sparse with a few specials", 0.85, 0.01, 0},
  };
  // Every order up to 24, then orders on both sides of the elimination's
  // blocks of 16 steps and of its groups of 32 columns.
  std::vector<int> orders(24);
  std::iota(orders.begin(), orders.end(), 1);
  orders.insert(orders.end(), {31, 32, 33, 40, 65});
  for (const value_mix& mix : mixes) {
    SCOPED_TRACE(mix.name);
    for (const int n : orders) {
      for (int trial = 0; trial < 4; ++trial) {
        const auto element_of_mix = [&] {
          const double draw = std::abs(uniform(random));
          if (draw < mix.zero_share) return uniform(random) < 0 ? -0.0 : 0.0;
          if (draw < mix.zero_share + mix.special_share)
            return specials[random() % specials.size()];
          if (mix.small_integers > 0)
            return static_cast<double>(static_cast<int>(random() % (2 * mix.small_integers + 1)) -
                                       mix.small_integers);
          return uniform(random);
        };
        std::vector<double> A(static_cast<std::size_t>(n) * n);
        for (double& element : A) element = element_of_mix();
        // A strong diagonal in half the trials lets most systems run to a
        // solution; the other half reaches the singular stop often.
        if (trial % 2 == 0) {
          for (int i = 0; i < n; ++i)
            A[static_cast<std::size_t>(i) * n + i] = 4.0 + uniform(random);
        }
        // b from the same mix: its zeros, -0 and non-finite values decide
        // which products the substitution may leave out.
        std::vector<double> b(n);
        for (double& element : b) element = element_of_mix();
        SCOPED_TRACE("n = " + std::to_string(n) + ", trial " + std::to_string(trial));
        expect_matches_reference(n, A, b);
      }
    }
  }
}

TEST(LuSolve, BitIdenticalOnDenseRandomMatricesUpTo600) {
  std::mt19937_64 random(600);
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  for (const int n : {48, 63, 64, 97, 128, 129, 200, 255, 256, 257, 333, 400, 502, 542, 600}) {
    SCOPED_TRACE("n = " + std::to_string(n));
    std::vector<double> A(static_cast<std::size_t>(n) * n);
    for (double& element : A) element = uniform(random);
    std::vector<double> b(n);
    for (double& element : b) element = uniform(random);
    expect_matches_reference(n, A, b);
  }
}

// Systems that once told a kernel set apart from the column-wise elimination,
// or that guard a rule a kernel could break unseen by the random tables.
TEST(LuSolve, BitIdenticalOnFixedSystems) {
  struct fixed_system {
    const char* name;
    int n;
    std::vector<double> A;  // row-major
    std::vector<double> b;
  };
  // A -0 in the last column of a row's held-back chunk (column 16, the first
  // right of the first block): the zero multiplier of step 0 must still
  // update it, since -0 + +0 is +0.
  fixed_system minus_zero_at_the_block_edge{"minus zero at the block edge", 48, {}, {}};
  {
    fixed_system& s = minus_zero_at_the_block_edge;
    s.A.assign(static_cast<std::size_t>(s.n) * s.n, 0.0);
    for (int i = 0; i < s.n; ++i) s.A[static_cast<std::size_t>(i) * s.n + i] = 4.0;
    s.A[17] = 1.0;
    s.A[20 * 48 + 0] = -1.0;
    s.A[20 * 48 + 16] = -0.0;
    s.b.assign(static_cast<std::size_t>(s.n), 1.0);
  }
  for (const fixed_system& s : {minus_zero_at_the_block_edge}) {
    SCOPED_TRACE(s.name);
    expect_matches_reference(s.n, s.A, s.b);
  }
}

// The model's pattern in miniature: every row holds a few runs of N
// consecutive non-zeros, one run per field it couples, so that most
// multipliers and most pivot-row elements are exact zeros. Chosen elements
// are then replaced by -0, an infinity or NaN.
std::vector<double> matrix_with_runs(int N, int fields, std::mt19937_64& random) {
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  const int n = N * fields + 2;
  std::vector<double> A(static_cast<std::size_t>(n) * n, 0.0);
  for (int i = 0; i < n; ++i) {
    for (const int shift : {0, 3, 7}) {
      const int field = (i / N + shift) % fields;
      for (int j = field * N; j < (field + 1) * N; ++j)
        A[static_cast<std::size_t>(i) * n + j] = uniform(random);
    }
    A[static_cast<std::size_t>(i) * n + i] = 2.0 + uniform(random);
  }
  return A;
}

TEST(LuSolve, BitIdenticalOnMatricesWithRunsOfNonZeros) {
  struct planted_values {
    const char* name;
    double replacement;
    int count;  // elements replaced, chosen among the non-zeros
  };
  for (const planted_values& variant :
       {planted_values{"plain", 0.0, 0}, planted_values{"minus zeros", -0.0, 400},
        planted_values{"infinities", kInf, 2}, planted_values{"NaN", kNaN, 1}}) {
    for (const int N : {27, 25}) {
      SCOPED_TRACE(std::string(variant.name) + ", N = " + std::to_string(N));
      std::mt19937_64 random(static_cast<unsigned>(N));
      std::vector<double> A = matrix_with_runs(N, 20, random);
      const int n = N * 20 + 2;
      for (int replaced = 0; replaced < variant.count;) {
        const std::size_t index = random() % A.size();
        if (A[index] != 0.0) {
          A[index] = variant.replacement;
          ++replaced;
        }
      }
      std::vector<double> b(n);
      for (int i = 0; i < n; ++i) b[i] = 1.0 / (i + 1);
      expect_matches_reference(n, A, b);
    }
  }
}

std::vector<double> row_major(const dense_system& system) {
  std::vector<double> A;
  for (int i = 0; i < system.n; ++i) A.insert(A.end(), system.A[i], system.A[i] + system.n);
  return A;
}

constexpr auto kStructured = lu_kernels::elimination_path::structured;
constexpr auto kPlain = lu_kernels::elimination_path::plain;

// The assembled systems of both programs, at low, middle and high
// frequencies, and at a frequency of 0, where the particle response turns NaN
// and the elimination ends in the singular stop.
TEST(LuSolve, BitIdenticalOnTheModelSystems) {
  for (const configuration* cfg_of : {&testing::n27(), &testing::n25()}) {
    const configuration& cfg = *cfg_of;
    for (const auto& pars : {testing::realistic_parameters(), testing::order_one_parameters()}) {
      for (const double f : {1e-3, 2.51189, 1e4, 0.0}) {
        SCOPED_TRACE("n = " + std::to_string(cfg.n) + ", f = " + std::to_string(f) +
                     ", p0 = " + std::to_string(pars[0]) + ", p1 = " + std::to_string(pars[1]));
        const dense_system system = testing::assembled(cfg, pars, f);
        expect_matches_reference(cfg.n, row_major(system), system.b,
                                 f == 0.0 ? kPlain : kStructured);
      }
    }
  }
}

// Every system of a run over 1000 frequencies of the bundled example
// (1 mHz .. 10 kHz), for each program: the structured elimination, with the
// transcription's bits on every kernel set.
class ModelSweep : public ::testing::TestWithParam<int> {};

TEST_P(ModelSweep, BitIdenticalAtEveryFrequency) {
  // Thousands of systems of a few MB are made and released here: keep the
  // memory in the process rather than mapping it afresh for each (which took
  // two thirds of the test's time).
  mallopt(M_MMAP_THRESHOLD, 64 << 20);
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
  const configuration& cfg = GetParam() == 27 ? testing::n27() : testing::n25();
  const testing::parameters pars = testing::realistic_parameters();
  const int stride = testing::kSanitized ? 25 : 1;
  for (int k = 0; k < 1000 && !HasFailure(); k += stride) {
    const double f = testing::sweep_frequency(k);
    SCOPED_TRACE("f = " + std::to_string(f));
    const dense_system system = testing::assembled(cfg, pars, f);
    expect_matches_reference(cfg.n, row_major(system), system.b, kStructured,
                             {input_read::entries});
  }
}

INSTANTIATE_TEST_SUITE_P(LuSolve, ModelSweep, ::testing::Values(27, 25),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::string(info.param == 27 ? "N27" : "N25");
                         });

// The parameter sets of the accuracy tests, and the edge cases of the model
// whose entries include -0 (1 - p18 = 0 and p21 + p22 = 0 multiply negative
// terms) or lose a factor (p0 = 0), over 1 mHz .. 10 kHz: none may leave the
// structured elimination.
TEST(LuSolve, BitIdenticalOnTheModelsParameterSets) {
  const auto with = [](std::initializer_list<std::pair<int, double>> changes) {
    testing::parameters p = testing::order_one_parameters();
    for (const auto& [index, value] : changes) p[static_cast<std::size_t>(index)] = value;
    return p;
  };
  const std::pair<const char*, testing::parameters> sets[] = {
      {"order one", testing::order_one_parameters()},
      {"realistic", testing::realistic_parameters()},
      {"wide", testing::wide_parameters()},
      {"p18 = 1", with({{18, 1.0}})},
      {"p21 + p22 = 0", with({{21, 0.3}, {22, -0.3}})},
      {"p0 = 0", with({{0, 0.0}})},
  };
  // Every decade under a sanitizer, whose instrumentation makes the
  // transcription ten times as slow; every second half decade otherwise.
  const int step = testing::kSanitized ? 6 : 2;
  for (const auto& [name, pars] : sets) {
    for (const configuration* cfg : {&testing::n27(), &testing::n25()}) {
      for (int k = -6; k <= 8; k += step) {
        const double f = std::pow(10.0, k / 2.0);
        SCOPED_TRACE(std::string(name) + ", n = " + std::to_string(cfg->n) +
                     ", f = " + std::to_string(f));
        const dense_system system = testing::assembled(*cfg, pars, f);
        expect_matches_reference(cfg->n, row_major(system), system.b, kStructured);
      }
    }
  }
}

struct routed_system {
  const char* name;
  int n;
  std::vector<double> A;  // row-major
  std::vector<double> b;
  lu_kernels::elimination_path path;
};

// A full matrix of order 80, more elements than the structured elimination
// copies at first, with the overflow of "an update that overflows" below:
// the restart must restore every element.
routed_system full_matrix_that_overflows() {
  const int n = 80;
  std::mt19937_64 random(80);
  std::uniform_real_distribution<double> uniform(-0.5, 0.5);
  routed_system system{"an overflow in a full matrix", n, {}, {}, kPlain};
  for (int k = 0; k < n * n; ++k) system.A.push_back(uniform(random));
  for (int k = 0; k < n; ++k) system.b.push_back(uniform(random));
  system.A[0] = 1, system.A[1] = 1e308;
  system.A[n] = -1, system.A[n + 1] = 1e308;
  return system;
}

// What sends a solve to the plain elimination, one system each, and a case
// that looks alike but stays structured: the plain elimination's bits are the
// transcription's too.
TEST(LuSolve, PlainEliminationTakesWhatTheMasksCannot) {
  const routed_system systems[] = {
      // inf * (+-0) is NaN: a zero multiplier no longer leaves a row alone.
      {"an infinity in A", 3, {1, kInf, 0, 0, 1, 0, 0, 0, 1}, {1, 1, 1}, kPlain},
      {"a NaN in A", 3, {2, 1, 0, 1, kNaN, 1, 0, 1, 2}, {1, 2, 3}, kPlain},
      // Column 1 cancels to zeros in step 0: the multipliers of step 1 are NaN.
      {"a zero pivot before the last step", 3, {1, 1, 1, 1, 1, 2, 2, 2, 3}, {1, 2, 3}, kPlain},
      // 1e308 * 1 + 1e308 overflows in step 0's update.
      {"an update that overflows", 2, {1, 1e308, -1, 1e308}, {1, 2}, kPlain},
      // The multiplier -(1e-300 / 1e300) underflows to -0: the structured
      // elimination takes it as it comes.
      {"a multiplier that underflows to zero",
       3,
       {1e300, 1, 2, 1e-300, 1, 3, 1, 2, 5},
       {1, 2, 3},
       kStructured},
      {"the last pivot exactly zero", 2, {1, 2, 2, 4}, {1, 2}, kStructured},
      full_matrix_that_overflows(),
  };
  for (const routed_system& system : systems) {
    SCOPED_TRACE(system.name);
    expect_matches_reference(system.n, system.A, system.b, system.path);
  }
}

// A zero pivot at the last step of a block, with no row below it that could
// take its place: the block ends before the zero could spread through its own
// columns, and only the pivot itself tells that the system is singular. Upper
// triangular matrices of every order from 17 to 40, with the zero at the end
// of the first block and, from order 33, of the second.
TEST(LuSolve, ZeroPivotAtTheLastStepOfABlockStops) {
  constexpr int kBlockSteps = lu_kernels::kBlockSteps;
  std::mt19937_64 random(1740);
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  for (int n = kBlockSteps + 1; n <= 40; ++n) {
    for (int zero_step = kBlockSteps - 1; zero_step < n - 1; zero_step += kBlockSteps) {
      SCOPED_TRACE("n = " + std::to_string(n) + ", zero pivot at step " +
                   std::to_string(zero_step));
      std::vector<double> A(static_cast<std::size_t>(n) * n, 0.0);
      for (int i = 0; i < n; ++i) {
        A[static_cast<std::size_t>(i) * n + i] = 2.0 + uniform(random);
        for (int j = i + 1; j < n; ++j) A[static_cast<std::size_t>(i) * n + j] = uniform(random);
      }
      A[static_cast<std::size_t>(zero_step) * n + zero_step] = 0.0;
      std::vector<double> b(n);
      for (double& element : b) element = uniform(random);
      expect_matches_reference(n, A, b, kPlain);
    }
  }
}

// A second right-hand side solved with the factors that lu_solve left gives
// the bits of a fresh lu_solve of that right-hand side.
TEST(LuSubstitute, SolvesAnotherRightHandSideWithTheFactors) {
  std::mt19937_64 random(5);
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  std::vector<std::vector<double>> matrices;
  for (const int n : {1, 2, 17, 100}) {
    std::vector<double> A(static_cast<std::size_t>(n) * n);
    for (double& element : A) element = uniform(random) < -0.5 ? 0.0 : uniform(random);
    for (int i = 0; i < n; ++i) A[static_cast<std::size_t>(i) * n + i] = 3.0;
    matrices.push_back(A);
  }
  const configuration& cfg = testing::n27();
  const dense_system model = testing::assembled(cfg, testing::realistic_parameters(), 31.6);
  matrices.emplace_back();
  for (int i = 0; i < cfg.n; ++i)
    matrices.back().insert(matrices.back().end(), model.A[i], model.A[i] + cfg.n);

  for (const std::vector<double>& A : matrices) {
    const int n = static_cast<int>(std::lround(std::sqrt(static_cast<double>(A.size()))));
    SCOPED_TRACE("n = " + std::to_string(n));
    std::vector<double> first_b(n), second_b(n);
    for (double& element : first_b) element = uniform(random);
    for (double& element : second_b) element = uniform(random);
    second_b[0] = -0.0;  // a signed zero, which an update must not lose

    plain_system factored(n, A, first_b);
    lu_solve(n, factored.rows.data(), factored.ipvt.data(), factored.b.data());
    std::vector<double> substituted = second_b;
    const double returned =
        lu_substitute(n, factored.rows.data(), factored.ipvt.data(), substituted.data());

    plain_system fresh(n, A, second_b);
    lu_solve(n, fresh.rows.data(), fresh.ipvt.data(), fresh.b.data());
    EXPECT_PRED2(same_value, returned, substituted[0]);
    for (int i = 0; i < n; ++i) EXPECT_PRED2(same_value, substituted[i], fresh.b[i]) << i;
  }
}

// Where lu_solve would stop, the variant without the stop reports it and
// leaves b as it was; elsewhere it gives lu_solve's bits.
TEST(LuSolve, UnlessSingularReportsInsteadOfStopping) {
  const std::vector<double> singular = {1.0, 2.0, 2.0, 4.0};
  plain_system stopped(2, singular, {1.0, -0.0});
  EXPECT_FALSE(
      lu_solve_unless_singular(2, stopped.rows.data(), stopped.ipvt.data(), stopped.b.data()));
  EXPECT_PRED2(same_value, stopped.b[0], 1.0);
  EXPECT_PRED2(same_value, stopped.b[1], -0.0);

  const std::vector<double> regular = {1e-3, 2.0, 3.0, -0.0};
  plain_system solved(2, regular, {1.0, 5.0});
  plain_system expected(2, regular, {1.0, 5.0});
  EXPECT_TRUE(lu_solve_unless_singular(2, solved.rows.data(), solved.ipvt.data(), solved.b.data()));
  lu_solve(2, expected.rows.data(), expected.ipvt.data(), expected.b.data());
  for (int i = 0; i < 2; ++i) EXPECT_PRED2(same_value, solved.b[i], expected.b[i]) << i;
  EXPECT_EQ(solved.ipvt, expected.ipvt);
}

// The bit helpers of the held-back updates, on their own: the quarters (runs
// of 4 columns) where a mask has bits from a first column on, the columns of
// those quarters inside the row, and the chunks of W columns that cover them.
TEST(QuarterBits, QuartersColumnsAndChunks) {
  struct bit_case {
    const char* name;
    int n;
    int first_column;  // a multiple of 8, as the first column right of a block is
    std::vector<int> columns;
    std::vector<int> quarters;
    std::vector<int> marked;  // the columns of those quarters inside the row
    std::vector<int> chunks2, chunks4, chunks8;
  };
  const bit_case cases[] = {
      {"one column", 64, 0, {0}, {0}, {0, 1, 2, 3}, {0, 2}, {0}, {0}},
      {"the second quarter, in the first chunk of 8",
       64,
       0,
       {5, 6, 7},
       {1},
       {4, 5, 6, 7},
       {4, 6},
       {4},
       {0}},
      {"columns left of the first are left out",
       64,
       16,
       {3, 20},
       {5},
       {20, 21, 22, 23},
       {20, 22},
       {20},
       {16}},
      {"a quarter on each side of a mask word",
       130,
       0,
       {63, 64},
       {15, 16},
       {60, 61, 62, 63, 64, 65, 66, 67},
       {60, 62, 64, 66},
       {60, 64},
       {56, 64}},
      {"a quarter that the row ends in", 66, 64, {65}, {16}, {64, 65}, {64}, {64}, {64}},
      {"the second word of quarters",
       300,
       256,
       {290},
       {72},
       {288, 289, 290, 291},
       {288, 290},
       {288},
       {288}},
  };
  const auto set_bits = [](const std::vector<std::uint64_t>& words) {
    std::vector<int> bits;
    for (std::size_t word = 0; word < words.size(); ++word) {
      for (int bit = 0; bit < 64; ++bit) {
        if ((words[word] >> bit) & 1u) bits.push_back(static_cast<int>(word) * 64 + bit);
      }
    }
    return bits;
  };
  const auto chunks = [](auto width, const bit_case& c,
                         const std::vector<std::uint64_t>& quarters) {
    using kernels = lu_kernels::structured_kernels<emulated_lanes<decltype(width)::value>>;
    std::vector<int> columns(static_cast<std::size_t>(c.n));
    std::vector<std::uint64_t> mask(static_cast<std::size_t>((c.n + 63) / 64), 0);
    const int count = kernels::chunks_of_quarters(quarters.data(), lu_kernels::quarter_words(c.n),
                                                  c.first_column / lu_kernels::kQuarter, c.n,
                                                  columns.data(), mask.data());
    columns.resize(static_cast<std::size_t>(count));
    return std::make_pair(columns, mask);
  };
  for (const bit_case& c : cases) {
    SCOPED_TRACE(c.name);
    const int words = (c.n + 63) / 64;
    std::vector<std::uint64_t> mask(static_cast<std::size_t>(words), 0);
    for (const int j : c.columns)
      mask[static_cast<std::size_t>(j / 64)] |= std::uint64_t{1} << (j % 64);
    std::vector<std::uint64_t> quarters(static_cast<std::size_t>(lu_kernels::quarter_words(c.n)),
                                        0);
    lu_kernels::add_quarters(mask.data(), words, c.first_column, quarters.data());
    EXPECT_EQ(set_bits(quarters), c.quarters);
    const auto [columns2, marked] = chunks(std::integral_constant<int, 2>{}, c, quarters);
    EXPECT_EQ(set_bits(marked), c.marked);
    EXPECT_EQ(columns2, c.chunks2);
    EXPECT_EQ(chunks(std::integral_constant<int, 4>{}, c, quarters).first, c.chunks4);
    EXPECT_EQ(chunks(std::integral_constant<int, 8>{}, c, quarters).first, c.chunks8);
  }
}

// Clearing a system for the next frequency, after what may have happened to
// it: every element of A, b and ipvt must be a +0 again, the -0 multipliers
// of the elimination and its fill included, also where the structure still
// holds the factors of an earlier solve.
TEST(DenseSystem, ClearLeavesOnlyPlusZeros) {
  struct history {
    const char* name;
    double f;
    bool solved;     // the elimination ran on the assembled system
    bool nan_entry;  // an entry is NaN: the plain elimination takes it
  };
  const history histories[] = {
      {"solved", 2.51189, true, false},
      {"singular (f = 0)", 0.0, true, false},
      {"plain elimination", 10.0, true, true},
      {"assembled, not solved, after a solve", 1e3, false, false},
  };
  const configuration& cfg = testing::n27();
  dense_system system = make_dense_system(cfg.n);
  for (const history& h : histories) {
    SCOPED_TRACE(h.name);
    assemble_system(cfg, testing::realistic_parameters().data(), h.f, system.A.data(),
                    system.b.data());
    if (h.nan_entry) system.A[5][5] = kNaN;
    if (h.solved) {
      const entry_list entries = entries_of(cfg.n, row_major(system));
      lu_solve_unless_singular(cfg.n, system.A.data(), system.ipvt.data(), system.b.data(),
                               system.structure, entries.positions());
    }
    clear(system);
    EXPECT_EQ(system.structure.n, 0);
    const auto plus_zero = [](double x) { return std::bit_cast<std::uint64_t>(x) == 0; };
    EXPECT_TRUE(std::all_of(system.storage.begin(), system.storage.end(), plus_zero));
    EXPECT_TRUE(std::all_of(system.b.begin(), system.b.end(), plus_zero));
    EXPECT_TRUE(std::all_of(system.ipvt.begin(), system.ipvt.end(), [](int p) { return p == 0; }));
  }
}

TEST(LuKernels, TheGenericKernelsRunEverywhereAndTheFastestIsSupported) {
  EXPECT_TRUE(lu_kernels::is_supported(lu_kernels::instruction_set::generic));
  EXPECT_TRUE(lu_kernels::is_supported(lu_kernels::fastest_supported()));
  for (const auto isa : {lu_kernels::instruction_set::avx2, lu_kernels::instruction_set::avx512}) {
    if (!lu_kernels::is_supported(isa))
      std::printf("This processor lacks %s: its kernels are not tested here.\n", name_of(isa));
  }
}

}  // namespace
}  // namespace eis
