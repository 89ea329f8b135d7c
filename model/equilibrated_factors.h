#pragma once

#include <vector>

#include "model/dense_system.h"
#include "model/sparse_factors.h"
#include "model/system_entries.h"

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

// Factors the row-scaled system held in `entries` into `factors` and puts its
// solution in x. False, with x untouched, where the scaled system meets an
// exact zero pivot.
bool factor_equilibrated(const system_entries& entries, equilibrated_system& scaled,
                         sparse_factors& factors, double* x);

}  // namespace eis
