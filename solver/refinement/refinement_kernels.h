#pragma once

// Internal to the refinement: the passes that it repeats at every step (the
// double-double residual and the substitution), the copy of a row's
// non-zeros for copy_factors and the scan of a row for the analysis of the
// pattern, one table per instruction set. Every set gives the same bits;
// tests run each set that the processor supports against the plain order of
// the sums.
//
// The kernel files are compiled with -mavx2 / -mavx512f. Nothing in this header
// may be an inline function or template that those files instantiate: the
// linker keeps one copy of such a function, and that copy could carry AVX-512
// instructions into code that runs on any x86-64.

#include <cstdint>

#include "solver/elimination/lu_kernels.h"
#include "solver/refinement/entry_chunks.h"

namespace eis::refinement_kernels {

using lu_kernels::instruction_set;

// Rows as chunks of up to four entries (entry_chunks.h): row i is chunks
// [chunk_start[i], chunk_start[i + 1]), its values from value + value_start[i]
// on, chunk after chunk.
struct chunked_rows {
  const int* chunk_start = nullptr;
  const entry_chunk* chunks = nullptr;
  const int* value_start = nullptr;
  const double* value = nullptr;
};

// Rows as stretches: row i is stretches [stretch_start[i],
// stretch_start[i + 1]), its values from value + value_start[i] on, stretch
// after stretch.
struct stretched_rows {
  const int* stretch_start = nullptr;
  const entry_stretch* stretches = nullptr;
  const int* value_start = nullptr;
  const double* value = nullptr;
};

// r = b - A x for the n rows of `rows`, each element accumulated in
// double-double from exact products and rounded once: four lanes each keep a
// double-double sum (lane 0 starts from b) of the entries that the chunks
// give them, and the lanes join in order 0, 1, 2, 3 without error. x_high and
// x_low (n each) receive the halves of x. x must be finite.
using precise_residual_function = void (*)(int n, const chunked_rows& rows, const double* b,
                                           const double* x, double* x_high, double* x_low,
                                           double* r);

// The two passes of the substitution: solution[k] = rhs[source[k]] + lower
// row k . solution for k = 0 .. n-1, then solution[i] = (solution[i] - upper
// row i . solution) / diagonal[i] for i = n-1 .. 0. A row's stretches give
// their products to eight lanes as chunk_stretch orders them, and the lane
// sums join as ((0 + 1) + (2 + 3)) + ((4 + 5) + (6 + 7)).
using substitute_function = void (*)(int n, const stretched_rows& lower,
                                     const stretched_rows& upper, const int* source,
                                     const double* diagonal, const double* rhs, double* solution);

// The stretches of consecutive elements of row[begin .. end) whose bit in
// `bits` (the row's words, bit j % 64 of word j / 64 for column j) is set and
// which are not +0 or -0 (NaN counts as non-zero): their values go to
// values[0], values[1], ..., the stretches to stretches[0], ..., and the
// counts of both are returned. A stretch ends where the range does. Only
// marked elements are read; there must be room for end - begin of each.
struct taken_count {
  int values;
  int stretches;
};
using take_nonzero_function = taken_count (*)(const double* row, const std::uint64_t* bits,
                                              int begin, int end, double* values,
                                              entry_stretch* stretches);

// The columns of row[0 .. n-1] whose element is not bit for bit `value`, as
// bits: bit j % 64 of words[j / 64] for column j ((n + 63) / 64 words).
using differing_function = void (*)(const double* row, int n, double value, std::uint64_t* words);

struct kernel_table {
  precise_residual_function precise_residual;
  substitute_function substitute;
  take_nonzero_function take_nonzero;
  differing_function differing;
};

const kernel_table& generic_kernels();
const kernel_table& avx2_kernels();
const kernel_table& avx512_kernels();

// The table of `isa`, which must be supported; the generic one where the
// library holds no other.
const kernel_table& kernels_of(instruction_set isa);

// The table of the fastest set that this processor supports.
const kernel_table& fastest_kernels();

}  // namespace eis::refinement_kernels
