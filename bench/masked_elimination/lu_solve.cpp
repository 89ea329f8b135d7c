// The elimination of lu_solve, row by row, doing only the updates that can
// change a bit of the result.
//
// Within one elimination step every element right of the step's column gets at
// most one update, t * m + a, from values that the step does not change (the
// pivot row's element t and the row's multiplier m), so the order of the
// updates within a step is free. Each element still receives its updates one
// step at a time in ascending order, each product and sum rounded on its own.
//
// Work is skipped only where it cannot change a bit:
//  - a column whose pivot-row element is +0 or -0 gets no update at all: the
//    column-by-column elimination skips it too;
//  - a row whose multiplier is +0 or -0 is left alone where the pivot-row
//    element is finite and the row's element is not -0. Then t * m is a zero,
//    and a + (+-0) == a for every a other than -0 (a NaN stays a NaN). A -0 in
//    the part of A that is still being eliminated can only come from the
//    input, because an update gives -0 only from -0 + -0; so one scan of the
//    input tells which rows may hold one, and the interchanges carry that
//    bound along with the elements. Rows that may, and all rows when the pivot
//    row holds an infinity or NaN, take the update;
//  - the division for a zero multiplier, -(+-0 / t) with t neither zero nor
//    NaN, is a zero whose sign is that of the element flipped when t > 0.
//
// The steps go in blocks of kBlockSteps. Inside a block, the pivot search and
// the updates of the block's own columns run step by step; right of the block
// the updates are held back until the block's pivot rows are complete there,
// and each other row then takes all of them while it sits in the cache, each
// group of 32 columns in registers (lu_kernels.h). The pivot-row zeros need no
// test there when the row's multipliers are finite and it holds no -0: such a
// zero adds a zero that changes nothing.
//
// Measured on the model's systems (n = 542: about 4 million multiply-adds with
// two non-zero factors out of a dense elimination's 53 million), one solve,
// against the column-by-column loops (11.5-12.3 ms): skipping zero rows and
// pivot-row zeros with masked AVX-512 updates, 1.5-1.7 ms; then the held-back
// block updates in register groups, the unmasked path, the branch-free search
// with its non-zero list and the deferred zero signs, 1.2-1.5 ms (8 to 9.5
// times faster; LAPACK dgesv on one thread: 3.1 ms). Then, each measured
// against the previous state in the same process, one solve after the other:
// the forward pass done along the elimination on the updated rows alone and
// the backward pass row by row over the non-zeros (lu_kernels.h), 3-4%;
// the sign flips of the zero multipliers in one pass at the end, 3%; the
// forward pass reading the multipliers from A, where they were just written,
// 1%; the search in four chains, 1% (together 5-7%: 1.1-1.3 ms at n = 542,
// 8.5-10 times faster than the column-by-column loops). See bench/.
//
// Where the time goes now (n = 542, timed per phase): the held-back updates
// about 40%, and 6% more for the block's own pivot rows; inside the blocks
// the pivot search about 20% (it reads one element of every row below the
// diagonal, each row in its own page and mostly outside the first-level
// cache), the updates of the block's columns 15%, the multipliers 11% and the
// interchanges 8%; the backward pass 5%.
//
// Tried and not kept: a search that reads only the rows that may be non-zero
// in the column (about 42,000-47,000 of the 146,611 reads at n = 542). With
// bit patterns of every row kept for all columns (word by word, the pivot
// row's bits merged into each updated row at its step, swapped with the
// interchanges), the search took half its time, but filling the patterns
// from the input and merging them cost as much: no gain. With patterns of the
// block's 16 columns alone, taken from the elements at each block start (all
// held-back updates are in then, so they are exact) and merged at each step,
// the search went from about 14% to 8% of a solve with AVX-512, but the
// pattern pass costs 3% (it brings in the same cache lines the full search
// did) and 6% in plain loops: AVX-512 2% faster, AVX2 0-2% and the plain
// kernels 3-5% slower, measured one solve after the other in one process.

#include "bench/masked_elimination/lu_solve.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "bench/masked_elimination/lu_kernels.h"

namespace eis::masked {

void stop_singular() {
  std::fputs("The matrix A is numerically singular", stderr);
  std::exit(1);
}

namespace lu_kernels {
namespace {

struct kernel_set {
  negative_zero_function last_negative_zero;
  flip_function flip_zero_signs;
  plan_function plan;
  update_function update;
  apply_function apply;
};

kernel_set kernels_of(instruction_set isa) {
#if defined(EIS_SOLVER_X86_KERNELS)
  if (isa == instruction_set::avx512)
    return {last_negative_zero_avx512, flip_zero_signs_avx512, plan_avx512, update_avx512,
            apply_avx512};
  if (isa == instruction_set::avx2)
    return {last_negative_zero_avx2, flip_zero_signs_avx2, plan_avx2, update_avx2, apply_avx2};
#else
  static_cast<void>(isa);
#endif
  return {last_negative_zero_generic, flip_zero_signs_generic, plan_generic, update_generic,
          apply_generic};
}

constexpr std::uint64_t kSignBit = std::uint64_t{1} << 63;

// Row (counted from 0) of the first element of largest magnitude in column
// `step`, from the diagonal down. The comparison is strict, so ties keep the
// upper row, a NaN below the diagonal never wins, and a NaN on the diagonal is
// never displaced. Lists, in ascending order, the rows below the diagonal
// whose element is not +0 or -0 (NaN included). Branch-free, because which
// elements are zero follows no pattern the processor could predict. (A search
// with AVX-512 gathers measured slower here.)
int search_column(int n, double* const* A, int step, int* non_zero_rows, int& non_zero_count) {
  // Two passes: the largest magnitude first, in four independent chains so
  // that no comparison waits for the one before; then the first listed row
  // that holds it. A NaN fails every comparison, so it never becomes the
  // largest, and a NaN on the diagonal keeps every chain at NaN. (About 1% of
  // a solve over one chain that carries the row along.)
  const double diagonal = std::fabs(A[step][step]);
  double biggest[4] = {diagonal, diagonal, diagonal, diagonal};
  int count = 0;
  int row = step + 1;
  for (; row + 4 <= n; row += 4) {
    for (int chain = 0; chain < 4; ++chain) {
      const double element = A[row + chain][step];
      const double magnitude = std::fabs(element);
      biggest[chain] = magnitude > biggest[chain] ? magnitude : biggest[chain];
      non_zero_rows[count] = row + chain;  // kept only when the element is not a zero
      count += element != 0.0;
    }
  }
  for (; row < n; ++row) {
    const double element = A[row][step];
    const double magnitude = std::fabs(element);
    biggest[0] = magnitude > biggest[0] ? magnitude : biggest[0];
    non_zero_rows[count] = row;
    count += element != 0.0;
  }
  non_zero_count = count;
  for (int chain = 1; chain < 4; ++chain)
    biggest[0] = biggest[chain] > biggest[0] ? biggest[chain] : biggest[0];
  if (!(biggest[0] > diagonal)) return step;
  for (int listed = 0;; ++listed) {
    const int candidate = non_zero_rows[listed];
    if (std::fabs(A[candidate][step]) == biggest[0]) return candidate;
  }
}

void remove(int* rows, int& count, int row) {
  int kept = 0;
  for (int listed = 0; listed < count; ++listed) {
    if (rows[listed] != row) rows[kept++] = rows[listed];
  }
  count = kept;
}

template <typename T>
void exchange(T& first, T& second) {
  const T value = first;
  first = second;
  second = value;
}

int group_capacity(int n) { return (chunk_capacity(n) + kChunkGroup - 1) / kChunkGroup; }

// Exchanges the elements right of `column` between two rows, through a buffer
// of n doubles, so that the library's block copy does the work.
void exchange_right_of(int column, double* first_row, double* second_row, int n, double* buffer) {
  const std::size_t bytes = sizeof(double) * static_cast<std::size_t>(n - column - 1);
  std::memcpy(buffer, first_row + column + 1, bytes);
  std::memcpy(first_row + column + 1, second_row + column + 1, bytes);
  std::memcpy(second_row + column + 1, buffer, bytes);
}

// The per-call working arrays; their size depends on n alone. They are not
// zero-filled: every element is written before it is read.
class workspace {
 public:
  explicit workspace(int n)
      : n_(n),
        row_buffer_(std::make_unique_for_overwrite<double[]>(size(n))),
        forward_(std::make_unique_for_overwrite<double[]>(size(n))),
        sign_flips_(std::make_unique_for_overwrite<std::uint64_t[]>(size(n))),
        rows_to_update_(std::make_unique_for_overwrite<int[]>(size(n))),
        last_negative_zero_(std::make_unique_for_overwrite<int[]>(size(n))),
        steps_of_row_(std::make_unique_for_overwrite<std::uint32_t[]>(size(n))),
        multipliers_(std::make_unique_for_overwrite<double[]>(size(n) * kBlockSteps)),
        chunk_start_(std::make_unique_for_overwrite<int[]>(size(chunk_capacity(n)))),
        chunk_mask_(std::make_unique_for_overwrite<unsigned char[]>(size(chunk_capacity(n)))),
        held_back_masks_(
            std::make_unique_for_overwrite<std::uint32_t[]>(size(group_capacity(n)) * kBlockSteps)),
        steps_of_group_(std::make_unique_for_overwrite<std::uint32_t[]>(size(group_capacity(n)))) {}

  double* row_buffer() { return row_buffer_.get(); }
  // b as the forward pass leaves it, built during the elimination.
  double* forward() { return forward_.get(); }
  std::uint64_t* sign_flips() { return sign_flips_.get(); }
  int* rows_to_update() { return rows_to_update_.get(); }
  // Row i may hold -0 only in columns up to last_negative_zero()[i].
  int* last_negative_zero() { return last_negative_zero_.get(); }
  std::uint32_t* steps_of_row() { return steps_of_row_.get(); }
  double* multipliers() { return multipliers_.get(); }
  pivot_row_chunks chunks() { return {n_, chunk_start_.get(), chunk_mask_.get(), 0, false}; }
  std::uint32_t* held_back_masks() { return held_back_masks_.get(); }
  std::uint32_t* steps_of_group() { return steps_of_group_.get(); }

 private:
  static std::size_t size(int count) { return static_cast<std::size_t>(count); }
  int n_;
  std::unique_ptr<double[]> row_buffer_;
  std::unique_ptr<double[]> forward_;
  std::unique_ptr<std::uint64_t[]> sign_flips_;
  std::unique_ptr<int[]> rows_to_update_;
  std::unique_ptr<int[]> last_negative_zero_;
  std::unique_ptr<std::uint32_t[]> steps_of_row_;
  std::unique_ptr<double[]> multipliers_;
  std::unique_ptr<int[]> chunk_start_;
  std::unique_ptr<unsigned char[]> chunk_mask_;
  std::unique_ptr<std::uint32_t[]> held_back_masks_;
  std::unique_ptr<std::uint32_t[]> steps_of_group_;
};

// Enters the listed chunks of a block's pivot row (right of the block) into
// the held-back updates as step `block_step`.
void hold_back(const pivot_row_chunks& chunks, int block_step, std::uint32_t* masks,
               std::uint32_t* steps_of_group, int first_chunk_column) {
  for (int listed = 0; listed < chunks.count; ++listed) {
    const int chunk = (chunks.start[listed] - first_chunk_column) / 8;
    const int group = chunk / kChunkGroup;
    const int member = chunk % kChunkGroup;
    masks[group * kBlockSteps + block_step] |= std::uint32_t{chunks.mask[listed]} << (8 * member);
    steps_of_group[group] |= std::uint32_t{1} << block_step;
  }
}

}  // namespace

bool solve_unless_singular_with(instruction_set isa, int n, double** A, int* ipvt, double* b) {
  const kernel_set kernels = kernels_of(isa);
  workspace work(n);
  int* const last_negative_zero = work.last_negative_zero();
  int latest_negative_zero = -1;
  for (int row = 0; row < n; ++row) {
    last_negative_zero[row] = kernels.last_negative_zero(A[row], n);
    if (last_negative_zero[row] > latest_negative_zero)
      latest_negative_zero = last_negative_zero[row];
  }
  std::uint32_t* const steps_of_row = work.steps_of_row();
  double* const multipliers = work.multipliers();
  pivot_row_chunks chunks = work.chunks();
  // Sign bit of column k's zero multipliers that still await their flip.
  std::uint64_t* const sign_flips = work.sign_flips();
  double zero_multipliers[kBlockSteps];
  // The forward pass runs along with the elimination, on a copy of b (b must
  // stay untouched should the matrix be singular), and only on the rows that
  // a step updates: with a finite b(k), a row with a zero multiplier keeps its
  // value unless it is -0, and none is when b holds none (a sum is -0 only
  // when both terms are). Otherwise it is done afterwards, whole.
  double* const forward = work.forward();
  bool forward_done = true;
  for (int row = 0; row < n; ++row) {
    forward[row] = b[row];
    forward_done = forward_done && !(b[row] == 0.0 && std::signbit(b[row]));
  }

  int parity = 1;  // +1 / -1, or 0 once a zero pivot is met
  for (int first_step = 0; first_step < n - 1; first_step += kBlockSteps) {
    // The block: steps first_step .. end_step-1, whose updates are carried out
    // at once in the block's columns (first_step .. right_of_block-1) and held
    // back right of them.
    const int end_step = first_step + kBlockSteps < n - 1 ? first_step + kBlockSteps : n - 1;
    const int right_of_block = first_step + kBlockSteps < n ? first_step + kBlockSteps : n;
    for (int row = first_step; row < n; ++row) steps_of_row[row] = 0;

    for (int step = first_step; step < end_step; ++step) {
      const int block_step = step - first_step;
      const std::uint32_t step_bit = std::uint32_t{1} << block_step;
      int* const rows_to_update = work.rows_to_update();
      int update_count = 0;
      const int pivot_row = search_column(n, A, step, rows_to_update, update_count);
      ipvt[step] = pivot_row + 1;
      double* const step_row = A[step];
      double* const chosen_row = A[pivot_row];
      const double pivot = chosen_row[step];
      if (pivot_row != step) {
        parity = -parity;
        chosen_row[step] = step_row[step];
        step_row[step] = pivot;
        // The old diagonal element, now in the chosen row, may be a zero.
        if (chosen_row[step] == 0.0) remove(rows_to_update, update_count, pivot_row);
        // The whole trailing rows are interchanged now; the held-back updates
        // of the earlier steps of the block follow the rows' contents.
        exchange_right_of(step, chosen_row, step_row, n, work.row_buffer());
        for (int earlier = 0; earlier < block_step; ++earlier)
          exchange(multipliers[pivot_row * kBlockSteps + earlier],
                   multipliers[step * kBlockSteps + earlier]);
        exchange(steps_of_row[pivot_row], steps_of_row[step]);
        exchange(last_negative_zero[pivot_row], last_negative_zero[step]);
      }
      // A zero pivot does not end the elimination: the singular stop comes
      // only after every step has run.
      if (pivot == 0.0) parity = 0;
      kernels.plan(step_row, step + 1, right_of_block, chunks);

      // The multipliers are stored negated, so that every update is a product
      // added to the target.
      sign_flips[step] = 0;
      if (pivot == 0.0 || std::isnan(pivot)) {
        // Every element, zeros included, divides to NaN or to a value.
        update_count = 0;
        for (int row = step + 1; row < n; ++row) {
          A[row][step] = -(A[row][step] / pivot);
          multipliers[row * kBlockSteps + block_step] = A[row][step];
          steps_of_row[row] |= step_bit;
          rows_to_update[update_count++] = row;
        }
      } else {
        bool zero_quotient = false;
        for (int listed = 0; listed < update_count; ++listed) {
          const int row = rows_to_update[listed];
          const double quotient = -(A[row][step] / pivot);
          zero_quotient |= quotient == 0.0;
          multipliers[row * kBlockSteps + block_step] = quotient;
          steps_of_row[row] |= step_bit;
        }
        // -(+-0 / t) is the zero with the element's sign, flipped when t > 0.
        // The flips wait for one pass along each row after the elimination,
        // unless a quotient of a non-zero element is itself zero (t infinite,
        // or an underflow): then zeros are no longer told apart from
        // quotients, and flip now.
        if (pivot > 0.0) {
          if (zero_quotient) {
            for (int row = step + 1; row < n; ++row) {
              if (A[row][step] == 0.0) A[row][step] = -A[row][step];
            }
          } else {
            sign_flips[step] = kSignBit;
          }
        }
        for (int listed = 0; listed < update_count; ++listed) {
          const int row = rows_to_update[listed];
          A[row][step] = multipliers[row * kBlockSteps + block_step];
        }
        // A zero multiplier leaves a row unchanged only where the row holds
        // no -0 and the pivot row no infinity or NaN; other rows take the
        // update as well.
        const auto zero_row_multiplier = [&](int row) {
          const double element = A[row][step];
          return sign_flips[step] != 0 ? -element : element;
        };
        if (latest_negative_zero >= step) {
          for (int row = step + 1; row < n; ++row) {
            if ((steps_of_row[row] & step_bit) != 0 || last_negative_zero[row] < step) continue;
            multipliers[row * kBlockSteps + block_step] = zero_row_multiplier(row);
            steps_of_row[row] |= step_bit;
            rows_to_update[update_count++] = row;
          }
        }
        if (chunks.has_non_finite) {
          update_count = 0;
          for (int row = step + 1; row < n; ++row) {
            if ((steps_of_row[row] & step_bit) == 0)
              multipliers[row * kBlockSteps + block_step] = zero_row_multiplier(row);
            rows_to_update[update_count++] = row;
          }
        }
      }
      // The multiplier of every row that takes no update of this step held
      // +0 (a -0 would have listed the row): it is this zero, should the rows
      // right of the block need it.
      zero_multipliers[block_step] = -(0.0 / pivot);
      if (forward_done) {
        const double value = forward[pivot_row];
        forward[pivot_row] = forward[step];
        forward[step] = value;
        forward_done = std::isfinite(value);
        for (int listed = 0; listed < update_count && forward_done; ++listed) {
          const int row = rows_to_update[listed];
          // A zero multiplier whose flip is still to come gives the same
          // bits as its flipped value: value * m is then a zero, and forward
          // holds no -0.
          forward[row] = value * A[row][step] + forward[row];
        }
      }
      if (chunks.count > 0)
        kernels.update(A, rows_to_update, update_count, multipliers + block_step, step_row, chunks);
    }

    if (right_of_block == n) continue;
    // The block's pivot rows take the held-back updates of the steps before
    // their own, in order; then every other row takes those of the block.
    held_back_updates updates;
    updates.n = n;
    // A multiple of 8: the kernels may update whole chunks without masks.
    static_assert(kBlockSteps % 8 == 0);
    updates.first_chunk_column = right_of_block;
    updates.chunk_count = (n - 1) / 8 - updates.first_chunk_column / 8 + 1;
    updates.masks = work.held_back_masks();
    updates.steps_of_group = work.steps_of_group();
    updates.multipliers = multipliers;
    updates.steps_of_row = steps_of_row;
    updates.last_negative_zero = last_negative_zero;
    const int group_count = (updates.chunk_count + kChunkGroup - 1) / kChunkGroup;
    for (int group = 0; group < group_count; ++group) {
      work.steps_of_group()[group] = 0;
      for (int block_step = 0; block_step < kBlockSteps; ++block_step)
        work.held_back_masks()[group * kBlockSteps + block_step] = 0;
    }
    for (int block_step = 0; block_step < end_step - first_step; ++block_step) {
      const int row = first_step + block_step;
      kernels.apply(A, row, row + 1, (std::uint32_t{1} << block_step) - 1, updates);
      kernels.plan(A[row], right_of_block, n, chunks);
      updates.pivot_rows[block_step] = A[row];
      hold_back(chunks, block_step, work.held_back_masks(), work.steps_of_group(),
                updates.first_chunk_column);
      if (chunks.has_non_finite) {
        // Every row takes this step's update right of the block; the rows that
        // took none so far need their zero multiplier.
        const std::uint32_t step_bit = std::uint32_t{1} << block_step;
        updates.steps_of_every_row |= step_bit;
        for (int later = row + 1; later < n; ++later) {
          if ((steps_of_row[later] & step_bit) == 0)
            multipliers[later * kBlockSteps + block_step] = zero_multipliers[block_step];
        }
      }
    }
    kernels.apply(A, end_step, n, ~std::uint32_t{0}, updates);
  }
  // The zero multipliers take their flips in one pass along each row, which
  // reads the rows in order, where a sweep at the end of each block came back
  // to every row's block columns (about 3% of a solve). Nothing reads them
  // before: the updates take their values from `multipliers`.
  for (int row = 1; row < n; ++row) kernels.flip_zero_signs(A[row], row, sign_flips);
  if (A[n - 1][n - 1] == 0.0) parity = 0;
  ipvt[n - 1] = parity;
  if (parity == 0) return false;
  if (forward_done) {
    std::memcpy(b, forward, sizeof(double) * static_cast<std::size_t>(n));
  } else {
    forward_substitute(n, A, ipvt, b);
  }
  back_substitute(isa, n, A, b);
  return true;
}

double lu_solve_with(instruction_set isa, int n, double** A, int* ipvt, double* b) {
  if (!solve_unless_singular_with(isa, n, A, ipvt, b)) stop_singular();
  return b[0];
}

}  // namespace lu_kernels

double lu_solve(int n, double** A, int* ipvt, double* b) {
  return lu_kernels::lu_solve_with(lu_kernels::fastest_supported(), n, A, ipvt, b);
}

bool lu_solve_unless_singular(int n, double** A, int* ipvt, double* b) {
  return lu_kernels::solve_unless_singular_with(lu_kernels::fastest_supported(), n, A, ipvt, b);
}

}  // namespace eis::masked
