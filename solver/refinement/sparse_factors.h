#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "solver/elimination/factor_structure.h"
#include "solver/refinement/entry_chunks.h"
#include "solver/refinement/page_array.h"

namespace eis {

// The rows of a factor as stretches of consecutive non-zeros; the values of
// each row's stretches lie one after another, so that applying a row is a few
// contiguous vector products.
struct stretch_rows {
  std::vector<int> stretch_start;  // n + 1 offsets into stretches
  std::vector<int> value_start;    // n + 1 offsets into value
  // Room for the stretches: the first stretch_start[n] are the factor's.
  std::vector<entry_stretch> stretches;
  // Room for the values: the first value_start[n] are the factor's. Its
  // pages are touched only where written (page_array.h).
  page_array value;
};

// The factors that lu_solve leaves in A, copied without their zeros so that
// the refinement can apply them many times at a fraction of the cost of the
// dense passes (L and U of the model hold about 16 percent of A).
//
// lu_solve leaves the negated multipliers of step k in column k, in the rows
// where that step found them: later interchanges do not move them. The
// element of b that ends as element k of the forward pass meets, step by step,
// the multipliers of the rows it passes through; `lower` holds them as row k,
// in step order, and `source[k]` names that element. The forward pass is then
// a row-by-row substitution, like the backward one.
// Storage is reused from one frequency to the next.
struct sparse_factors {
  int n = 0;
  std::vector<int> source;
  stretch_rows lower;
  stretch_rows upper;  // the upper factor, its diagonal apart
  std::vector<double> diagonal;
  // Scratch of copy_factors, which replays the interchanges: the element of b
  // in each row, the step since which it is there, the step since which the
  // element that leaves row k at step k had been there, and a chain of rows.
  std::vector<int> element_in_row;
  std::vector<int> arrival_step;
  std::vector<int> left_row_arrival;
  std::vector<int> path;
};

// Factors with room for about `values` values each, made up front so that
// the copies need not grow it: none is touched before it is written.
sparse_factors make_sparse_factors(std::size_t values);

// Copies the factors and pivots that the elimination left in A (n row
// pointers) and ipvt (n entries) into f. Only the elements that `structure`,
// the elimination's report on those factors, marks are read: any structure
// whose clear bits stand for zeros will do.
void copy_factors(std::span<const double* const> A, std::span<const int> ipvt,
                  const factor_structure& structure, sparse_factors& f);

// solution = the solution of A solution = rhs, with the factors: the forward
// pass, then the upper factor backwards, both row by row. The same arithmetic
// as the dense passes, summed in another order.
void substitute(const sparse_factors& f, std::span<const double> rhs, std::span<double> solution);

// The rows `first` to n - 1 of the inverse that the factors stand for, one
// after another in `rows` ((n - first) n elements): element i of row t is how
// much element t of substitute's solution moves per unit of rhs[i]. work: n
// elements of scratch.
void solution_rows(const sparse_factors& f, int first, std::span<double> rows,
                   std::span<double> work);

}  // namespace eis
