#pragma once

#include "solver/elimination/factor_structure.h"

namespace eis {

// Solves the dense system A x = b of order n in place by Gaussian elimination
// with partial pivoting.
//
// A is reached through n row pointers; the solver exchanges element values
// between rows but never touches the array of row pointers. On return:
//  - A holds the factors: on and above the diagonal the upper triangular factor
//    of the interchanged matrix; below the diagonal, in column k, the negated
//    multipliers of elimination step k, left where that step put them;
//  - ipvt[k-1] (k = 1 .. n-1) holds the pivot row of step k, counted from 1, and
//    ipvt[n-1] holds +1 or -1 for an even or odd number of interchanges;
//  - b holds the solution x; the return value is b[0].
//
// An exact zero pivot (+0 or -0) at any step, or a zero A(n, n) after the
// elimination, makes the matrix singular: the elimination still runs to its
// end, then "The matrix A is numerically singular" goes to stderr without a
// line end and the process exits with status 1 (streams flushed); b is left
// untouched. NaN and infinite elements are not rejected.
//
// Every product and every sum is rounded on its own (no fused multiply-add).
double lu_solve(int n, double** A, int* ipvt, double* b);

// lu_solve without the stop: where lu_solve would stop, returns false with b
// untouched (A and ipvt hold what the elimination left); otherwise true.
bool lu_solve_unless_singular(int n, double** A, int* ipvt, double* b);

// The same, and `structure` receives where the factors left in A may be
// non-zero: what a copy of the factors needs to read of A, and what must be
// cleared of it.
bool lu_solve_unless_singular(int n, double** A, int* ipvt, double* b, factor_structure& structure);

// Where A may hold elements other than +0 on entry: in row i, the columns
// column[k] for k from row_start[i] to row_start[i + 1] - 1; every other
// element of A is +0.
struct entry_positions {
  const int* row_start = nullptr;  // n + 1 offsets into column
  const int* column = nullptr;
};

// The same for an A whose elements other than +0 all lie at `entries`: the
// elimination reads only those of the input, not all of A.
bool lu_solve_unless_singular(int n, double** A, int* ipvt, double* b, factor_structure& structure,
                              const entry_positions& entries);

// Solves A x = b for another right-hand side with the factors and ipvt that
// lu_solve left behind: the interchanges of the elimination are replayed on b
// one step at a time together with the stored multipliers, then the upper
// factor is applied backwards. b is overwritten with x; the return value is
// b[0]. Both passes give the bits that lu_solve gives.
double lu_substitute(int n, double* const* A, const int* ipvt, double* b);

// Ends the process as a singular matrix does: the message on stderr, status 1.
[[noreturn]] void stop_singular();

}  // namespace eis
