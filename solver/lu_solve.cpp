#include "solver/lu_solve.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace eis {

void stop_singular() {
  std::fputs("The matrix A is numerically singular", stderr);
  std::exit(1);
}

namespace {

// Row (counted from 0) of the first element of largest magnitude in column
// `step`, from the diagonal down. The comparison is strict, so ties keep the
// upper row, a NaN below the diagonal never wins, and a NaN on the diagonal is
// never displaced.
int row_of_biggest_in_column(int n, double* const* A, int step) {
  int pivot_row = step;
  for (int row = step + 1; row < n; ++row) {
    if (std::fabs(A[row][step]) > std::fabs(A[pivot_row][step])) pivot_row = row;
  }
  return pivot_row;
}

// One elimination step on rows step..n-1; returns the pivot.
double eliminate_column(int n, double** A, int step, int pivot_row) {
  double* const step_row = A[step];
  double* const chosen_row = A[pivot_row];
  const double pivot = chosen_row[step];
  chosen_row[step] = step_row[step];
  step_row[step] = pivot;

  // The multipliers are stored negated, so that every update below (and in the
  // forward pass) is a product added to the target.
  for (int row = step + 1; row < n; ++row) A[row][step] = -(A[row][step] / pivot);

  // The interchange of the whole trailing row comes first so that the update
  // can run along rows: each element gets at most one update, computed from
  // the pivot row and the multipliers, which this step does not change, so the
  // order is free and the bits equal those of a column-by-column sweep.
  for (int column = step + 1; column < n; ++column) std::swap(chosen_row[column], step_row[column]);

  for (int row = step + 1; row < n; ++row) {
    double* const target_row = A[row];
    const double multiplier = target_row[step];
    // A zero multiplier is not skipped: t * 0 + (-0) gives +0 and inf * 0
    // gives NaN. A zero element of the pivot row is skipped, which is what
    // keeps the still sparse columns cheap.
    for (int column = step + 1; column < n; ++column) {
      const double pivot_row_element = step_row[column];
      if (pivot_row_element != 0.0) {
        target_row[column] = pivot_row_element * multiplier + target_row[column];
      }
    }
  }
  return pivot;
}

// Replays the interchanges of the elimination on b, one step at a time,
// and applies the stored multipliers.
void forward_pass(int n, double* const* A, const int* ipvt, double* b) {
  for (int step = 0; step < n - 1; ++step) {
    const int pivot_row = ipvt[step] - 1;
    const double pivot_value = b[pivot_row];
    b[pivot_row] = b[step];
    b[step] = pivot_value;
    for (int row = step + 1; row < n; ++row) b[row] = pivot_value * A[row][step] + b[row];
  }
}

void backward_pass(int n, double* const* A, double* b) {
  for (int column = n - 1; column >= 1; --column) {
    b[column] = b[column] / A[column][column];
    const double negated_unknown = -b[column];
    for (int row = 0; row < column; ++row) b[row] = negated_unknown * A[row][column] + b[row];
  }
}

}  // namespace

double lu_solve(int n, double** A, int* ipvt, double* b) {
  int& parity = ipvt[n - 1];  // +1 / -1, or 0 once a zero pivot is met
  parity = 1;
  for (int step = 0; step < n - 1; ++step) {
    const int pivot_row = row_of_biggest_in_column(n, A, step);
    ipvt[step] = pivot_row + 1;
    if (pivot_row != step) parity = -parity;
    // A zero pivot does not end the elimination: the singular stop comes only
    // after every step has run.
    if (eliminate_column(n, A, step, pivot_row) == 0.0) parity = 0;
  }
  if (A[n - 1][n - 1] == 0.0) parity = 0;
  if (parity == 0) stop_singular();

  if (n > 1) {
    forward_pass(n, A, ipvt, b);
    backward_pass(n, A, b);
  }
  b[0] = b[0] / A[0][0];
  return b[0];
}

}  // namespace eis
