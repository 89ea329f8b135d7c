// Time per solve of the assembled systems of both programs (realistic
// parameters; a low, a middle and a high frequency) for:
//  - production: the elimination as the programs call it (fastest kernels
//    here, a structure kept from one solve to the next);
//  - kernels/<set>: the elimination with each instruction set this processor
//    runs (all give the same bits);
//  - masked/<set>: the elimination that the structured one replaced (dense
//    rows, masked kernels; bench/masked_elimination/), with each set;
//  - transcription: the column-by-column reference;
//  - dgesv: LAPACK dgesv from OpenBLAS on one thread, on the same matrix
//    (transposed into column-major order before the clock starts);
// the same on a dense random matrix of order 542 (no zeros to exploit);
// the sweep: the systems of 1000 frequencies (1 mHz .. 10 kHz), each solved by
// every elimination in turn, with the median time per solve of each and the
// ratios of the replaced elimination to the structured one per instruction
// set; and the frequency loop of a whole run, 1000 frequencies, assembly
// included, timed in this process with lu_solve and with the transcription.
//
// Only the solve is timed (manual time); restoring the matrix is not.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "bench/masked_elimination/lu_kernels.h"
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

// A dense random system of order n, values uniform in [-1, 1].
dense_system random_system(int n) {
  dense_system system = make_dense_system(n);
  std::mt19937_64 random(542);
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  for (double& element : system.storage) element = uniform(random);
  for (double& element : system.b) element = uniform(random);
  return system;
}

// One system and a working copy that every iteration starts from.
class model_system {
 public:
  model_system(const configuration& cfg, double f)
      : original_(testing::assembled(cfg, testing::realistic_parameters(), f)),
        work_(make_dense_system(cfg.n)) {}
  explicit model_system(dense_system original)
      : original_(std::move(original)), work_(make_dense_system(original_.n)) {}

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

void time_solves_of(benchmark::State& state, model_system& system, solve_function solve) {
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
// assembled into the zero-filled system and solved, as a run does.
void time_frequency_loop(benchmark::State& state, const configuration& cfg, solve_function solve) {
  const auto pars = testing::realistic_parameters();
  dense_system system = make_dense_system(cfg.n);
  for (auto _ : state) {
    double last = 0.0;
    for (int k = 0; k < 1000; ++k) {
      const double f = testing::sweep_frequency(k);
      clear(system);
      assemble_system(cfg, pars.data(), f, system.A.data(), system.b.data());
      solve(cfg.n, system.A.data(), system.ipvt.data(), system.b.data());
      last = system.b[static_cast<std::size_t>(cfg.n) - 1];
    }
    benchmark::DoNotOptimize(last);
  }
}

// The structured elimination as the programs call it: with a structure that
// the caller keeps from one solve to the next, whose storage the elimination
// reuses (one per solver here; the benchmark runs on one thread).
void structured(lu_kernels::instruction_set isa, int n, double** A, int* ipvt, double* b,
                factor_structure& structure) {
  if (!lu_kernels::solve_unless_singular_with(isa, n, A, ipvt, b, &structure)) stop_singular();
}

void production(int n, double** A, int* ipvt, double* b) {
  static factor_structure structure;
  structured(lu_kernels::fastest_supported(), n, A, ipvt, b, structure);
}
void transcription(int n, double** A, int* ipvt, double* b) { reference_lu_solve(n, A, ipvt, b); }
void generic_kernels(int n, double** A, int* ipvt, double* b) {
  static factor_structure structure;
  structured(lu_kernels::instruction_set::generic, n, A, ipvt, b, structure);
}
void avx2_kernels(int n, double** A, int* ipvt, double* b) {
  static factor_structure structure;
  structured(lu_kernels::instruction_set::avx2, n, A, ipvt, b, structure);
}
void avx512_kernels(int n, double** A, int* ipvt, double* b) {
  static factor_structure structure;
  structured(lu_kernels::instruction_set::avx512, n, A, ipvt, b, structure);
}
void masked_generic(int n, double** A, int* ipvt, double* b) {
  masked::lu_kernels::lu_solve_with(masked::lu_kernels::instruction_set::generic, n, A, ipvt, b);
}
void masked_avx2(int n, double** A, int* ipvt, double* b) {
  masked::lu_kernels::lu_solve_with(masked::lu_kernels::instruction_set::avx2, n, A, ipvt, b);
}
void masked_avx512(int n, double** A, int* ipvt, double* b) {
  masked::lu_kernels::lu_solve_with(masked::lu_kernels::instruction_set::avx512, n, A, ipvt, b);
}

struct named_solver {
  const char* name;
  solve_function solve;
  lu_kernels::instruction_set needs;
};

// The structured elimination and the one it replaced, per instruction set.
struct solver_pair {
  const char* set;
  named_solver structured;
  named_solver masked;
};

const solver_pair kPairs[] = {
    {"avx512",
     {"kernels/avx512", avx512_kernels, lu_kernels::instruction_set::avx512},
     {"masked/avx512", masked_avx512, lu_kernels::instruction_set::avx512}},
    {"avx2",
     {"kernels/avx2", avx2_kernels, lu_kernels::instruction_set::avx2},
     {"masked/avx2", masked_avx2, lu_kernels::instruction_set::avx2}},
    {"generic",
     {"kernels/generic", generic_kernels, lu_kernels::instruction_set::generic},
     {"masked/generic", masked_generic, lu_kernels::instruction_set::generic}},
};

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : 0.5 * (values[middle - 1] + values[middle]);
}

// The systems of 1000 frequencies spread evenly in log scale over 1 mHz ..
// 10 kHz (the bundled example), each assembled once and solved by every
// supported elimination of kPairs in turn, the order rotating from one
// frequency to the next so that none always comes first after the copy.
// Counters: the median time per solve of each (microseconds) and, per
// instruction set, the replaced elimination's median over the structured
// one's.
void sweep_side_by_side(benchmark::State& state, const configuration& cfg) {
  std::vector<named_solver> solvers;
  for (const solver_pair& pair : kPairs) {
    if (!lu_kernels::is_supported(pair.structured.needs)) continue;
    solvers.push_back(pair.structured);
    solvers.push_back(pair.masked);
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
        solvers[which].solve(cfg.n, work.A.data(), work.ipvt.data(), work.b.data());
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
  for (std::size_t which = 0; which + 1 < solvers.size(); which += 2) {
    state.counters[std::string("speedup/") + solvers[which].name] =
        median(times[which + 1]) / median(times[which]);
  }
}

void register_benchmarks() {
  struct named_frequency {
    const char* name;
    double f;
  };
  const named_frequency frequencies[] = {{"low", 1e-3}, {"middle", 2.51189}, {"high", 1e4}};
  std::vector<named_solver> solvers = {
      {"production", production, lu_kernels::instruction_set::generic}};
  for (const solver_pair& pair : kPairs) {
    solvers.push_back(pair.structured);
    solvers.push_back(pair.masked);
  }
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
    benchmark::RegisterBenchmark(("sweep/" + order).c_str(), sweep_side_by_side, cfg)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1);
    benchmark::RegisterBenchmark(("run_1000_frequencies/" + order + "/production").c_str(),
                                 time_frequency_loop, cfg, production)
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
