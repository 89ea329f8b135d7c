#pragma once

// The refinement's kernels, written once over the vector operations of an
// instruction set (`Ops`, a type of the kernel file that includes this, with
// internal linkage). Only the kernel files include this header: every function
// and template here is instantiated for a type of that file alone, so no copy
// compiled for one instruction set can stand in for another's.
//
// Ops provides vectors of four and eight doubles, v4 and v8 (lanes or halves
// below, of a type of the kernel file's own), with these operations:
//  - load4_first(at, count): at[0 .. count-1] into lanes 0 .. count-1, +0
//    in the other lanes, whose elements are not read;
//  - add_products(sum, value, x, count) (v8): value[k] x[k] added to lane k
//    of sum for k < count (8, 2 or 1), the other lanes left as they are;
//  - first4(value): value in lane 0, +0 in the others;
//  - store4_first(at, v, count): lanes 0 .. count-1 into at[0 .. count-1];
//  - transpose4(v4[4]): lane k of vector j to lane j of vector k;
//  - gather4(base, index): base[index[k]] in lane k;
//  - keep_first4(v, count): lanes from count on set to +0;
//  - join4(v): (lane 0 + lane 1) + (lane 2 + lane 3), join8(v):
//    join4 of lanes 0 .. 3 + join4 of lanes 4 .. 7;
//  - nonzero4(at, count): bit k set where at[k] (k < count) is neither +0
//    nor -0 (NaN counts as non-zero); only those elements are read.

#include <cstddef>
#include <cstdint>
#include <cstring>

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

// Eight lanes as two vectors of four, built from the operations of Ops4 on
// four lanes.
template <typename Ops4>
struct eight_as_halves {
  using v8 = halves<typename Ops4::v4>;
  // A chunk of eight takes both halves; one of two or one entry, which is
  // all a shorter chunk can be, only the first lanes of the low half.
  static void add_products(v8& sum, const double* value, const double* x, int count) {
    if (count == 8) {
      sum.low = sum.low + Ops4::load4(value) * Ops4::load4(x);
      sum.high = sum.high + Ops4::load4(value + 4) * Ops4::load4(x + 4);
    } else {
      sum.low = Ops4::add_first_products(sum.low, value, x, count);
    }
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
  // its sums bit for bit (its high part is never -0: only lane 0 can start
  // from -0, and lane 0 always takes an entry).
  static void subtract_product(v4 a, v4 x, v4 x_high, v4 x_low, v4& high, v4& low) {
    const v4 product = a * x;
    const v4 error_of_product =
        product_error(split<double>(a), exact_pair<v4>{x_high, x_low}, product);
    const exact_pair<v4> difference = two_difference(high, product);
    low = low + (difference.error - error_of_product);
    high = difference.value;
  }

  // The four lane sums of row i of r = b - A x, in double-double.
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

  // Eight rows at a time, each in its own lane (four lanes to a vector),
  // each product subtracted from b in column order. A lane past its row's
  // entries subtracts +0, which leaves any sum as it is.
  static void coarse_residual(const row_groups& groups, const double* value, const double* b,
                              const double* x, double* r) {
    for (int group = 0; group < groups.count; ++group) {
      for (int half = 0; half < 8; half += 4) {
        const int* row = groups.row + 8 * group + half;
        double start[4];
        for (int lane = 0; lane < 4; ++lane) start[lane] = row[lane] >= 0 ? b[row[lane]] : 0.0;
        v4 sum = Ops::load4_first(start, 4);
        for (int slot = groups.slot_start[group]; slot < groups.slot_start[group + 1]; ++slot) {
          const auto at = static_cast<std::size_t>(slot) * 8 + static_cast<std::size_t>(half);
          const int lanes = groups.slot_lanes[slot] - half;
          if (lanes <= 0) break;  // the rows come longest first
          const v4 product =
              Ops::gather4(value, groups.position + at) * Ops::gather4(x, groups.column + at);
          sum = sum - Ops::keep_first4(product, lanes < 4 ? lanes : 4);
        }
        double result[4];
        Ops::store4_first(result, sum, 4);
        for (int lane = 0; lane < 4; ++lane) {
          if (row[lane] >= 0) r[row[lane]] = result[lane];
        }
      }
    }
  }

  // Row i of `rows` times v: each chunk's products added to its lanes' sums,
  // which then join pairwise.
  static double row_dot(const chunked_rows& rows, int i, const double* v) {
    v8 sum{};
    const double* value = rows.value + rows.value_start[i];
    const entry_chunk* chunk = rows.chunks + rows.chunk_start[i];
    const entry_chunk* const end = rows.chunks + rows.chunk_start[i + 1];
    for (; chunk != end; ++chunk) {
      const int count = chunk->count;
      Ops::add_products(sum, value, v + chunk->column, count);
      value += count;
    }
    return Ops::join8(sum);
  }

  static void substitute(int n, const chunked_rows& lower, const chunked_rows& upper,
                         const int* source, const double* diagonal, const double* rhs,
                         double* solution) {
    for (int k = 0; k < n; ++k) solution[k] = rhs[source[k]] + row_dot(lower, k, solution);
    for (int i = n - 1; i >= 0; --i) {
      solution[i] = (solution[i] - row_dot(upper, i, solution)) / diagonal[i];
    }
  }

  // Every chunk of four from the first candidate's to the last one's: the
  // candidates of a word mostly lie in one stretch. A chunk that reaches
  // past n is read only up to it.
  static std::uint64_t nonzero(const double* row, int first, int n, std::uint64_t candidates) {
    const int first_chunk = __builtin_ctzll(candidates) >> 2;
    const int last_chunk = (63 - __builtin_clzll(candidates)) >> 2;
    const int whole_chunks = (n - first) >> 2;
    const int end = last_chunk < whole_chunks ? last_chunk + 1 : whole_chunks;
    std::uint64_t found = 0;
    int chunk = first_chunk;
    for (; chunk < end; ++chunk) {
      found |= static_cast<std::uint64_t>(Ops::nonzero4(row + first + 4 * chunk, 4)) << (4 * chunk);
    }
    if (chunk == last_chunk) {
      const int column = first + 4 * chunk;
      found |= static_cast<std::uint64_t>(Ops::nonzero4(row + column, at_most(n - column, 4)))
               << (4 * chunk);
    }
    return found & candidates;
  }

  static constexpr kernel_table table() {
    return {precise_residual, coarse_residual, substitute, nonzero};
  }
};

}  // namespace eis::refinement_kernels
