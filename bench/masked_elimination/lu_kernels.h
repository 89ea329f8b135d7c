#pragma once

// Internal to the solver: the elimination driver with a chosen instruction
// set, and the per-instruction-set kernels it calls. Tests use lu_solve_with
// to run every kernel this processor supports against the plain elimination.
//
// The kernel files are compiled with -mavx2 / -mavx512f. Nothing in this header
// may be an inline function or template that those files instantiate: the
// linker keeps one copy of such a function, and that copy could carry AVX-512
// instructions into code that runs on any x86-64.

#include <cstdint>

namespace eis::masked::lu_kernels {

enum class instruction_set { generic, avx2, avx512 };

// Whether this processor (and its operating system) can run the kernels.
bool is_supported(instruction_set isa);

// The fastest supported instruction set; lu_solve uses it.
instruction_set fastest_supported();

// lu_solve with the kernels of `isa`, which must be supported. Every choice
// gives the same bits.
double lu_solve_with(instruction_set isa, int n, double** A, int* ipvt, double* b);

// The same without the singular stop: false where lu_solve_with would stop.
bool solve_unless_singular_with(instruction_set isa, int n, double** A, int* ipvt, double* b);

// The pivot row of one step, cut into chunks of 8 columns that start at a
// multiple of 8. Only chunks with a column that takes part in the update are
// listed; bit c of a chunk's mask stands for column start + c. A column takes
// part when it lies right of the step's column, inside the row, and its
// pivot-row element is not +0 or -0 (NaN takes part).
struct pivot_row_chunks {
  int row_length = 0;  // no chunk reaches past it, but an 8-wide access may
  int* start = nullptr;
  unsigned char* mask = nullptr;
  int count = 0;
  // A listed element is infinite or NaN: then t * (+-0) is NaN, and rows with
  // a zero multiplier are no longer left unchanged by the step.
  bool has_non_finite = false;
};

// The chunk capacity that pivot_row_chunks needs for rows of n columns.
constexpr int chunk_capacity(int n) { return n / 8 + 1; }

// Fills `chunks` (whose arrays hold chunk_capacity(n) entries) from
// pivot_row[first_column .. n-1].
using plan_function = void (*)(const double* pivot_row, int first_column, int n,
                               pivot_row_chunks& chunks);

// For every row in rows[0 .. row_count-1]: A[row][j] = pivot_row[j] * m + A[row][j]
// for every listed column j, with m = multipliers[row * kBlockSteps], the
// product rounded and then the sum rounded. Elements outside the listed columns
// keep their bits.
using update_function = void (*)(double* const* A, const int* rows, int row_count,
                                 const double* multipliers, const double* pivot_row,
                                 const pivot_row_chunks& chunks);

// The updates of a block of consecutive elimination steps on the columns right
// of the block are held back until the block's pivot rows are complete there,
// and then applied row by row: each 8-column chunk of a row is loaded once,
// takes the updates of all the block's steps in ascending order in a register,
// and is stored once. Each element still takes its updates one step at a time
// in ascending order, each product and sum rounded on its own.
//
// The interchanges of the block have already moved the rows' contents; the
// multipliers were moved with them, so that the row now at p takes, at step s
// of the block, the update with multipliers[p * kBlockSteps + s].
constexpr int kBlockSteps = 16;
// Chunks are held back in groups of 4 neighbours.
constexpr int kChunkGroup = 4;

struct held_back_updates {
  int n = 0;
  int first_chunk_column = 0;  // column of chunk 0, a multiple of 8
  int chunk_count = 0;
  // For chunk u = 4g + c (group g, member c) and step s: byte c of
  // masks[g * kBlockSteps + s] has bit l set when column first_chunk_column +
  // 8u + l takes the update (0 when the chunk takes none; never set past the
  // end of the row), and bit s of steps_of_group[g] is set when some chunk of
  // the group takes it. The pivot row of step s is pivot_rows[s].
  const double* pivot_rows[kBlockSteps] = {};
  const std::uint32_t* masks = nullptr;
  const std::uint32_t* steps_of_group = nullptr;
  const double* multipliers = nullptr;
  const std::uint32_t* steps_of_row = nullptr;  // bit s: the row takes step s's update
  std::uint32_t steps_of_every_row = 0;         // steps whose update every row takes
  // Row i holds -0 only in columns up to last_negative_zero[i] (-1: none).
  const int* last_negative_zero = nullptr;
};

// Applies, to each row in [first_row, end_row), the held-back updates of the
// steps in step_mask that the row takes.
using apply_function = void (*)(double* const* A, int first_row, int end_row,
                                std::uint32_t step_mask, const held_back_updates& updates);

// The last column of row[0 .. n-1] that holds -0, or -1.
using negative_zero_function = int (*)(const double* row, int n);

// For every j < count: if row[j] is +0 or -0, its sign bit is XORed with
// sign_flips[j] (0 or the sign bit).
using flip_function = void (*)(double* row, int count, const std::uint64_t* sign_flips);

// The forward pass of the substitution: the interchanges of ipvt and the
// multipliers below the diagonal applied to b, one step at a time.
void forward_substitute(int n, double* const* A, const int* ipvt, double* b);

// The backward pass of the substitution with the upper factor: b becomes x.
// Row by row from the last: each b(i) takes the products of the unknowns
// right of it from the right, which is the order in which the column-by-column
// pass adds them, and is then divided by the diagonal. The products with the
// zeros of the row are left out where they cannot change a bit: every unknown
// so far is finite and b(i) is not -0 (a sum is -0 only when both terms are,
// so b(i) cannot become -0 either). (Both passes column by column took about
// 14% of a solve at n = 542; this pass and the forward pass done along the
// elimination take about 8%.)
void back_substitute(instruction_set isa, int n, double* const* A, double* b);

// One set per instruction set. Only the driver takes
// their addresses, and it calls the AVX2 and AVX-512 sets only where is_supported says so.
int last_negative_zero_generic(const double* row, int n);
void back_substitute_generic(int n, double* const* A, double* b);
void back_substitute_avx2(int n, double* const* A, double* b);
void back_substitute_avx512(int n, double* const* A, double* b);
void flip_zero_signs_generic(double* row, int count, const std::uint64_t* sign_flips);
void plan_generic(const double* pivot_row, int first_column, int n, pivot_row_chunks& chunks);
void update_generic(double* const* A, const int* rows, int row_count, const double* multipliers,
                    const double* pivot_row, const pivot_row_chunks& chunks);
void apply_generic(double* const* A, int first_row, int end_row, std::uint32_t step_mask,
                   const held_back_updates& updates);
int last_negative_zero_avx2(const double* row, int n);
void flip_zero_signs_avx2(double* row, int count, const std::uint64_t* sign_flips);
void plan_avx2(const double* pivot_row, int first_column, int n, pivot_row_chunks& chunks);
void update_avx2(double* const* A, const int* rows, int row_count, const double* multipliers,
                 const double* pivot_row, const pivot_row_chunks& chunks);
void apply_avx2(double* const* A, int first_row, int end_row, std::uint32_t step_mask,
                const held_back_updates& updates);
int last_negative_zero_avx512(const double* row, int n);
void flip_zero_signs_avx512(double* row, int count, const std::uint64_t* sign_flips);
void plan_avx512(const double* pivot_row, int first_column, int n, pivot_row_chunks& chunks);
void update_avx512(double* const* A, const int* rows, int row_count, const double* multipliers,
                   const double* pivot_row, const pivot_row_chunks& chunks);
void apply_avx512(double* const* A, int first_row, int end_row, std::uint32_t step_mask,
                  const held_back_updates& updates);

}  // namespace eis::masked::lu_kernels
