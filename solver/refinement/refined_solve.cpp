#include "solver/refinement/refined_solve.h"

#include <algorithm>
#include <cstddef>
#include <span>
#include <utility>
#include <vector>

#include "solver/elimination/lu_solve.h"

namespace eis {

namespace {

bool not_settled(refinement_outcome outcome) {
  return outcome == refinement_outcome::unsettled ||
         outcome == refinement_outcome::stalled_in_noise;
}

}  // namespace

refined_solve_workspace make_refined_solve_workspace(const entry_pattern& pattern) {
  const int n = pattern.n;
  refined_solve_workspace work;
  work.entries = make_compact_system(pattern);
  // The model's factors hold up to 3.6 times the entries of its systems each
  // (the second factorisation's the most), in up to a sixteenth as many
  // stretches.
  work.factors = make_sparse_factors(4 * pattern.column.size());
  work.refinement = make_refinement_workspace(n);
  return work;
}

solve_outcome refined_solve(dense_system& system, int first_watched,
                            refined_solve_workspace& work) {
  copy_values(system.A, system.b, work.entries);
  // A column without a finite non-zero entry leaves the system without a
  // solution, whichever pivots the elimination would meet.
  if (work.entries.has_column_without_finite_entry) return solve_outcome::singular;
  // A holds entries at the pattern's positions alone: the elimination reads
  // those.
  const entry_pattern& pattern = *work.entries.pattern;
  if (!lu_solve_unless_singular(system.n, system.A.data(), system.ipvt.data(), system.b.data(),
                                system.structure,
                                {pattern.row_start.data(), pattern.column.data()}))
    return solve_outcome::singular;
  copy_factors(system.A, system.ipvt, system.structure, work.factors);

  const std::span<double> x = system.b;
  refinement_result result =
      refine_solution(work.entries, work.factors, {}, x, first_watched, work.refinement);
  if (not_settled(result.outcome)) {
    // The elimination's pivots, chosen across rows of very different scale,
    // left factors too poor to settle x: factor the system again with its
    // rows on one scale, and refine from that solution. Its solution replaces
    // the first where it settles, or at least ends with a smaller correction.
    if (work.equilibrated_x.empty()) {
      // Made where first needed (most systems never need it), and kept only
      // whole.
      equilibrated_system equilibrated = make_equilibrated_system(system.n);
      std::vector<double> equilibrated_x(system.b.size(), 0.0);
      work.equilibrated = std::move(equilibrated);
      work.equilibrated_x = std::move(equilibrated_x);
    }
    const std::span<double> second = work.equilibrated_x;
    if (factor_equilibrated(work.entries, work.equilibrated, work.factors, second)) {
      const refinement_result second_result =
          refine_solution(work.entries, work.factors, work.equilibrated.row_scale, second,
                          first_watched, work.refinement);
      if (second_result.outcome == refinement_outcome::settled ||
          (not_settled(second_result.outcome) &&
           second_result.last_correction < result.last_correction)) {
        std::copy(second.begin(), second.end(), x.begin());
        result = second_result;
      }
    }
  }
  switch (result.outcome) {
    case refinement_outcome::settled:
    case refinement_outcome::stalled_in_noise:  // as accurate as the spectrum must be
      return solve_outcome::settled;
    case refinement_outcome::not_finite:
      return solve_outcome::not_finite;
    case refinement_outcome::unsettled:
      break;
  }
  return solve_outcome::unsettled;
}

}  // namespace eis
