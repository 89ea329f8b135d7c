#pragma once

#include <vector>

#include "model/configuration.h"
#include "model/dense_system.h"
#include "model/equilibrated_factors.h"
#include "model/iterative_refinement.h"
#include "model/sparse_factors.h"
#include "model/system_entries.h"

namespace eis {

// The arrays that one frequency needs, made once per run and reused.
struct frequency_workspace {
  dense_system system;
  system_entries entries;
  sparse_factors factors;
  refinement_workspace refinement;
  // Only for systems whose elimination leaves factors too poor to refine with.
  equilibrated_system equilibrated;
  std::vector<double> equilibrated_x;
};

frequency_workspace make_frequency_workspace(const configuration& cfg);

// The two numbers of one spectrum line: the real part of the impedance and its
// imaginary part with the sign reversed.
struct impedance {
  double z_real = 0.0;
  double z_imag = 0.0;
  // False where neither factorisation could settle the refinement: the
  // numbers are then the best reached, not certainly all their digits.
  bool settled = true;
};

// Assembles and solves the system of frequency f. A system without a solution
// ends the process with the singular-matrix stop.
impedance impedance_at(const configuration& cfg, const double* pars, double f,
                       frequency_workspace& work);

}  // namespace eis
