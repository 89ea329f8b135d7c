// The elimination of lu_solve, driven by where A may be non-zero.
//
// Within one elimination step every element right of the step's column gets
// at most one update, t * m + a, from values that the step does not change
// (the pivot row's element t and the row's multiplier m), so the order of the
// updates within a step is free. Each element still receives its updates one
// step at a time in ascending order, each product and sum rounded on its own.
//
// Every row carries a mask of the columns where it may be non-zero: an element
// whose bit is clear is +0. The scan of the input (of all of A, or of the
// entries that the caller lists) sets the bits of every element that is not
// +0 (-0 included); a row that takes a pivot row's update
// takes its bits right of the step's column; interchanges exchange the bits
// with the elements. Work is then skipped only where it cannot change a bit:
//  - the pivot search reads only the rows whose bit is set in the column: the
//    others hold +0, which never displaces the diagonal (the comparison is
//    strict);
//  - a row whose element in the column is +0 (bit clear) has the multiplier
//    -(+0 / t), a zero, and takes no update: t * m is then a zero, and
//    a + (+-0) == a for every a other than -0. A -0 in the part of A that is
//    still being eliminated can only come from the input, because an update
//    gives -0 only from -0 + -0; the scan tells which rows may hold one, the
//    interchanges carry that bound along with the elements, and those rows
//    take every update the transcription gives them, in the columns whose
//    pivot-row element is not a zero ("exact" updates);
//  - any other row updates whole chunks of columns where the pivot row may be
//    non-zero: in a column where t is a zero, t * m is a zero too, since m is
//    finite, and the row holds no -0. The multipliers of the rows that took
//    none are written in one pass at the end, where the masks' bits are clear.
//
// The steps go in blocks of kBlockSteps. Inside a block, the pivot search and
// the updates of the block's own columns run step by step; right of the block
// the updates are held back until the block's pivot rows are complete there,
// and each other row then takes all of them while it sits in the cache, a
// group of chunks at a time in registers through all its steps, together with
// the next row where that row takes the same steps.
//
// The rules above need finite values. The scan checks the input; a zero pivot
// (its multipliers would be NaN) or an update or multiplier that is not finite
// sends the whole solve, from a copy of the input that the scan took, to the
// plain elimination, which keeps to the transcription's loops for any input.

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "solver/elimination/elimination_workspace.h"
#include "solver/elimination/factor_structure.h"
#include "solver/elimination/lu_kernels.h"
#include "solver/elimination/lu_solve.h"
#include "solver/elimination/quarter_bits.h"

namespace eis::lu_kernels {
namespace {

constexpr int kSteps = kBlockSteps;
static_assert(64 % kSteps == 0, "a block's columns lie in one mask word");

std::size_t size_of(long long count) { return static_cast<std::size_t>(count); }

template <typename T>
void exchange(T& first, T& second) {
  const T value = first;
  first = second;
  second = value;
}

// Puts A back as the scan found it.
void restore(double* const* A, int n, const input_copy& copy) {
  for (int i = 0; i < n; ++i) {
    std::fill(A[i], A[i] + n, 0.0);
    for (int k = copy.row_start[i]; k < copy.row_start[i + 1]; ++k)
      A[i][copy.column[k]] = copy.value[k];
  }
}

// The plain elimination, whose factors' structure is then read off their
// values: every element that is not +0 (a -0 too, so that the clear bits hold
// +0 alone).
bool solve_plainly(int n, double** A, int* ipvt, double* b, factor_structure& structure) {
  const bool solved = plain_solve_unless_singular(n, A, ipvt, b);
  reset(structure, n);
  for (int i = 0; i < n; ++i) {
    std::uint64_t* const row = structure.row(i);
    for (int j = 0; j < n; ++j) {
      if (std::bit_cast<std::uint64_t>(A[i][j]) != 0) row[j >> 6] |= std::uint64_t{1} << (j & 63);
    }
  }
  return solved;
}

// The state of one elimination, and its steps.
class structured_elimination {
 public:
  structured_elimination(const kernel_table& kernels, int n, double** A, int* ipvt,
                         factor_structure& structure, elimination_workspace& work)
      : kernels_(kernels),
        n_(n),
        A_(A),
        ipvt_(ipvt),
        words_(structure.words_per_row),
        quarter_words_(quarter_words(n)),
        masks_(structure.bits.data()),
        work_(work) {}

  // Reads the input, all of A or only `entries` where they are given: false
  // where it holds an infinity or NaN.
  bool scan(const entry_positions* entries) {
    if (entries != nullptr) {
      // The copy has room for every entry: no second pass.
      const int count = entries->row_start[n_];
      if (count > work_.copy().capacity) work_.make_room_for_copy(count);
      if (!scan_entries(*entries)) return false;
    } else {
      if (!kernels_.scan(A_, n_, words_, masks_, work_.last_negative_zero(), work_.copy()))
        return false;
      const int count = work_.copy().row_start[n_];
      if (count > work_.copy().capacity) {
        // A full matrix: copied again, now that its size is known.
        work_.make_room_for_copy(count);
        const input_copy copy = work_.copy();
        for (int i = 0; i < n_; ++i) {
          int copied = copy.row_start[i];
          for (int j = 0; j < n_; ++j) {
            if (std::bit_cast<std::uint64_t>(A_[i][j]) == 0) continue;
            copy.column[copied] = j;
            copy.value[copied++] = A_[i][j];
          }
        }
      }
    }
    for (int i = 0; i < n_; ++i)
      latest_negative_zero_ = std::max(latest_negative_zero_, work_.last_negative_zero()[i]);
    return true;
  }

  // b as the forward pass leaves it is built along the elimination, on a copy
  // (b must stay untouched should the matrix be singular), and only on the
  // rows with a slot: with a finite b(k), a row whose multiplier is a zero
  // keeps its value unless it is -0, and none is when b holds none (a sum is
  // -0 only when both terms are). Otherwise the forward pass runs afterwards,
  // whole.
  void start_forward(const double* b) {
    double* const forward = work_.forward();
    for (int i = 0; i < n_; ++i) {
      forward[i] = b[i];
      forward_along_ = forward_along_ && !(b[i] == 0.0 && std::signbit(b[i]));
    }
  }

  // Runs every step; false where the structured rules cannot hold (a zero
  // pivot before the last step, or a value that is not finite).
  bool eliminate() {
    for (int first_step = 0; first_step < n_ - 1; first_step += kSteps) {
      if (!eliminate_block(first_step)) return false;
    }
    return true;
  }

  // After the elimination: the zero multipliers, the singular test (every
  // pivot before the last is not a zero here), and the solution in b.
  bool finish(double* b) {
    for (int i = 1; i < n_; ++i)
      kernels_.set_zero_signs(A_[i], i, row_mask(i), work_.zero_multipliers());
    const bool singular = A_[n_ - 1][n_ - 1] == 0.0;
    ipvt_[n_ - 1] = singular ? 0 : parity_;
    if (singular) return false;
    if (forward_along_) {
      std::memcpy(b, work_.forward(), sizeof(double) * size_of(n_));
    } else {
      forward_substitute(n_, A_, ipvt_, b);
    }
    kernels_.back_substitute(n_, A_, masks_, words_, b);
    return true;
  }

  input_copy copy() { return work_.copy(); }

 private:
  std::uint64_t* row_mask(int i) { return masks_ + static_cast<std::ptrdiff_t>(i) * words_; }
  double& element(int j, int slot) {
    return work_.columns()[static_cast<std::ptrdiff_t>(j) * stride_ + slot];
  }
  double& pending(int s, int slot) {
    return work_.pending()[static_cast<std::ptrdiff_t>(s) * stride_ + slot];
  }
  std::uint64_t* pivot_quarters(int s) {
    return work_.pivot_quarters() + static_cast<std::ptrdiff_t>(s) * quarter_words_;
  }

  // The scan of the elements at `entries` alone (the rest of A is +0): what
  // the kernels' scan does over whole rows, element by element.
  bool scan_entries(const entry_positions& entries) {
    constexpr std::uint64_t kMinusZero = std::uint64_t{1} << 63;
    const input_copy copy = work_.copy();
    bool finite = true;
    int copied = 0;
    for (int i = 0; i < n_; ++i) {
      const double* const row = A_[i];
      std::uint64_t* const mask = row_mask(i);
      int last_negative_zero = -1;
      copy.row_start[i] = copied;
      for (int k = entries.row_start[i]; k < entries.row_start[i + 1]; ++k) {
        const int j = entries.column[k];
        const double value = row[j];
        const auto bits = std::bit_cast<std::uint64_t>(value);
        if (bits == 0) continue;
        mask[j >> 6] |= std::uint64_t{1} << (j & 63);
        finite = finite && value - value == 0.0;
        if (bits == kMinusZero) last_negative_zero = std::max(last_negative_zero, j);
        copy.column[copied] = j;
        copy.value[copied++] = value;
      }
      work_.last_negative_zero()[i] = last_negative_zero;
    }
    copy.row_start[n_] = copied;
    return finite;
  }

  // Gives the block's rows, and every row below them that is not +0 in all
  // of the block's columns, a slot, and copies those columns there. The
  // masks' bits of the block's columns are cleared for the rows without one
  // (they hold +0 there) and set for the rest (their elements there are the
  // transcription's when the block ends).
  int gather(int first_step, int right) {
    const int width = right - first_step;
    const int block_word = first_step >> 6;
    const int block_shift = first_step & 63;
    const std::uint64_t block_bits = ((std::uint64_t{1} << width) - 1u) << block_shift;
    int* const row_of_slot = work_.row_of_slot();
    int count = 0;
    for (int i = first_step; i < n_; ++i) {
      std::uint64_t& bits = row_mask(i)[block_word];
      if (i >= right) {
        if ((bits & block_bits) == 0) continue;
        bool non_zero = false;
        for (int j = first_step; j < right; ++j)
          non_zero = non_zero || std::bit_cast<std::uint64_t>(A_[i][j]) != 0;
        if (!non_zero) {
          bits &= ~block_bits;
          continue;
        }
      }
      bits |= block_bits;
      row_of_slot[count++] = i;
    }
    // The panel's columns lie one after another, each padded with zero slots
    // to a multiple of 8, so that the kernels take whole vectors: a block's
    // panel then fits the first-level cache.
    stride_ = elimination_workspace::padded(count);
    for (int slot = 0; slot < count; ++slot) {
      const double* const row = A_[row_of_slot[slot]] + first_step;
      for (int j = 0; j < width; ++j) element(j, slot) = row[j];
    }
    for (int j = 0; j < width; ++j) {
      for (int slot = count; slot < stride_; ++slot) element(j, slot) = 0.0;
    }
    if (forward_along_) {
      for (int slot = 0; slot < elimination_workspace::padded(count); ++slot)
        work_.slot_forward()[slot] = slot < count ? work_.forward()[row_of_slot[slot]] : 0.0;
    }
    return count;
  }

  // Copies the block's columns back into A.
  void scatter(int first_step, int right, int count) {
    const int width = right - first_step;
    const int* const row_of_slot = work_.row_of_slot();
    for (int slot = 0; slot < count; ++slot) {
      double* const row = A_[row_of_slot[slot]] + first_step;
      for (int j = 0; j < width; ++j) row[j] = element(j, slot);
      if (forward_along_) work_.forward()[row_of_slot[slot]] = work_.slot_forward()[slot];
    }
  }

  // The steps first_step .. of one block: the pivot step of each on the
  // panel of the block's columns, then the held-back updates right of them.
  bool eliminate_block(int first_step) {
    const int end_step = std::min(first_step + kSteps, n_ - 1);
    const int right = std::min(first_step + kSteps, n_);
    const int step_count = end_step - first_step;
    const int count = gather(first_step, right);
    panel_block panel;
    panel.columns = work_.columns();
    panel.pending = work_.pending();
    panel.stride = stride_;
    panel.count = count;
    panel.end = elimination_workspace::padded(count);
    panel.width = right - first_step;

    unsigned not_finite = 0;
    for (int s = 0; s < step_count; ++s) {
      const double pivot = choose_pivot(s, first_step, right, count);
      // Its multipliers would be NaN, which the masks cannot take.
      if (pivot == 0.0) return false;
      work_.zero_multipliers()[first_step + s] = -(0.0 / pivot);
      const double forward = forward_value(s);
      not_finite |= kernels_.eliminate_column(
          panel, s, pivot, forward_along_ ? work_.slot_forward() : nullptr, forward);
      if (right < n_) note_pivot_quarters(s, first_step, right);
    }
    scatter(first_step, right, count);
    if (not_finite != 0) return false;
    if (right < n_) not_finite |= apply_held_back(first_step, right, step_count, count);
    return not_finite == 0;
  }

  // The pivot of step first_step + s, the first of the largest magnitudes in
  // the column from the diagonal down (the rows without a slot hold +0, which
  // never displaces the diagonal), brought to the diagonal; its row goes to
  // ipvt.
  double choose_pivot(int s, int first_step, int right, int count) {
    const int pivot_slot = search(s, count);
    ipvt_[first_step + s] = work_.row_of_slot()[pivot_slot] + 1;
    if (pivot_slot != s) interchange(s, pivot_slot, first_step, right);
    return element(s, s);
  }

  // The element of b that step s's interchange brought to the diagonal, for
  // b along the forward pass (0 where b is not built along). Where it is not
  // finite, b is not built along from here on: the rows without a slot would
  // have to see it too.
  double forward_value(int s) {
    if (!forward_along_) return 0.0;
    const double value = work_.slot_forward()[s];
    forward_along_ = std::isfinite(value);
    return forward_along_ ? value : 0.0;
  }

  // Where the pivot row of step first_step + s may be non-zero right of the
  // block: its own elements, and the updates it still awaits there.
  void note_pivot_quarters(int s, int first_step, int right) {
    std::uint64_t* const quarters = pivot_quarters(s);
    for (int word = 0; word < quarter_words_; ++word) quarters[word] = 0;
    add_quarters(row_mask(first_step + s), words_, right, quarters);
    for (int earlier = 0; earlier < s; ++earlier) {
      if (pending(earlier, s) == 0.0) continue;
      const std::uint64_t* const more = pivot_quarters(earlier);
      for (int word = (right / kQuarter) >> 6; word < quarter_words_; ++word)
        quarters[word] |= more[word];
    }
  }

  // The block's pivot rows take the updates of the steps before their own,
  // in order; then every other row takes those of the block. A multiplier
  // that is a zero leaves a row without -0 as it is; a row that may hold -0
  // right of the block takes every step, as the transcription does it.
  unsigned apply_held_back(int first_step, int right, int step_count, int count) {
    held_back_block block;
    block.n = n_;
    block.words = words_;
    block.quarter_words = quarter_words_;
    block.right_column = right;
    block.step_count = step_count;
    for (int s = 0; s < step_count; ++s) {
      block.pivot_rows[s] = A_[first_step + s];
      block.zero_multipliers[s] = work_.zero_multipliers()[first_step + s];
    }
    block.pivot_quarters = work_.pivot_quarters();
    block.pending = work_.pending();
    block.stride = stride_;
    block.masks = masks_;
    block.chunk_columns = work_.chunk_columns();
    block.run_quarters = work_.run_quarters();
    block.run_columns = work_.run_columns();
    const int* const last_negative_zero = work_.last_negative_zero();
    const int* const row_of_slot = work_.row_of_slot();
    const auto steps_of = [&](int slot, int end) {
      std::uint32_t steps = 0;
      for (int s = 0; s < end; ++s) steps |= (pending(s, slot) != 0.0 ? 1u : 0u) << s;
      return steps;
    };
    unsigned not_finite = 0;
    for (int s = 0; s < step_count; ++s) {
      const int row = first_step + s;
      if (last_negative_zero[row] >= right) {
        not_finite |= kernels_.apply_exact(A_, {row, s, (std::uint32_t{1} << s) - 1u}, block);
      } else {
        const held_back_row taker{row, s, steps_of(s, s)};
        if (taker.steps != 0) not_finite |= kernels_.apply(A_, &taker, 1, block);
      }
    }
    held_back_row* const takers = work_.takers();
    int taker_count = 0;
    const std::uint32_t every_step = (std::uint32_t{1} << step_count) - 1u;
    for (int slot = step_count; slot < count; ++slot) {
      const int row = row_of_slot[slot];
      if (row < right) continue;
      if (last_negative_zero[row] >= right) continue;  // below, with the rows without a slot
      const std::uint32_t steps = steps_of(slot, step_count);
      if (steps != 0) takers[taker_count++] = {row, slot, steps};
    }
    not_finite |= kernels_.apply(A_, takers, taker_count, block);
    if (latest_negative_zero_ >= right) {
      for (int row = right; row < n_; ++row) {
        if (last_negative_zero[row] < right) continue;
        not_finite |= kernels_.apply_exact(A_, {row, slot_for(row, count), every_step}, block);
      }
    }
    return not_finite;
  }

  // The slot that `row` had in the block just eliminated, or -1.
  int slot_for(int row, int count) {
    const int* const row_of_slot = work_.row_of_slot();
    const int* const found = std::lower_bound(row_of_slot, row_of_slot + count, row);
    return found != row_of_slot + count && *found == row ? static_cast<int>(found - row_of_slot)
                                                         : -1;
  }

  // The slot (counted from 0) of the first element of largest magnitude in
  // column s of the block, from the diagonal (slot s) down. The comparison is
  // strict, so ties keep the upper row. Two passes: the largest magnitude in
  // four independent chains, so that no comparison waits for the one before,
  // then the first that holds it. (Every value is finite here.)
  int search(int s, int count) {
    const double* const column = &element(s, 0);
    const double diagonal = std::fabs(column[s]);
    double largest[4] = {diagonal, diagonal, diagonal, diagonal};
    int slot = s + 1;
    for (; slot + 4 <= count; slot += 4) {
      for (int chain = 0; chain < 4; ++chain) {
        const double magnitude = std::fabs(column[slot + chain]);
        largest[chain] = magnitude > largest[chain] ? magnitude : largest[chain];
      }
    }
    for (; slot < count; ++slot) {
      const double magnitude = std::fabs(column[slot]);
      largest[0] = magnitude > largest[0] ? magnitude : largest[0];
    }
    for (int chain = 1; chain < 4; ++chain)
      largest[0] = largest[chain] > largest[0] ? largest[chain] : largest[0];
    if (!(largest[0] > diagonal)) return s;
    for (slot = s + 1; std::fabs(column[slot]) != largest[0]; ++slot) {
    }
    return slot;
  }

  // Exchanges the rows of slots s and `other` from column first_step + s on
  // (left of it they keep their multipliers), with what follows the rows'
  // contents: the rest of the rows in A, their masks there, the multipliers
  // their held-back updates take, -0 bounds, b.
  void interchange(int s, int other, int first_step, int right) {
    parity_ = -parity_;
    const int step = first_step + s;
    const int other_row = work_.row_of_slot()[other];
    for (int j = s; j < right - first_step; ++j) exchange(element(j, s), element(j, other));
    for (int earlier = 0; earlier < s; ++earlier)
      exchange(pending(earlier, s), pending(earlier, other));
    if (right < n_) {
      kernels_.exchange(A_[step], A_[other_row], row_mask(step), row_mask(other_row), right, n_);
      std::uint64_t* const first = row_mask(step);
      std::uint64_t* const second = row_mask(other_row);
      const int word = right >> 6;
      const std::uint64_t kept = (std::uint64_t{1} << (right & 63)) - 1u;
      const std::uint64_t first_word = first[word];
      first[word] = (first_word & kept) | (second[word] & ~kept);
      second[word] = (second[word] & kept) | (first_word & ~kept);
      for (int later = word + 1; later < words_; ++later) exchange(first[later], second[later]);
    }
    exchange(work_.last_negative_zero()[step], work_.last_negative_zero()[other_row]);
    if (forward_along_) exchange(work_.slot_forward()[s], work_.slot_forward()[other]);
  }

  const kernel_table& kernels_;
  const int n_;
  double** const A_;
  int* const ipvt_;
  const int words_;
  const int quarter_words_;
  std::uint64_t* const masks_;
  elimination_workspace& work_;
  int latest_negative_zero_ = -1;
  int stride_ = 0;  // of the block's panel and multipliers: its slots, padded
  int parity_ = 1;  // +1 / -1 for an even / odd number of interchanges
  bool forward_along_ = true;
};

}  // namespace

bool structured_solve_unless_singular(const kernel_table& kernels, int n, double** A, int* ipvt,
                                      double* b, factor_structure& structure,
                                      const entry_positions* entries, elimination_workspace& work,
                                      elimination_path& path) {
  reset(structure, n);
  work.prepare(n, structure.words_per_row, quarter_words(n));
  structured_elimination elimination(kernels, n, A, ipvt, structure, work);
  path = elimination_path::plain;
  bool solved = false;
  if (!elimination.scan(entries)) {
    solved = solve_plainly(n, A, ipvt, b, structure);
  } else {
    elimination.start_forward(b);
    if (elimination.eliminate()) {
      path = elimination_path::structured;
      solved = elimination.finish(b);
    } else {
      restore(A, n, elimination.copy());
      solved = solve_plainly(n, A, ipvt, b, structure);
    }
  }
  // The factors are in A: the structure describes them from now on.
  structure.n = n;
  return solved;
}

}  // namespace eis::lu_kernels
