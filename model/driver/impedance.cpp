/*
 * Computes one spectrum point: the workspace's system is zeroed, assembled for frequency f, solved
 * with refinement, and its two terminal-voltage unknowns are scaled into the impedance; the
 * workspace is reused from one frequency to the next.
 */
#include "model/driver/impedance.h"

#include <utility>

#include "model/collocation/assembly/assemble_system.h"
#include "model/collocation/layout.h"
#include "model/collocation/model_constants.h"

namespace eis {

frequency_workspace make_frequency_workspace(const configuration& cfg,
                                             const entry_pattern& pattern) {
  return make_frequency_workspace(pattern, make_dense_system(cfg.n));
}

frequency_workspace make_frequency_workspace(const entry_pattern& pattern, dense_system system) {
  frequency_workspace work;
  work.system = std::move(system);
  work.solve = make_refined_solve_workspace(pattern);
  return work;
}

impedance impedance_at(const configuration& cfg, std::span<const double> pars, double f,
                       frequency_workspace& work) {
  dense_system& system = work.system;
  // Assembly adds no entry for a zero real or imaginary part, so without this clear, values from
  // the previous frequency would remain there.
  clear(system);
  assemble_system(cfg, pars.data(), f, system.A.data(), system.b.data());
  // The spectrum reads the last two elements of x, the terminal voltage.
  const solve_outcome outcome = refined_solve(system, terminal_column_real(cfg), work.solve);
  if (outcome == solve_outcome::singular) return {0.0, 0.0, outcome};
  // The solution replaces b in place; x[n-2] and x[n-1] are u_T1 and u_T2, scaled back by
  // scale[0], scale[1] and kOutputFactor.
  const double* const x = system.b.data();
  return {(cfg.scale[0] * x[terminal_column_real(cfg)]) * kOutputFactor,
          (cfg.scale[1] * x[terminal_column_imag(cfg)]) * kOutputFactor, outcome};
}

}  // namespace eis
