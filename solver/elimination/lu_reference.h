#pragma once

namespace eis {

// The elimination and the two substitution passes written as plainly as
// possible: column by column over the row pointers, indices counted from 1.
// It is the oracle that the tests hold lu_solve to, bit for bit, and the
// baseline of the benchmarks; nothing in the programs calls it.
//
// Instead of stopping the process it reports a singular matrix (ipvt[n-1] is
// then 0 and b is left as it came in).
struct reference_result {
  bool singular;
  double returned;  // b[0] when not singular
};

reference_result reference_lu_solve(int n, double** A, int* ipvt, double* b);

}  // namespace eis
