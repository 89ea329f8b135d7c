#pragma once

// Internal to the solver: the choice of instruction set, the elimination with
// a chosen set, and the table of kernels that each set provides. Tests use
// lu_solve_with to run every set this processor supports against the plain
// elimination.
//
// The kernel files are compiled with -mavx2 / -mavx512f. Nothing in this header
// may be an inline function or template that those files instantiate: the
// linker keeps one copy of such a function, and that copy could carry AVX-512
// instructions into code that runs on any x86-64.

#include <cstdint>

namespace eis {
struct factor_structure;
struct entry_positions;
}  // namespace eis
namespace eis::lu_kernels {
class elimination_workspace;
}

namespace eis::lu_kernels {

enum class instruction_set { generic, avx2, avx512 };

// Whether this processor (and its operating system) can run the kernels.
bool is_supported(instruction_set isa);

// The fastest supported instruction set, found once per process; lu_solve
// uses it.
instruction_set fastest_supported();

// lu_solve with the kernels of `isa`, which must be supported. Every choice
// gives the same bits.
double lu_solve_with(instruction_set isa, int n, double** A, int* ipvt, double* b);

// Which elimination a solve took: the structured one, or the plain one for an
// input that the structured one does not take.
enum class elimination_path { structured, plain };

// The same without the singular stop: false where lu_solve_with would stop.
// Where `structure` is given, it receives the structure of the factors; where
// `path` is, the elimination that was taken; where `entries` is, the input's
// elements other than +0 lie there alone.
bool solve_unless_singular_with(instruction_set isa, int n, double** A, int* ipvt, double* b,
                                factor_structure* structure = nullptr,
                                elimination_path* path = nullptr,
                                const entry_positions* entries = nullptr);

// The structured elimination with the kernels of `kernels` (lu_structured.cpp),
// working in `work`, which leaves the factors' structure in `structure`; it
// reads only `entries` of the input where they are given.
struct kernel_table;
bool structured_solve_unless_singular(const kernel_table& kernels, int n, double** A, int* ipvt,
                                      double* b, factor_structure& structure,
                                      const entry_positions* entries, elimination_workspace& work,
                                      elimination_path& path);

// The elimination that keeps to the transcription's loops (lu_plain.cpp): for
// inputs that the structured elimination does not take.
bool plain_solve_unless_singular(int n, double** A, int* ipvt, double* b);

// The steps of one block: their updates right of the block's columns are held
// back and applied row by row, each element in registers (lu_structured.cpp).
// A multiple of every kernel set's width, so that the columns right of a block
// start a chunk.
constexpr int kBlockSteps = 16;

// The input as the scan found it, kept for a restart on the plain path: the
// elements of row i that are not +0 are column[k], value[k] for k in
// [row_start[i], row_start[i + 1]), as far as k < capacity.
struct input_copy {
  int* row_start = nullptr;
  int* column = nullptr;
  double* value = nullptr;
  int capacity = 0;
};

// Reads every element of A (n rows): sets, in masks (words per row, cleared
// beforehand), the bit of every element that is not +0; puts in
// last_negative_zero[i] the last column of row i that holds -0 (-1: none);
// copies the elements into `copy` while it has room, and counts them all in
// row_start. Returns whether every element is finite.
using scan_function = bool (*)(double* const* A, int n, int words, std::uint64_t* masks,
                               int* last_negative_zero, const input_copy& copy);

// Exchanges the elements of columns first_column .. n-1 between two rows,
// wherever either row's mask has a bit: elsewhere both hold +0.
using exchange_function = void (*)(double* first, double* second, const std::uint64_t* first_mask,
                                   const std::uint64_t* second_mask, int first_column, int n);

// A block's columns for the rows that may be non-zero in them ("slots", in
// the order of the rows, the block's own rows first), column by column:
// element (slot r, column first + j) is columns[j * stride + r]. Slots from
// `count` up to `end`, a multiple of 8, hold zeros, so that whole vectors can
// be taken.
struct panel_block {
  double* columns = nullptr;
  // The multipliers of each step by slot, exchanged with the rows' contents
  // (the elimination leaves them where they were found): the held-back
  // updates follow the contents.
  double* pending = nullptr;
  int stride = 0;
  int count = 0;
  int end = 0;
  int width = 0;  // the block's columns
};

// Step s of the block, as the transcription does it, on the slots below the
// diagonal (s + 1 onward): the multipliers -(a / pivot) of column s, kept also
// in pending; every later column whose pivot-row element (slot s) is not +0
// or -0 takes its update; so does `forward`, b along the forward pass by
// slot (where it is built along, else nullptr), with forward_value, the
// element of b that the step's interchange brought to the diagonal. Returns
// non-zero when a multiplier or an updated element is not finite.
using column_function = unsigned (*)(const panel_block& panel, int s, double pivot, double* forward,
                                     double forward_value);

// Quarters: runs of 4 columns starting at a multiple of 4, the unit in which
// the held-back updates track the columns a row takes; bit q % 64 of word
// q / 64 stands for quarter q.
constexpr int kQuarter = 4;
constexpr int quarter_words(int n) { return (n + 64 * kQuarter - 1) / (64 * kQuarter); }

// The held-back updates of a block, right of its columns.
struct held_back_block {
  int n = 0;
  int words = 0;          // of a mask
  int quarter_words = 0;  // of a set of quarters
  int right_column = 0;   // the first column right of the block, a multiple of kBlockSteps
  int step_count = 0;
  const double* pivot_rows[kBlockSteps] = {};
  // -(+0 / pivot) of each step: the multiplier of a row whose element was +0.
  double zero_multipliers[kBlockSteps] = {};
  // For each step, the quarters right of the block where its pivot row may be
  // non-zero (quarter_words a step).
  const std::uint64_t* pivot_quarters = nullptr;
  // The multipliers of the rows with a slot: pending[s * stride + slot].
  const double* pending = nullptr;
  int stride = 0;
  // The rows' masks (words a row): the kernels set the bits of the quarters
  // they update.
  std::uint64_t* masks = nullptr;
  // Scratch: the columns of a row's chunks (n / 2 + 1 entries), and the
  // quarters (quarter_words) and columns (words) of a run of rows.
  int* chunk_columns = nullptr;
  std::uint64_t* run_quarters = nullptr;
  std::uint64_t* run_columns = nullptr;
};

// A row that takes held-back updates: the steps (bit s: step s of the block)
// and its slot, whose pending multipliers it takes (-1: none, the row was +0
// in every column of the block).
struct held_back_row {
  int row = 0;
  int slot = -1;
  std::uint32_t steps = 0;
};

// Applies to each listed row the updates of its steps, in step order, in the
// quarters where those steps' pivot rows may be non-zero; every column of a
// chunk takes them, which for a finite multiplier and a row without -0 leaves
// the other columns' bits. Returns non-zero when an updated element is not
// finite.
using apply_function = unsigned (*)(double* const* A, const held_back_row* rows, int count,
                                    const held_back_block& block);

// The same for one row that may hold -0 right of the block, as the
// transcription does it: every step in its steps, with the multiplier of its
// slot or the step's zero multiplier, only in the columns whose pivot-row
// element is not +0 or -0.
using apply_exact_function = unsigned (*)(double* const* A, const held_back_row& row,
                                          const held_back_block& block);

// Writes zero_multipliers[j] into every element j < count of the row whose
// mask bit is clear: the multiplier of an element that was +0.
using zero_sign_function = void (*)(double* row, int count, const std::uint64_t* mask,
                                    const double* zero_multipliers);

// The backward pass with the upper factor, row by row from the last, over the
// elements that the masks mark (every element of the row where an unknown is
// not finite or b(i) is -0, when a zero can change a bit).
using back_function = void (*)(int n, double* const* A, const std::uint64_t* masks, int words,
                               double* b);

struct kernel_table {
  scan_function scan;
  exchange_function exchange;
  column_function eliminate_column;
  apply_function apply;
  apply_exact_function apply_exact;
  zero_sign_function set_zero_signs;
  back_function back_substitute;
};

// One table per instruction set; the AVX2 and AVX-512 tables are used only
// where is_supported says so.
const kernel_table& generic_kernels();
const kernel_table& avx2_kernels();
const kernel_table& avx512_kernels();

// The table of `isa`: the generic one where the library holds no other.
const kernel_table& kernels_of(instruction_set isa);

// The forward pass of the substitution: the interchanges of ipvt and the
// multipliers below the diagonal applied to b, one step at a time.
void forward_substitute(int n, double* const* A, const int* ipvt, double* b);

// The backward pass over every element of the upper factor.
void dense_back_substitute(int n, double* const* A, double* b);

}  // namespace eis::lu_kernels
