// Time per solve of the assembled systems of both programs (realistic
// parameters; a low, a middle and a high frequency) for:
//  - production: lu_solve as the programs call it (fastest kernels here);
//  - kernels/<set>: the elimination with each instruction set this processor
//    runs (all give the same bits);
//  - transcription: the column-by-column reference;
//  - dgesv: LAPACK dgesv from OpenBLAS on one thread, on the same matrix
//    (transposed into column-major order before the clock starts);
// and the frequency loop of a whole run, 1000 frequencies, assembly included,
// timed in this process with lu_solve and with the transcription.
//
// Only the solve is timed (manual time); restoring the matrix is not.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstddef>
#include <string>
#include <vector>

#include "model/collocation/assembly/assemble_system.h"
#include "model/collocation/configurations/program_configurations.h"
#include "solver/elimination/lu_kernels.h"
#include "solver/elimination/lu_reference.h"
#include "solver/elimination/lu_solve.h"
#include "solver/refinement/dense_system.h"
#include "tests/support/model_fixtures.h"

extern "C" {
void dgesv_(const int* n, const int* nrhs, double* a, const int* lda, int* ipiv, double* b,
            const int* ldb, int* info);
void openblas_set_num_threads(int threads);
}

namespace eis {
namespace {

using solve_function = void (*)(int n, double** A, int* ipvt, double* b);

// One assembled system and a working copy that every iteration starts from.
class model_system {
 public:
  model_system(const configuration& cfg, double f)
      : original_(testing::assembled(cfg, testing::realistic_parameters(), f)),
        work_(make_dense_system(cfg.n)) {}

  int n() const { return original_.n; }
  void restore() {
    work_.storage = original_.storage;
    work_.b = original_.b;
  }
  dense_system& work() { return work_; }
  const dense_system& original() const { return original_; }

 private:
  dense_system original_;
  dense_system work_;
};

void time_solves(benchmark::State& state, const configuration& cfg, double f,
                 solve_function solve) {
  model_system system(cfg, f);
  for (auto _ : state) {
    system.restore();
    dense_system& work = system.work();
    const auto start = std::chrono::steady_clock::now();
    solve(system.n(), work.A.data(), work.ipvt.data(), work.b.data());
    const auto stop = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(work.b.data());
    state.SetIterationTime(std::chrono::duration<double>(stop - start).count());
  }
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
// assembled into the zero-filled system and solved, as a run does.
void time_frequency_loop(benchmark::State& state, const configuration& cfg, solve_function solve) {
  const auto pars = testing::realistic_parameters();
  dense_system system = make_dense_system(cfg.n);
  for (auto _ : state) {
    double last = 0.0;
    for (int k = 0; k < 1000; ++k) {
      const double f = std::pow(10.0, -3.0 + 7.0 * k / 999.0);
      clear(system);
      assemble_system(cfg, pars.data(), f, system.A.data(), system.b.data());
      solve(cfg.n, system.A.data(), system.ipvt.data(), system.b.data());
      last = system.b[static_cast<std::size_t>(cfg.n) - 1];
    }
    benchmark::DoNotOptimize(last);
  }
}

void production(int n, double** A, int* ipvt, double* b) { lu_solve(n, A, ipvt, b); }
void transcription(int n, double** A, int* ipvt, double* b) { reference_lu_solve(n, A, ipvt, b); }
void generic_kernels(int n, double** A, int* ipvt, double* b) {
  lu_kernels::lu_solve_with(lu_kernels::instruction_set::generic, n, A, ipvt, b);
}
void avx2_kernels(int n, double** A, int* ipvt, double* b) {
  lu_kernels::lu_solve_with(lu_kernels::instruction_set::avx2, n, A, ipvt, b);
}
void avx512_kernels(int n, double** A, int* ipvt, double* b) {
  lu_kernels::lu_solve_with(lu_kernels::instruction_set::avx512, n, A, ipvt, b);
}

void register_benchmarks() {
  struct named_frequency {
    const char* name;
    double f;
  };
  const named_frequency frequencies[] = {{"low", 1e-3}, {"middle", 2.51189}, {"high", 1e4}};
  struct named_solver {
    const char* name;
    solve_function solve;
    lu_kernels::instruction_set needs;
  };
  const named_solver solvers[] = {
      {"production", production, lu_kernels::instruction_set::generic},
      {"kernels/generic", generic_kernels, lu_kernels::instruction_set::generic},
      {"kernels/avx2", avx2_kernels, lu_kernels::instruction_set::avx2},
      {"kernels/avx512", avx512_kernels, lu_kernels::instruction_set::avx512},
      {"transcription", transcription, lu_kernels::instruction_set::generic},
  };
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
    benchmark::RegisterBenchmark(("run_1000_frequencies/" + order + "/production").c_str(),
                                 time_frequency_loop, cfg, production)
        ->Unit(benchmark::kMillisecond)
        ->MinTime(2.0);
    benchmark::RegisterBenchmark(("run_1000_frequencies/" + order + "/transcription").c_str(),
                                 time_frequency_loop, cfg, transcription)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1);
  }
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
