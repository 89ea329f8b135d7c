#pragma once

#include <span>
#include <vector>

#include "solver/refinement/compact_system.h"
#include "solver/refinement/dense_system.h"
#include "solver/refinement/sparse_factors.h"

namespace eis {

// A second factorisation of a frequency's system, for the refinement where the
// factors of the system as assembled cannot settle the solution: every row is
// first scaled by a power of two (exactly) so that its largest entry lies in
// [0.5, 1). Partial pivoting then compares entries on one scale; on the
// assembled rows, whose scales differ by many orders of magnitude, it picks
// pivots that leave the factors too poor for the refinement to converge.
struct equilibrated_system {
  dense_system system;
  std::vector<double> row_scale;
};

equilibrated_system make_equilibrated_system(int n);

// Factors `system` with its rows scaled into `factors` and puts its solution
// in x. False, with x untouched, where the scaled system meets an exact zero
// pivot.
bool factor_equilibrated(const compact_system& system, equilibrated_system& scaled,
                         sparse_factors& factors, std::span<double> x);

}  // namespace eis
