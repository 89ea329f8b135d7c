#pragma once

#include <vector>

namespace eis {

// The factors that lu_solve leaves in A, copied without their zeros so that
// the refinement can apply them many times at a fraction of the cost of the
// dense passes (L and U of the model hold about 16 percent of A).
//  - the negated multipliers of step k, column k below the diagonal, with the
//    rows where that step left them (later interchanges do not move them);
//  - the upper factor, row by row, its diagonal apart.
// Storage is reused from one frequency to the next.
struct sparse_factors {
  int n = 0;
  std::vector<int> pivot_row;    // interchange of step k, from 0
  std::vector<int> lower_start;  // n + 1 offsets, by column
  std::vector<int> lower_row;
  std::vector<double> lower_value;
  std::vector<int> upper_start;  // n + 1 offsets, by row, diagonal excluded
  std::vector<int> upper_column;
  std::vector<double> upper_value;
  std::vector<double> diagonal;
  std::vector<int> scratch;  // counts per column while copying
};

// Copies the factors and pivots that lu_solve left (A, ipvt) into f.
void copy_factors(int n, const double* const* A, const int* ipvt, sparse_factors& f);

// Solves for one right-hand side with the factors: the interchanges replayed
// step by step with the multipliers, then the upper factor backwards. The
// same arithmetic as the dense passes, summed in another order.
void substitute(const sparse_factors& f, double* b);

}  // namespace eis
