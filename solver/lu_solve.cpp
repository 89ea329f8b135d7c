#include "solver/lu_solve.h"

#include <cstdio>
#include <cstdlib>

namespace eis {

void stop_singular() {
  std::fputs("The matrix A is numerically singular", stderr);
  std::exit(1);
}

double lu_solve(int n, double** A, int* ipvt, double* b) {
  (void)n;
  (void)A;
  (void)ipvt;
  (void)b;
  stop_singular();
}

}  // namespace eis
