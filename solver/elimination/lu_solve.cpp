// The entry points of the elimination: the structured elimination with the
// fastest kernels, and the singular stop.

#include "solver/elimination/lu_solve.h"

#include <cstdio>
#include <cstdlib>

#include "solver/elimination/elimination_workspace.h"
#include "solver/elimination/factor_structure.h"
#include "solver/elimination/lu_kernels.h"

namespace eis {

// No line end follows the message; exit flushes the open streams before ending with status 1.
void stop_singular() {
  std::fputs("The matrix A is numerically singular", stderr);
  std::exit(1);
}

namespace lu_kernels {

bool solve_unless_singular_with(instruction_set isa, int n, double** A, int* ipvt, double* b,
                                factor_structure* structure, elimination_path* path,
                                const entry_positions* entries) {
  // Where the caller gives no structure or no path, the workspace's own structure or the local
  // own_path takes it, so the structured elimination always has both to write.
  elimination_workspace& work = this_threads_workspace();
  elimination_path own_path;
  return structured_solve_unless_singular(kernels_of(isa), n, A, ipvt, b,
                                          structure != nullptr ? *structure : work.own_structure(),
                                          entries, work, path != nullptr ? *path : own_path);
}

double lu_solve_with(instruction_set isa, int n, double** A, int* ipvt, double* b) {
  // stop_singular does not return, so b[0] is read only after a solve that succeeded.
  if (!solve_unless_singular_with(isa, n, A, ipvt, b)) stop_singular();
  return b[0];
}

}  // namespace lu_kernels

double lu_solve(int n, double** A, int* ipvt, double* b) {
  // fastest_supported caches its answer, so only the first call chooses the set.
  return lu_kernels::lu_solve_with(lu_kernels::fastest_supported(), n, A, ipvt, b);
}

bool lu_solve_unless_singular(int n, double** A, int* ipvt, double* b) {
  return lu_kernels::solve_unless_singular_with(lu_kernels::fastest_supported(), n, A, ipvt, b);
}

bool lu_solve_unless_singular(int n, double** A, int* ipvt, double* b,
                              factor_structure& structure) {
  return lu_kernels::solve_unless_singular_with(lu_kernels::fastest_supported(), n, A, ipvt, b,
                                                &structure);
}

bool lu_solve_unless_singular(int n, double** A, int* ipvt, double* b, factor_structure& structure,
                              const entry_positions& entries) {
  // A null path leaves the elimination taken to the local own_path, where it is discarded.
  return lu_kernels::solve_unless_singular_with(lu_kernels::fastest_supported(), n, A, ipvt, b,
                                                &structure, nullptr, &entries);
}

}  // namespace eis
