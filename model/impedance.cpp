#include "model/impedance.h"

#include <algorithm>
#include <cstddef>

#include "model/assemble_system.h"
#include "model/iterative_refinement.h"
#include "model/layout.h"
#include "model/model_constants.h"
#include "solver/lu_solve.h"

namespace eis {

namespace {

// The relative accuracy that every number of the spectrum must hold.
constexpr double kTrustedCorrection = 1e-12;

// Refines x, the elimination's solution, until the terminal voltage holds
// what the assembled system determines. Whether it does: false where neither
// factorisation could settle it to the accuracy the spectrum must hold.
bool refine_terminal_voltage(const configuration& cfg, frequency_workspace& work, double* x) {
  const int watched = terminal_column_real(cfg);
  refinement_result result =
      refine_solution(work.entries, work.factors, nullptr, x, watched, work.refinement);
  if (result.outcome == refinement_outcome::unsettled) {
    // The elimination's pivots, chosen across rows of very different scale,
    // left factors too poor to settle x: factor the system again with its
    // rows on one scale, and refine from that solution. Its solution replaces
    // the first where it settles, or at least ends with a smaller correction.
    double* const second = work.equilibrated_x.data();
    if (factor_equilibrated(work.entries, work.equilibrated, work.factors, second)) {
      const refinement_result second_result =
          refine_solution(work.entries, work.factors, work.equilibrated.row_scale.data(), second,
                          watched, work.refinement);
      if (second_result.outcome == refinement_outcome::settled ||
          (second_result.outcome == refinement_outcome::unsettled &&
           second_result.last_correction < result.last_correction)) {
        std::copy(second, second + cfg.n, x);
        result = second_result;
      }
    }
  }
  // A correction that no longer shrinks but lies below what the spectrum
  // must hold leaves x good enough; above it, the digits are not certain.
  return result.outcome != refinement_outcome::unsettled ||
         result.last_correction <= kTrustedCorrection;
}

}  // namespace

frequency_workspace make_frequency_workspace(const configuration& cfg) {
  const int n = cfg.n;
  frequency_workspace work;
  work.system = make_dense_system(n);
  work.entries = entry_positions(cfg);
  work.refinement = make_refinement_workspace(n);
  work.equilibrated = make_equilibrated_system(n);
  work.equilibrated_x.assign(static_cast<std::size_t>(n), 0.0);
  return work;
}

impedance impedance_at(const configuration& cfg, const double* pars, double f,
                       frequency_workspace& work) {
  dense_system& system = work.system;
  clear(system);
  assemble_system(cfg, pars, f, system.A.data(), system.b.data());
  capture_entries(system.A.data(), system.b.data(), work.entries);
  // A column without a finite non-zero entry leaves the system without a
  // solution, whichever pivots the elimination would meet.
  if (work.entries.has_column_without_finite_entry) stop_singular();

  const double scale[2] = {cfg.scale[0], cfg.scale[1]};
  lu_solve(cfg.n, system.A.data(), system.ipvt.data(), system.b.data());
  copy_factors(cfg.n, system.A.data(), system.ipvt.data(), work.factors);
  // The spectrum reads the last two elements of x, the terminal voltage.
  double* const x = system.b.data();
  const bool settled = refine_terminal_voltage(cfg, work, x);
  return {(scale[0] * x[terminal_column_real(cfg)]) * kOutputFactor,
          (scale[1] * x[terminal_column_imag(cfg)]) * kOutputFactor, settled};
}

}  // namespace eis
