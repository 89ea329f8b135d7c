#pragma once

// Internal to the refinement: the passes that it repeats at every step (the
// residuals and the substitution) and the zero test of copy_factors, one table
// per instruction set. Every set gives the same bits; tests run each set that
// the processor supports against the plain order of the sums.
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

// Rows as chunks: row i is chunks [chunk_start[i], chunk_start[i + 1]), its
// values from value + value_start[i] on, chunk after chunk.
struct chunked_rows {
  const int* chunk_start = nullptr;
  const entry_chunk* chunks = nullptr;
  const int* value_start = nullptr;
  const double* value = nullptr;
};

// Rows taken eight at a time, one to a lane, each lane summing its row's
// entries in column order (the plain residual has one sum per row, which a
// single row cannot spread over lanes). Group g holds rows row[8 g + lane];
// its slots [slot_start[g], slot_start[g + 1]) give, lane by lane, the
// position of an entry in the values and its column; a slot's lanes from
// slot_lanes[slot] on hold none (the group's rows come longest first).
struct row_groups {
  int count = 0;
  const int* row = nullptr;  // -1 where a group has fewer than 8 rows
  const int* slot_start = nullptr;
  const int* position = nullptr;  // 8 a slot
  const int* column = nullptr;    // 8 a slot
  const int* slot_lanes = nullptr;
};

// Lanes a chunk of the residuals takes at most, and of the substitution.
constexpr int kResidualLanes = 4;
constexpr int kSubstitutionLanes = 8;

// r = b - A x for the n rows of `rows` (chunks of up to kResidualLanes), each
// element accumulated in double-double from exact products and rounded once:
// each lane keeps a double-double sum (lane 0 starts from b), and the lanes
// join in order 0, 1, 2, 3 without error. x_high and x_low (n each) receive
// the halves of x. x must be finite.
using precise_residual_function = void (*)(int n, const chunked_rows& rows, const double* b,
                                           const double* x, double* x_high, double* x_low,
                                           double* r);

// r = b - A x in plain double, each row's products subtracted from b in
// column order.
using coarse_residual_function = void (*)(const row_groups& groups, const double* value,
                                          const double* b, const double* x, double* r);

// The two passes of the substitution (chunks of up to kSubstitutionLanes):
// solution[k] = rhs[source[k]] + lower row k . solution for k = 0 .. n-1,
// then solution[i] = (solution[i] - upper row i . solution) / diagonal[i]
// for i = n-1 .. 0. Each product of a row goes to the lane of its chunk
// entry, and the eight lane sums join as ((0 + 1) + (2 + 3)) + ((4 + 5) +
// (6 + 7)).
using substitute_function = void (*)(int n, const chunked_rows& lower, const chunked_rows& upper,
                                     const int* source, const double* diagonal, const double* rhs,
                                     double* solution);

// The columns first .. first + 63 (first a multiple of 64, below n) of `row`
// among `candidates` (bit j: column first + j, none at n or beyond) whose
// element is not +0 or -0 (NaN counts as non-zero), as bits like the
// candidates'. Elements of the row between candidates may be read too.
using nonzero_function = std::uint64_t (*)(const double* row, int first, int n,
                                           std::uint64_t candidates);

struct kernel_table {
  precise_residual_function precise_residual;
  coarse_residual_function coarse_residual;
  substitute_function substitute;
  nonzero_function nonzero;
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
