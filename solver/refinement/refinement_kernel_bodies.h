#pragma once

// The refinement's kernels, written once over the vector operations of an
// instruction set (`Ops`, a type of the kernel file that includes this, with
// internal linkage). Only the kernel files include this header: every function
// and template here is instantiated for a type of that file alone, so no copy
// compiled for one instruction set can stand in for another's.
//
// Ops provides vectors of four and eight doubles, v4 and v8 (lanes or halves
// below, of a type of the kernel file's own), with these operations:
//  - load4_first(at, count): at[0 .. count-1] into lanes 0 .. count-1, +0 in
//    the other lanes, whose elements are not read;
//  - first4(value): value in lane 0, +0 in the others;
//  - store4_first(at, v, count): lanes 0 .. count-1 into at[0 .. count-1];
//  - transpose4(v4[4]): lane k of vector j to lane j of vector k;
//  - add8(sum, value, x): value[k] x[k] added to lane k of sum, k < 8;
//  - add_first(sum, value, x, count): the same for k < count (1 or 2), the
//    other lanes left as they are, reading only those elements (x was
//    stored element by element just before, and a wider load would wait
//    for those stores to reach the cache);
//  - join8(v): ((0 + 1) + (2 + 3)) + ((4 + 5) + (6 + 7)) of its lanes;
//  - nonzero4(at): bit k set where at[k] (k < 4) is neither +0 nor -0 (NaN
//    counts as non-zero);
//  - copy4(to, from): four elements;
//  - differing16(at, value): bit k set where at[k] (k < 16) is not bit for
//    bit value.

#include <cstdint>

#include "solver/refinement/double_double.h"
#include "solver/refinement/refinement_kernels.h"

namespace eis::refinement_kernels {

// Lanes of double with the arithmetic that double_double.h asks for, one
// rounding per lane and operation. Raw is a vector of the compiler's
// (vector_size); Tag makes every instantiation the kernel file's own.
template <typename Raw, typename Tag>
struct lanes {
  Raw v;
  friend lanes operator+(lanes a, lanes b) { return {a.v + b.v}; }
  friend lanes operator-(lanes a, lanes b) { return {a.v - b.v}; }
  friend lanes operator*(lanes a, lanes b) { return {a.v * b.v}; }
  friend lanes operator+(lanes a, double b) { return {a.v + b}; }
};

// Two vectors side by side as one of twice the lanes, for instruction sets
// whose vectors are narrower than a pass's chunks.
template <typename Half>
struct halves {
  Half low;
  Half high;
  friend halves operator+(halves a, halves b) { return {a.low + b.low, a.high + b.high}; }
  friend halves operator-(halves a, halves b) { return {a.low - b.low, a.high - b.high}; }
  friend halves operator*(halves a, halves b) { return {a.low * b.low, a.high * b.high}; }
  friend halves operator+(halves a, double b) { return {a.low + b, a.high + b}; }
};

// Eight lanes as two vectors of four, from the operations of Ops4 on four
// lanes: load4 (four elements), add_first_products (as add_first, on four
// lanes) and join4 ((0 + 1) + (2 + 3)).
template <typename Ops4>
struct eight_as_halves {
  using v8 = halves<typename Ops4::v4>;
  static void add8(v8& sum, const double* value, const double* x) {
    sum.low = sum.low + Ops4::load4(value) * Ops4::load4(x);
    sum.high = sum.high + Ops4::load4(value + 4) * Ops4::load4(x + 4);
  }
  static void add_first(v8& sum, const double* value, const double* x, int count) {
    sum.low = Ops4::add_first_products(sum.low, value, x, count);
  }
  static double join8(v8 value) { return Ops4::join4(value.low) + Ops4::join4(value.high); }
};

template <typename Ops>
struct kernel_bodies {
  using v4 = typename Ops::v4;
  using v8 = typename Ops::v8;
  static int at_most(int count, int limit) { return count < limit ? count : limit; }

  // The halves of x, for exact products: four elements at a time.
  static void split_all(int n, const double* x, double* x_high, double* x_low) {
    for (int i = 0; i < n; i += 4) {
      const int count = at_most(n - i, 4);
      const exact_pair<v4> parts = split<double>(Ops::load4_first(x + i, count));
      Ops::store4_first(x_high + i, parts.value, count);
      Ops::store4_first(x_low + i, parts.error, count);
    }
  }

  // Adds -(a x) to the double-double sums (high, low), lane by lane: the
  // exact product of a with x (given with its halves), then an exact
  // difference. a is split here rather than stored split: the residual then
  // reads a third of the bytes per entry. A lane with a = +0 and x = +0 keeps
  // finite sums bit for bit (its high part is never -0: only lane 0 can start
  // from -0, and lane 0 always takes an entry). A high part that is not finite
  // may leave another NaN in the low part than the lane had, where the row's
  // residual is NaN either way.
  static void subtract_product(v4 a, v4 x, v4 x_high, v4 x_low, v4& high, v4& low) {
    const v4 product = a * x;
    const v4 error_of_product =
        product_error(split<double>(a), exact_pair<v4>{x_high, x_low}, product);
    const exact_pair<v4> difference = two_difference(high, product);
    low = low + (difference.error - error_of_product);
    high = difference.value;
  }

  // The four lane sums of row i of r = b - A x, in double-double. Every
  // chunk takes all four lanes, the lanes past its entries with +0 for both
  // a and x: no branch depends on a chunk's length.
  struct lane_sums {
    v4 high;
    v4 low;
  };
  static lane_sums residual_lanes(const chunked_rows& rows, int i, double b, const double* x,
                                  const double* x_high, const double* x_low) {
    v4 high = Ops::first4(b);
    v4 low{};
    const double* value = rows.value + rows.value_start[i];
    const entry_chunk* chunk = rows.chunks + rows.chunk_start[i];
    const entry_chunk* const end = rows.chunks + rows.chunk_start[i + 1];
    for (; chunk != end; ++chunk) {
      const int count = chunk->count;
      const int column = chunk->column;
      subtract_product(Ops::load4_first(value, count), Ops::load4_first(x + column, count),
                       Ops::load4_first(x_high + column, count),
                       Ops::load4_first(x_low + column, count), high, low);
      value += count;
    }
    return {high, low};
  }

  // The lane sums of four rows at a time, then their join, lane 0 first, for
  // the four rows side by side.
  static void precise_residual(int n, const chunked_rows& rows, const double* b, const double* x,
                               double* x_high, double* x_low, double* r) {
    split_all(n, x, x_high, x_low);
    for (int first = 0; first < n; first += 4) {
      const int count = at_most(n - first, 4);
      v4 high[4] = {};
      v4 low[4] = {};
      for (int k = 0; k < count; ++k) {
        const lane_sums sums = residual_lanes(rows, first + k, b[first + k], x, x_high, x_low);
        high[k] = sums.high;
        low[k] = sums.low;
      }
      Ops::transpose4(high);
      Ops::transpose4(low);
      v4 sum = high[0];
      v4 error = low[0];
      for (int lane = 1; lane < 4; ++lane) {
        const exact_pair<v4> joined = two_sum(sum, high[lane]);
        sum = joined.value;
        error = error + (joined.error + low[lane]);
      }
      Ops::store4_first(r + first, sum + error, count);
    }
  }

  // Row i of `rows` times v, its stretches' products in eight lanes.
  static double row_dot(const stretched_rows& rows, int i, const double* v) {
    v8 sum{};
    const double* value = rows.value + rows.value_start[i];
    const entry_stretch* stretch = rows.stretches + rows.stretch_start[i];
    const entry_stretch* const end = rows.stretches + rows.stretch_start[i + 1];
    for (; stretch != end; ++stretch) {
      const double* x = v + stretch->column;
      const int length = stretch->length;
      int at = 0;
      for (; at + 8 <= length; at += 8) Ops::add8(sum, value + at, x + at);
      for (; at + 2 <= length; at += 2) Ops::add_first(sum, value + at, x + at, 2);
      if (at < length) Ops::add_first(sum, value + at, x + at, 1);
      value += length;
    }
    return Ops::join8(sum);
  }

  static void substitute(int n, const stretched_rows& lower, const stretched_rows& upper,
                         const int* source, const double* diagonal, const double* rhs,
                         double* solution) {
    for (int k = 0; k < n; ++k) solution[k] = rhs[source[k]] + row_dot(lower, k, solution);
    for (int i = n - 1; i >= 0; --i) {
      solution[i] = (solution[i] - row_dot(upper, i, solution)) / diagonal[i];
    }
  }

  // The marked elements of a row come in stretches of whole quarters (four
  // columns from a multiple of four) and are mostly non-zero: four at a time
  // are tested and, all four non-zero, copied at once.
  static taken_count take_nonzero(const double* row, const std::uint64_t* bits, int begin, int end,
                                  double* values, entry_stretch* stretches) {
    double* value = values;
    entry_stretch* stretch = stretches;
    int open_column = 0;
    int open_end = -1;
    auto close = [&] {
      if (open_end >= 0) *stretch++ = {open_column, open_end - open_column};
    };
    auto take_one = [&](int column) {
      *value++ = row[column];
      if (column == open_end) {
        ++open_end;
      } else {
        close();
        open_column = column;
        open_end = column + 1;
      }
    };
    for (int base = begin & ~63; base < end; base += 64) {
      std::uint64_t marked = bits[base >> 6];
      if (base < begin) marked &= ~std::uint64_t{0} << (begin - base);
      if (end - base < 64) marked &= ~(~std::uint64_t{0} << (end - base));
      while (marked != 0) {
        const int first = __builtin_ctzll(marked);
        const std::uint64_t from_first = ~(marked >> first);
        const int last = from_first == 0 ? 64 : first + __builtin_ctzll(from_first);
        marked = last < 64 ? marked & (~std::uint64_t{0} << last) : 0;
        int column = base + first;
        const int stop = base + last;
        for (; column < stop && (column & 3) != 0; ++column) {
          if (row[column] != 0.0) take_one(column);
        }
        for (; column + 4 <= stop; column += 4) {
          const unsigned found = Ops::nonzero4(row + column);
          if (found == 15u) {
            if (column != open_end) {
              close();
              open_column = column;
            }
            Ops::copy4(value, row + column);
            value += 4;
            open_end = column + 4;
          } else {
            for (unsigned left = found; left != 0; left &= left - 1) {
              take_one(column + __builtin_ctz(left));
            }
          }
        }
        for (; column < stop; ++column) {
          if (row[column] != 0.0) take_one(column);
        }
      }
    }
    close();
    return {static_cast<int>(value - values), static_cast<int>(stretch - stretches)};
  }

  // Rows of the analysis are mostly `value`: sixteen elements at a time are
  // passed over where none differs.
  static void differing(const double* row, int n, double value, std::uint64_t* words) {
    const int whole = n & ~15;
    for (int base = 0; base < n; base += 64) words[base >> 6] = 0;
    for (int column = 0; column < whole; column += 16) {
      const unsigned bits = Ops::differing16(row + column, value);
      if (bits != 0) words[column >> 6] |= std::uint64_t{bits} << (column & 63);
    }
    for (int column = whole; column < n; ++column) {
      double element = row[column];
      if (__builtin_memcmp(&element, &value, sizeof value) != 0) {
        words[column >> 6] |= std::uint64_t{1} << (column & 63);
      }
    }
  }

  static constexpr kernel_table table() {
    return {precise_residual, substitute, take_nonzero, differing};
  }
};

}  // namespace eis::refinement_kernels
