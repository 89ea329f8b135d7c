#pragma once

// The kernels of the structured elimination, written once over the vector
// operations of an instruction set. Each kernel file defines its operations
// (a struct with the members below) and includes this header; everything here
// has internal linkage, so every kernel file compiles its own copy with its
// own instructions and no copy can stand in for another's at link time. For
// the same reason only builtins are called here, no library function.
//
// A set of operations V provides, for `vector` of `width` doubles:
//   load, store                     whole vectors, any alignment
//   load_first, store_first         the first `count` lanes (0 < count < width),
//                                   no access beyond them; load_first gives +0
//                                   in the other lanes
//   splat, multiply, add, divide    one rounding per lane and operation
//   negate(v, flip)                 v with its sign bits flipped (flip: -0)
//   blend(keep, take, lanes)        take in the lanes whose bit is set
//   not_plus_zero, non_zero, not_finite, negative_zero
//                                   the lanes whose bits are not those of +0,
//                                   that compare unequal to 0 (NaN included),
//                                   that are infinite or NaN, that are -0
//
// A chunk is `width` consecutive columns starting at a multiple of the width;
// rows are walked chunk by chunk wherever their masks have a bit.

#include <cstddef>
#include <cstdint>

#include "solver/elimination/lu_kernels.h"
#include "solver/elimination/quarter_bits.h"

namespace eis::lu_kernels {
namespace {

// The steps that a run of rows takes, in order: their pivot rows, and each
// row's multipliers.
struct held_back_steps {
  int count = 0;
  const double* pivot_rows[kBlockSteps];
  double multipliers[2][kBlockSteps];
};

template <class V>
struct structured_kernels {
  using vector = typename V::vector;
  static constexpr int W = V::width;
  static constexpr unsigned kAllLanes = (1u << W) - 1u;
  static_assert(64 % W == 0 && kBlockSteps % W == 0);

  static vector load_chunk(const double* row, int column, int n) {
    return column + W <= n ? V::load(row + column) : V::load_first(row + column, n - column);
  }
  static void store_chunk(double* row, int column, int n, vector value) {
    if (column + W <= n) {
      V::store(row + column, value);
    } else {
      V::store_first(row + column, value, n - column);
    }
  }

  static bool scan(double* const* A, int n, int words, std::uint64_t* masks,
                   int* last_negative_zero, const input_copy& copy) {
    unsigned not_finite = 0;
    int copied = 0;
    for (int i = 0; i < n; ++i) {
      const double* const row = A[i];
      std::uint64_t* const mask = masks + static_cast<std::ptrdiff_t>(i) * words;
      int last = -1;
      copy.row_start[i] = copied;
      int column = 0;
      // Mostly zeros: four chunks are tested at once.
      for (; column + 4 * W <= n; column += 4 * W) {
        const vector v0 = V::load(row + column);
        const vector v1 = V::load(row + column + W);
        const vector v2 = V::load(row + column + 2 * W);
        const vector v3 = V::load(row + column + 3 * W);
        if ((V::not_plus_zero(v0) | V::not_plus_zero(v1) | V::not_plus_zero(v2) |
             V::not_plus_zero(v3)) == 0)
          continue;
        const vector chunks[4] = {v0, v1, v2, v3};
        for (int c = 0; c < 4; ++c) {
          take_chunk(row, column + c * W, chunks[c], mask, not_finite, last, copy, copied);
        }
      }
      for (; column < n; column += W) {
        take_chunk(row, column, load_chunk(row, column, n), mask, not_finite, last, copy, copied);
      }
      last_negative_zero[i] = last;
    }
    copy.row_start[n] = copied;
    return not_finite == 0;
  }

  static void take_chunk(const double* row, int column, vector value, std::uint64_t* mask,
                         unsigned& not_finite, int& last_negative_zero, const input_copy& copy,
                         int& copied) {
    unsigned lanes = V::not_plus_zero(value);
    if (lanes == 0) return;
    mask[column >> 6] |= std::uint64_t{lanes} << (column & 63);
    not_finite |= V::not_finite(value);
    const unsigned negative_zeros = V::negative_zero(value);
    if (negative_zeros != 0) last_negative_zero = column + highest_bit(negative_zeros);
    for (; lanes != 0; lanes &= lanes - 1) {
      const int j = column + lowest_bit(lanes);
      if (copied < copy.capacity) {
        copy.column[copied] = j;
        copy.value[copied] = row[j];
      }
      ++copied;
    }
  }

  static void exchange(double* first, double* second, const std::uint64_t* first_mask,
                       const std::uint64_t* second_mask, int first_column, int n) {
    for (int word = first_column >> 6; word <= (n - 1) >> 6; ++word) {
      std::uint64_t chunks = chunks_of<W>(word_from(first_mask, word, first_column) |
                                          word_from(second_mask, word, first_column));
      for (; chunks != 0; chunks &= chunks - 1) {
        const int column = word * 64 + lowest_bit(chunks);
        if (column >= first_column && column + W <= n) {
          const vector a = V::load(first + column);
          const vector b = V::load(second + column);
          V::store(first + column, b);
          V::store(second + column, a);
          continue;
        }
        const int begin = column > first_column ? column : first_column;
        const int end = column + W < n ? column + W : n;
        for (int j = begin; j < end; ++j) {
          const double value = first[j];
          first[j] = second[j];
          second[j] = value;
        }
      }
    }
  }

  // target[r] = t * multipliers[r] + target[r] for r in [from, end), end a
  // multiple of W; returns the lanes' test for values that are not finite.
  static vector axpy(double* target, const double* multipliers, double t, int from, int end) {
    const vector zero = V::splat(0.0);
    int r = from;
    double scalar_check = 0.0;
    for (; r < end && r % W != 0; ++r) {
      target[r] = t * multipliers[r] + target[r];
      scalar_check = scalar_check + target[r] * 0.0;
    }
    vector not_finite = V::splat(scalar_check);
    const vector tv = V::splat(t);
    for (; r < end; r += W) {
      const vector updated = V::add(V::multiply(tv, V::load(multipliers + r)), V::load(target + r));
      // x * 0 is a zero for every finite x and NaN otherwise.
      not_finite = V::add(not_finite, V::multiply(updated, zero));
      V::store(target + r, updated);
    }
    return not_finite;
  }

  static unsigned eliminate_column(const panel_block& panel, int s, double pivot, double* forward,
                                   double forward_value) {
    const int from = s + 1;
    const int end = panel.end;
    double* const column = panel.columns + static_cast<std::ptrdiff_t>(s) * panel.stride;
    double* const pending = panel.pending + static_cast<std::ptrdiff_t>(s) * panel.stride;
    const vector zero = V::splat(0.0);
    vector not_finite = zero;
    // The multipliers, stored negated: -(q) flips the sign bit alone, as
    // (-0) - q would not for q = 0.
    {
      int r = from;
      for (; r < end && r % W != 0; ++r) {
        column[r] = -(column[r] / pivot);
        pending[r] = column[r];
        not_finite = V::add(not_finite, V::splat(column[r] * 0.0));
      }
      const vector divisor = V::splat(pivot);
      const vector flip = V::splat(-0.0);
      for (; r < end; r += W) {
        const vector quotient = V::negate(V::divide(V::load(column + r), divisor), flip);
        not_finite = V::add(not_finite, V::multiply(quotient, zero));
        V::store(column + r, quotient);
        V::store(pending + r, quotient);
      }
    }
    for (int j = s + 1; j < panel.width; ++j) {
      double* const target = panel.columns + static_cast<std::ptrdiff_t>(j) * panel.stride;
      const double t = target[s];
      if (t == 0.0) continue;
      not_finite = V::add(not_finite, axpy(target, column, t, from, end));
    }
    if (forward != nullptr) {
      not_finite = V::add(not_finite, axpy(forward, column, forward_value, from, end));
    }
    return V::non_zero(not_finite);
  }

  // The chunks that cover the quarters of `quarters` from `first_quarter` on
  // (an even quarter), in order, into `columns`; returns their count. The
  // bits of the quarters' columns inside the row are set in `mask`.
  static int chunks_of_quarters(const std::uint64_t* quarters, int quarter_words, int first_quarter,
                                int n, int* columns, std::uint64_t* mask) {
    mark_quarters(quarters, quarter_words, first_quarter, n, mask);
    int count = 0;
    for (int word = first_quarter >> 6; word < quarter_words; ++word) {
      std::uint64_t bits = word_from(quarters, word, first_quarter);
      // A chunk of 8 columns covers two quarters; a quarter, two chunks of 2.
      if constexpr (W == 2 * kQuarter) bits = chunks_of<2>(bits);
      for (; bits != 0; bits &= bits - 1) {
        const int column = (word * 64 + lowest_bit(bits)) * kQuarter;
        for (int offset = 0; offset < kQuarter && column + offset < n; offset += W)
          columns[count++] = column + offset;
      }
    }
    return count;
  }

  // G chunks of each of R rows with the same steps, each chunk in a register
  // through all the steps: G chains of additions keep the adder busy where
  // one would wait on each, and each chunk of a pivot row is loaded once for
  // the R rows. With kPartial the last chunk ends `lanes` into it, at the end
  // of the row.
  template <int R, int G, bool kPartial>
  static vector apply_group(double* const* rows, const int* columns, int lanes,
                            const held_back_steps& steps) {
    const auto load_at = [lanes](const double* at, int g) {
      if constexpr (kPartial) {
        if (g == G - 1) return V::load_first(at, lanes);
      }
      return V::load(at);
    };
    int offsets[G];
    for (int g = 0; g < G; ++g) offsets[g] = columns[g];
    vector a[R][G];
    for (int r = 0; r < R; ++r) {
      for (int g = 0; g < G; ++g) a[r][g] = load_at(rows[r] + offsets[g], g);
    }
    for (int q = 0; q < steps.count; ++q) {
      vector m[R];
      for (int r = 0; r < R; ++r) m[r] = V::splat(steps.multipliers[r][q]);
      const double* const p = steps.pivot_rows[q];
      for (int g = 0; g < G; ++g) {
        const vector t = load_at(p + offsets[g], g);
        for (int r = 0; r < R; ++r) a[r][g] = V::add(V::multiply(t, m[r]), a[r][g]);
      }
    }
    // x * 0 is a zero for every finite x and NaN otherwise; sums of zeros
    // cannot overflow.
    const vector zero = V::splat(0.0);
    vector not_finite = zero;
    for (int r = 0; r < R; ++r) {
      for (int g = 0; g < G; ++g) {
        not_finite = V::add(not_finite, V::multiply(a[r][g], zero));
        if (kPartial && g == G - 1) {
          V::store_first(rows[r] + offsets[g], a[r][g], lanes);
        } else {
          V::store(rows[r] + offsets[g], a[r][g]);
        }
      }
    }
    return not_finite;
  }

  // Chunks in registers at a time, for one row and for each of two rows:
  // AVX2 and the generic kernels have 16 vector registers, AVX-512 32.
  static constexpr int group_of(int rows) { return rows == 1 || W == 8 ? 8 : 6; }

  // The last group of a row's chunks: `count` of them, 1 to G.
  template <int R, bool kPartial, int G = group_of(R)>
  static vector apply_last_group(int count, double* const* rows, const int* columns, int lanes,
                                 const held_back_steps& steps) {
    if constexpr (G > 1) {
      if (count < G)
        return apply_last_group<R, kPartial, G - 1>(count, rows, columns, lanes, steps);
    }
    return apply_group<R, G, kPartial>(rows, columns, lanes, steps);
  }

  // All `count` chunks (at `columns`) of R rows with the same steps: whole
  // groups, then a last group of 1 to group_of(R) chunks, whose last chunk
  // may reach past the end of the row.
  template <int R>
  static vector apply_chunks(double* const* rows, const int* columns, int count, int n,
                             const held_back_steps& steps) {
    constexpr int G = group_of(R);
    vector not_finite = V::splat(0.0);
    const int last_count = (count - 1) % G + 1;
    const int last = count - last_count;
    for (int c = 0; c < last; c += G)
      not_finite = V::add(not_finite, apply_group<R, G, false>(rows, columns + c, W, steps));
    const int lanes = n - columns[count - 1];
    return V::add(not_finite,
                  lanes < W
                      ? apply_last_group<R, true>(last_count, rows, columns + last, lanes, steps)
                      : apply_last_group<R, false>(last_count, rows, columns + last, W, steps));
  }

  // The quarters where the pivot rows of `steps` may be non-zero. Up to four
  // words in registers: a loop through memory would wait on each store.
  static void union_of_quarters(const held_back_block& block, std::uint32_t steps,
                                std::uint64_t* quarters) {
    const int words = block.quarter_words;
    if (words <= 4) {
      std::uint64_t united[4] = {0, 0, 0, 0};
      for (; steps != 0; steps &= steps - 1) {
        const std::uint64_t* const pivot_quarters =
            block.pivot_quarters + lowest_bit(steps) * words;
        for (int word = 0; word < 4; ++word)
          united[word] |= word < words ? pivot_quarters[word] : 0;
      }
      for (int word = 0; word < words; ++word) quarters[word] = united[word];
      return;
    }
    for (int word = 0; word < words; ++word) quarters[word] = 0;
    for (; steps != 0; steps &= steps - 1) {
      const std::uint64_t* const pivot_quarters = block.pivot_quarters + lowest_bit(steps) * words;
      for (int word = 0; word < words; ++word) quarters[word] |= pivot_quarters[word];
    }
  }

  // Rows with the same steps come in runs (most rows below a block share
  // all its steps): a run's quarters, the columns they give its rows' masks,
  // its chunks and its pivot rows are found once, and its rows go through
  // the chunks two at a time, each chunk of a pivot row loaded once for both.
  static unsigned apply(double* const* A, const held_back_row* rows, int count,
                        const held_back_block& block) {
    const int n = block.n;
    const int first_quarter = block.right_column / kQuarter;
    const int first_word = block.right_column >> 6;
    std::uint64_t* const run_columns = block.run_columns;
    int* const chunk_columns = block.chunk_columns;
    int chunk_count = 0;
    held_back_steps steps;
    vector not_finite = V::splat(0.0);
    for (int listed = 0; listed < count;) {
      const std::uint32_t run_steps = rows[listed].steps;
      if (listed == 0 || rows[listed - 1].steps != run_steps) {
        union_of_quarters(block, run_steps, block.run_quarters);
        for (int word = first_word; word < block.words; ++word) run_columns[word] = 0;
        chunk_count = chunks_of_quarters(block.run_quarters, block.quarter_words, first_quarter, n,
                                         chunk_columns, run_columns);
        steps.count = 0;
        for (std::uint32_t bits = run_steps; bits != 0; bits &= bits - 1)
          steps.pivot_rows[steps.count++] = block.pivot_rows[lowest_bit(bits)];
      }
      const int together = listed + 1 < count && rows[listed + 1].steps == run_steps ? 2 : 1;
      double* targets[2] = {};
      for (int r = 0; r < together; ++r) {
        const held_back_row& taker = rows[listed + r];
        targets[r] = A[taker.row];
        std::uint64_t* const mask =
            block.masks + static_cast<std::ptrdiff_t>(taker.row) * block.words;
        for (int word = first_word; word < block.words; ++word) mask[word] |= run_columns[word];
        int q = 0;
        for (std::uint32_t bits = run_steps; bits != 0; bits &= bits - 1)
          steps.multipliers[r][q++] = block.pending[lowest_bit(bits) * block.stride + taker.slot];
      }
      listed += together;
      if (chunk_count == 0) continue;
      not_finite =
          V::add(not_finite, together == 2
                                 ? apply_chunks<2>(targets, chunk_columns, chunk_count, n, steps)
                                 : apply_chunks<1>(targets, chunk_columns, chunk_count, n, steps));
    }
    return V::non_zero(not_finite);
  }

  static unsigned apply_exact(double* const* A, const held_back_row& taker,
                              const held_back_block& block) {
    const int n = block.n;
    const int first_quarter = block.right_column / kQuarter;
    double* const row = A[taker.row];
    std::uint64_t* const mask = block.masks + static_cast<std::ptrdiff_t>(taker.row) * block.words;
    const vector zero = V::splat(0.0);
    vector not_finite = zero;
    for (std::uint32_t steps = taker.steps; steps != 0; steps &= steps - 1) {
      const int s = lowest_bit(steps);
      const double multiplier = taker.slot >= 0 ? block.pending[s * block.stride + taker.slot]
                                                : block.zero_multipliers[s];
      const vector m = V::splat(multiplier);
      const double* const pivot_row = block.pivot_rows[s];
      int* const columns = block.chunk_columns;
      const int chunk_count =
          chunks_of_quarters(block.pivot_quarters + s * block.quarter_words, block.quarter_words,
                             first_quarter, n, columns, mask);
      for (int c = 0; c < chunk_count; ++c) {
        const int column = columns[c];
        const vector t = load_chunk(pivot_row, column, n);
        const vector old_values = load_chunk(row, column, n);
        const vector updated =
            V::blend(old_values, V::add(V::multiply(t, m), old_values), V::non_zero(t));
        not_finite = V::add(not_finite, V::multiply(updated, zero));
        store_chunk(row, column, n, updated);
      }
    }
    return V::non_zero(not_finite);
  }

  static void set_zero_signs(double* row, int count, const std::uint64_t* mask,
                             const double* zero_multipliers) {
    for (int column = 0; column < count; column += W) {
      const unsigned inside = count - column >= W ? kAllLanes : (1u << (count - column)) - 1u;
      const unsigned unwritten =
          inside & ~static_cast<unsigned>(mask[column >> 6] >> (column & 63));
      if (unwritten == 0) continue;
      // count < n: the chunk lies inside the row.
      const vector zeros = column + W <= count
                               ? V::load(zero_multipliers + column)
                               : V::load_first(zero_multipliers + column, count - column);
      // Where every multiplier of a zero is +0, the elements hold it already.
      if (V::not_plus_zero(zeros) == 0) continue;
      if (unwritten == kAllLanes) {
        V::store(row + column, zeros);
      } else if (column + W <= count) {
        V::store(row + column, V::blend(V::load(row + column), zeros, unwritten));
      } else {
        const int lanes = count - column;
        V::store_first(row + column, V::blend(V::load_first(row + column, lanes), zeros, unwritten),
                       lanes);
      }
    }
  }

  static void back_substitute(int n, double* const* A, const std::uint64_t* masks, int words,
                              double* b) {
    bool unknowns_finite = true;
    for (int i = n - 1; i >= 0; --i) {
      const double* const upper = A[i];
      double sum = b[i];
      std::uint64_t sum_bits;
      __builtin_memcpy(&sum_bits, &sum, sizeof sum_bits);
      if (unknowns_finite && sum_bits != std::uint64_t{1} << 63) {
        // A product with a zero element adds a zero, which leaves a sum that
        // is not -0 as it is while every unknown is finite; so only the
        // elements that the mask marks enter the chain, from the right.
        const std::uint64_t* const mask = masks + static_cast<std::ptrdiff_t>(i) * words;
        for (int word = words - 1; word >= (i + 1) >> 6; --word) {
          for (std::uint64_t bits = word_from(mask, word, i + 1); bits != 0;) {
            const int bit = highest_bit(bits);
            bits &= ~(std::uint64_t{1} << bit);
            const int j = word * 64 + bit;
            sum = -b[j] * upper[j] + sum;
          }
        }
      } else {
        for (int j = n - 1; j > i; --j) sum = -b[j] * upper[j] + sum;
      }
      b[i] = sum / upper[i];
      unknowns_finite = unknowns_finite && b[i] - b[i] == 0.0;
    }
  }

  static constexpr kernel_table table() {
    return {scan, exchange, eliminate_column, apply, apply_exact, set_zero_signs, back_substitute};
  }
};

}  // namespace
}  // namespace eis::lu_kernels
