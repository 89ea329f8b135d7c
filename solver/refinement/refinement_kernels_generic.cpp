// The refinement's kernels for any processor: pairs of doubles as the
// compiler's generic vectors (SSE2 on x86-64, whatever the target has
// elsewhere), two pairs to a vector of four. No contraction into fused
// multiply-add happens (-ffp-contract=off), so every product and sum is
// rounded on its own.

#include "solver/refinement/refinement_kernel_bodies.h"

namespace eis::refinement_kernels {
namespace {

// An empty type passed only as the second argument of lanes, giving this file's pair a type of its
// own.
struct generic_tag {};
// A vector of two doubles in the compiler's vector extension; + and * act lane by lane.
typedef double raw2 __attribute__((vector_size(16)));
using pair = lanes<raw2, generic_tag>;

// memcpy puts no alignment demand on `at`; it reads at[0] and at[1].
pair load2(const double* at) {
  raw2 value;
  __builtin_memcpy(&value, at, sizeof value);
  return {value};
}

// Reads only the first count elements: count 1 gives {at[0], 0}, count 0 or less gives zeros, so
// no read passes the end.
pair load2_first(const double* at, int count) {
  if (count >= 2) return load2(at);
  return {raw2{count == 1 ? at[0] : 0.0, 0.0}};
}

struct generic_four {
  using v4 = halves<pair>;

  static v4 load4(const double* at) { return {load2(at), load2(at + 2)}; }
  static v4 load4_first(const double* at, int count) {
    // The count is split across the halves: count 3 loads two into the low pair and one into the
    // high, giving {a0, a1, a2, 0}.
    return {load2_first(at, count < 2 ? count : 2), load2_first(at + 2, count > 2 ? count - 2 : 0)};
  }
  static v4 first4(double value) { return {pair{raw2{value, 0.0}}, pair{raw2{0.0, 0.0}}}; }
  // Writes only the first count lanes, at most four.
  static void store4_first(double* at, v4 value, int count) {
    const double lane[4] = {value.low.v[0], value.low.v[1], value.high.v[0], value.high.v[1]};
    for (int k = 0; k < count; ++k) at[k] = lane[k];
  }
  // The input is copied first because rows is overwritten in place; lane r of the new rows[k] is
  // lane k of the old rows[r].
  static void transpose4(v4 (&rows)[4]) {
    const v4 in[4] = {rows[0], rows[1], rows[2], rows[3]};
    auto lane = [&in](int row, int k) { return k < 2 ? in[row].low.v[k] : in[row].high.v[k - 2]; };
    for (int k = 0; k < 4; ++k) {
      rows[k] = {pair{raw2{lane(0, k), lane(1, k)}}, pair{raw2{lane(2, k), lane(3, k)}}};
    }
  }
  // With count 2 both low lanes take a product; otherwise only lane 0 takes value[0] * x[0], and
  // the high pair is untouched.
  static v4 add_first_products(v4 sum, const double* value, const double* x, int count) {
    if (count == 2) {
      sum.low = sum.low + load2(value) * load2(x);
    } else {
      sum.low.v[0] = sum.low.v[0] + value[0] * x[0];
    }
    return sum;
  }
  // A fixed order, two pairwise sums then their sum, so results repeat exactly.
  static double join4(v4 value) {
    return (value.low.v[0] + value.low.v[1]) + (value.high.v[0] + value.high.v[1]);
  }
  // Bit k is set where at[k] != 0.0: -0.0 leaves it clear, NaN sets it.
  static unsigned nonzero4(const double* at) {
    unsigned bits = 0;
    for (int k = 0; k < 4; ++k) bits |= at[k] != 0.0 ? 1u << k : 0u;
    return bits;
  }
  static void copy4(double* to, const double* from) {
    __builtin_memcpy(to, from, 4 * sizeof(double));
  }
  // Compares bit patterns, so -0.0 differs from 0.0 and a NaN matches an identical NaN; bit k
  // marks element k.
  static unsigned differing16(const double* at, double value) {
    std::uint64_t target;
    __builtin_memcpy(&target, &value, sizeof target);
    unsigned bits = 0;
    for (int k = 0; k < 16; ++k) {
      std::uint64_t element;
      __builtin_memcpy(&element, at + k, sizeof element);
      bits |= element != target ? 1u << k : 0u;
    }
    return bits;
  }
};

struct generic_operations : generic_four, eight_as_halves<generic_four> {};

}  // namespace

const kernel_table& generic_kernels() {
  // Built at compile time and held in a static, so each call returns the same object.
  static constexpr kernel_table table = kernel_bodies<generic_operations>::table();
  return table;
}

}  // namespace eis::refinement_kernels
