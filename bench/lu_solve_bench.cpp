// Time per solve of the assembled systems of both programs (realistic
// parameters; a low, a middle and a high frequency) for:
//  - production: the elimination as the programs call it (fastest kernels
//    here, the entries of A listed, a structure kept from one solve to the
//    next);
//  - kernels/<set>: the elimination with each instruction set this processor
//    runs (all give the same bits), reading all of A;
//  - transcription: the column-by-column reference;
//  - dgesv: LAPACK dgesv from OpenBLAS on one thread, on the same matrix
//    (transposed into column-major order before the clock starts);
// the same on a dense random matrix of order 542 (no zeros to exploit);
// fresh/...: lu_solve as documented, on arrays allocated before each call
// and freed after it, as a caller of lu_solve alone does;
// the sweep: the systems of 1000 frequencies (1 mHz .. 10 kHz), each solved by
// every kernel set in turn, with the median time per solve of each; and the
// frequency loop of a whole run, 1000 frequencies, assembly included, timed in
// this process with lu_solve and with the transcription.
//
// Only the solve is timed (manual time); restoring the matrix is not.
// bench/compare_revisions.sh runs this benchmark side by side with the one of
// an earlier revision.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "model/collocation/assembly/assemble_system.h"
#include "model/collocation/assembly/system_pattern.h"
#include "model/collocation/configurations/program_configurations.h"
#include "solver/elimination/lu_kernels.h"
#include "solver/elimination/lu_reference.h"
#include "solver/elimination/lu_solve.h"
#include "solver/refinement/compact_system.h"
#include "solver/refinement/dense_system.h"
#include "tests/support/model_fixtures.h"

extern "C" {
void dgesv_(const int* n, const int* nrhs, double* a, const int* lda, int* ipiv, double* b,
            const int* ldb, int* info);
void openblas_set_num_threads(int threads);
}

namespace eis {
namespace {

// Where the entries of the model's systems may be: what the programs tell
// the elimination (nullptr for the dense random matrix).
using solve_function = void (*)(int n, double** A, int* ipvt, double* b,
                                const entry_positions* entries);

entry_positions positions_of(const entry_pattern& pattern) {
  return {pattern.row_start.data(), pattern.column.data()};
}

// A dense random system of order n, values uniform in [-1, 1].
dense_system random_system(int n) {
  dense_system system = make_dense_system(n);
  std::mt19937_64 random(542);
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  for (double& element : system.storage) element = uniform(random);
  for (double& element : system.b) element = uniform(random);
  return system;
}

// One system and a working copy that every iteration starts from; for the
// model's systems, the positions of their entries.
class model_system {
 public:
  model_system(const configuration& cfg, double f)
      : original_(testing::assembled(cfg, testing::realistic_parameters(), f)),
        work_(make_dense_system(cfg.n)),
        pattern_(assembled_pattern(cfg)) {}
  explicit model_system(dense_system original)
      : original_(std::move(original)), work_(make_dense_system(original_.n)) {}

  int n() const { return original_.n; }
  void restore() {
    work_.storage = original_.storage;
    work_.b = original_.b;
  }
  dense_system& work() { return work_; }
  const dense_system& original() const { return original_; }
  // nullptr for a matrix that is not the model's.
  const entry_positions* entries() const { return pattern_.n == 0 ? nullptr : &entries_; }

 private:
  dense_system original_;
  dense_system work_;
  entry_pattern pattern_;
  entry_positions entries_ = positions_of(pattern_);
};

void time_solves_of(benchmark::State& state, model_system& system, solve_function solve) {
  for (auto _ : state) {
    system.restore();
    dense_system& work = system.work();
    const auto start = std::chrono::steady_clock::now();
    solve(system.n(), work.A.data(), work.ipvt.data(), work.b.data(), system.entries());
    const auto stop = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(work.b.data());
    state.SetIterationTime(std::chrono::duration<double>(stop - start).count());
  }
}

void time_solves(benchmark::State& state, const configuration& cfg, double f,
                 solve_function solve) {
  model_system system(cfg, f);
  time_solves_of(state, system, solve);
}

void time_dense_solves(benchmark::State& state, int n, solve_function solve) {
  model_system system(random_system(n));
  time_solves_of(state, system, solve);
}

void time_dgesv(benchmark::State& state, const configuration& cfg, double f) {
  model_system system(cfg, f);
  const int n = system.n();
  std::vector<double> column_major(static_cast<std::size_t>(n) * n);
  std::vector<double> b(n);
  std::vector<int> pivots(n);
  for (auto _ : state) {
    for (int i = 0; i < n; ++i) {
      for (int j = 0; j < n; ++j)
        column_major[static_cast<std::size_t>(j) * n + i] = system.original().A[i][j];
    }
    b = system.original().b;
    const int right_hand_sides = 1;
    int info = 0;
    const auto start = std::chrono::steady_clock::now();
    dgesv_(&n, &right_hand_sides, column_major.data(), &n, pivots.data(), b.data(), &n, &info);
    const auto stop = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(b.data());
    state.SetIterationTime(std::chrono::duration<double>(stop - start).count());
    if (info != 0) state.SkipWithError("dgesv found the matrix singular");
  }
}

// 1000 frequencies spread evenly in log scale over 1 mHz .. 10 kHz, each
// assembled into the zero-filled system and solved, as a run does: the
// production elimination, like the programs, with the system's structure
// (which the clearing of the next frequency reads) and the entries listed.
void time_frequency_loop(benchmark::State& state, const configuration& cfg, solve_function solve) {
  const auto pars = testing::realistic_parameters();
  const entry_pattern pattern = assembled_pattern(cfg);
  const entry_positions entries = positions_of(pattern);
  dense_system system = make_dense_system(cfg.n);
  for (auto _ : state) {
    double last = 0.0;
    for (int k = 0; k < 1000; ++k) {
      const double f = testing::sweep_frequency(k);
      clear(system);
      assemble_system(cfg, pars.data(), f, system.A.data(), system.b.data());
      if (solve == nullptr) {
        lu_solve_unless_singular(cfg.n, system.A.data(), system.ipvt.data(), system.b.data(),
                                 system.structure, entries);
      } else {
        solve(cfg.n, system.A.data(), system.ipvt.data(), system.b.data(), &entries);
      }
      last = system.b[static_cast<std::size_t>(cfg.n) - 1];
    }
    benchmark::DoNotOptimize(last);
  }
}

// The structured elimination with the kernels of `isa`, reading all of A,
// with a structure kept from one solve to the next (one per solver here; the
// benchmark runs on one thread).
void structured(lu_kernels::instruction_set isa, int n, double** A, int* ipvt, double* b,
                factor_structure& structure, const entry_positions* entries = nullptr) {
  if (!lu_kernels::solve_unless_singular_with(isa, n, A, ipvt, b, &structure, nullptr, entries))
    stop_singular();
}

// As the programs call it: the entries of A listed, where they are known.
void production(int n, double** A, int* ipvt, double* b, const entry_positions* entries) {
  static factor_structure structure;
  structured(lu_kernels::fastest_supported(), n, A, ipvt, b, structure, entries);
}
void transcription(int n, double** A, int* ipvt, double* b, const entry_positions*) {
  reference_lu_solve(n, A, ipvt, b);
}
void generic_kernels(int n, double** A, int* ipvt, double* b, const entry_positions*) {
  static factor_structure structure;
  structured(lu_kernels::instruction_set::generic, n, A, ipvt, b, structure);
}
void avx2_kernels(int n, double** A, int* ipvt, double* b, const entry_positions*) {
  static factor_structure structure;
  structured(lu_kernels::instruction_set::avx2, n, A, ipvt, b, structure);
}
void avx512_kernels(int n, double** A, int* ipvt, double* b, const entry_positions*) {
  static factor_structure structure;
  structured(lu_kernels::instruction_set::avx512, n, A, ipvt, b, structure);
}

struct named_solver {
  const char* name;
  solve_function solve;
  lu_kernels::instruction_set needs;
};

const named_solver kKernelSets[] = {
    {"kernels/avx512", avx512_kernels, lu_kernels::instruction_set::avx512},
    {"kernels/avx2", avx2_kernels, lu_kernels::instruction_set::avx2},
    {"kernels/generic", generic_kernels, lu_kernels::instruction_set::generic},
};

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : 0.5 * (values[middle - 1] + values[middle]);
}

// The systems of 1000 frequencies spread evenly in log scale over 1 mHz ..
// 10 kHz (the bundled example), each assembled once and solved with every
// supported kernel set in turn, the order rotating from one frequency to the
// next so that none always comes first after the copy. Counters: the median
// time per solve of each (microseconds).
void sweep_side_by_side(benchmark::State& state, const configuration& cfg) {
  std::vector<named_solver> solvers;
  for (const named_solver& solver : kKernelSets) {
    if (lu_kernels::is_supported(solver.needs)) solvers.push_back(solver);
  }
  const auto pars = testing::realistic_parameters();
  dense_system assembled = make_dense_system(cfg.n);
  dense_system work = make_dense_system(cfg.n);
  std::vector<std::vector<double>> times(solvers.size());
  for (auto _ : state) {
    double total = 0.0;
    for (int k = 0; k < 1000; ++k) {
      const double f = testing::sweep_frequency(k);
      clear(assembled);
      assemble_system(cfg, pars.data(), f, assembled.A.data(), assembled.b.data());
      for (std::size_t turn = 0; turn < solvers.size(); ++turn) {
        const std::size_t which = (static_cast<std::size_t>(k) + turn) % solvers.size();
        work.storage = assembled.storage;
        work.b = assembled.b;
        const auto start = std::chrono::steady_clock::now();
        solvers[which].solve(cfg.n, work.A.data(), work.ipvt.data(), work.b.data(), nullptr);
        const auto stop = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(work.b.data());
        const double seconds = std::chrono::duration<double>(stop - start).count();
        times[which].push_back(seconds);
        total += seconds;
      }
    }
    state.SetIterationTime(total);
  }
  for (std::size_t which = 0; which < solvers.size(); ++which)
    state.counters[solvers[which].name] = median(times[which]) * 1e6;
}

// lu_solve as a caller of it alone calls it: A (n rows, each allocated on its
// own), b and ipvt allocated and filled before each call and freed after it.
void time_fresh_solves_of(benchmark::State& state, const dense_system& original) {
  const int n = original.n;
  const auto row_bytes = sizeof(double) * static_cast<std::size_t>(n);
  for (auto _ : state) {
    auto** A = static_cast<double**>(std::malloc(sizeof(double*) * static_cast<std::size_t>(n)));
    for (int i = 0; i < n; ++i) {
      A[i] = static_cast<double*>(std::malloc(row_bytes));
      std::memcpy(A[i], original.A[static_cast<std::size_t>(i)], row_bytes);
    }
    auto* b = static_cast<double*>(std::malloc(row_bytes));
    std::memcpy(b, original.b.data(), row_bytes);
    auto* ipvt = static_cast<int*>(std::malloc(sizeof(int) * static_cast<std::size_t>(n)));
    const auto start = std::chrono::steady_clock::now();
    lu_solve(n, A, ipvt, b);
    const auto stop = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(b[0]);
    state.SetIterationTime(std::chrono::duration<double>(stop - start).count());
    for (int i = 0; i < n; ++i) std::free(A[i]);
    std::free(A);
    std::free(b);
    std::free(ipvt);
  }
}

void time_fresh_solves(benchmark::State& state, const configuration& cfg, double f) {
  time_fresh_solves_of(state, testing::assembled(cfg, testing::realistic_parameters(), f));
}

void time_fresh_dense_solves(benchmark::State& state, int n) {
  time_fresh_solves_of(state, random_system(n));
}

void register_benchmarks() {
  struct named_frequency {
    const char* name;
    double f;
  };
  const named_frequency frequencies[] = {{"low", 1e-3}, {"middle", 2.51189}, {"high", 1e4}};
  std::vector<named_solver> solvers = {
      {"production", production, lu_kernels::instruction_set::generic}};
  solvers.insert(solvers.end(), std::begin(kKernelSets), std::end(kKernelSets));
  solvers.push_back({"transcription", transcription, lu_kernels::instruction_set::generic});
  for (const configuration& cfg : {n27_configuration(), n25_configuration()}) {
    std::string order = "n";
    order += std::to_string(cfg.n);
    for (const named_frequency& frequency : frequencies) {
      const std::string where = order + "/" + frequency.name;
      for (const named_solver& solver : solvers) {
        if (!lu_kernels::is_supported(solver.needs)) continue;
        benchmark::RegisterBenchmark(("solve/" + where + "/" + solver.name).c_str(), time_solves,
                                     cfg, frequency.f, solver.solve)
            ->UseManualTime()
            ->Unit(benchmark::kMicrosecond);
      }
      benchmark::RegisterBenchmark(("solve/" + where + "/dgesv").c_str(), time_dgesv, cfg,
                                   frequency.f)
          ->UseManualTime()
          ->Unit(benchmark::kMicrosecond);
    }
    benchmark::RegisterBenchmark(("fresh/" + order + "/middle").c_str(), time_fresh_solves, cfg,
                                 2.51189)
        ->UseManualTime()
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("sweep/" + order).c_str(), sweep_side_by_side, cfg)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1);
    benchmark::RegisterBenchmark(("run_1000_frequencies/" + order + "/production").c_str(),
                                 time_frequency_loop, cfg, nullptr)
        ->Unit(benchmark::kMillisecond)
        ->MinTime(2.0);
    benchmark::RegisterBenchmark(("run_1000_frequencies/" + order + "/transcription").c_str(),
                                 time_frequency_loop, cfg, transcription)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1);
  }
  for (const named_solver& solver : solvers) {
    if (!lu_kernels::is_supported(solver.needs)) continue;
    benchmark::RegisterBenchmark((std::string("solve/dense542/") + solver.name).c_str(),
                                 time_dense_solves, 542, solver.solve)
        ->UseManualTime()
        ->Unit(benchmark::kMicrosecond);
  }
  benchmark::RegisterBenchmark("fresh/dense542", time_fresh_dense_solves, 542)
      ->UseManualTime()
      ->Unit(benchmark::kMicrosecond);
}

}  // namespace
}  // namespace eis

int main(int argc, char** argv) {
  openblas_set_num_threads(1);  // the solver is single-threaded; so is the comparison
  eis::register_benchmarks();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
