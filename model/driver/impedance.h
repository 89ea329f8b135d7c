#pragma once

#include <span>

#include "model/collocation/configuration.h"
#include "solver/refinement/compact_system.h"
#include "solver/refinement/dense_system.h"
#include "solver/refinement/refined_solve.h"

namespace eis {

// The arrays that one frequency needs, made once per run and reused.
struct frequency_workspace {
  dense_system system;
  refined_solve_workspace solve;
};

// `pattern` is the configuration's assembled_pattern, which must outlive the
// workspace.
frequency_workspace make_frequency_workspace(const configuration& cfg,
                                             const entry_pattern& pattern);

// The same around `system`, of the configuration's order and zero-filled (the
// scratch system of assembled_pattern, say).
frequency_workspace make_frequency_workspace(const entry_pattern& pattern, dense_system system);

// The two numbers of one spectrum line, and how the solve that gave them
// ended.
struct impedance {
  double z_real = 0.0;
  double minus_z_imag = 0.0;  // the imaginary part with its sign reversed
  // Where this is unsettled the numbers are the best reached, not certainly
  // all their digits; where it is singular they are not computed.
  solve_outcome outcome = solve_outcome::settled;
};

// Assembles and solves the system of frequency f.
impedance impedance_at(const configuration& cfg, std::span<const double> pars, double f,
                       frequency_workspace& work);

}  // namespace eis
