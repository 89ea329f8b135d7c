// The structured elimination's kernels for any processor: pairs of doubles as
// the compiler's generic vectors (SSE2 on x86-64, whatever the target has
// elsewhere). No contraction into fused multiply-add happens
// (-ffp-contract=off), so every product and sum is rounded on its own.

#include <cstdint>

#include "solver/elimination/lu_kernels.h"

namespace eis::lu_kernels {
namespace {

typedef double double_pair __attribute__((vector_size(16)));
typedef std::int64_t bits_pair __attribute__((vector_size(16)));

std::uint64_t bits_of(double value) {
  std::uint64_t bits;
  __builtin_memcpy(&bits, &value, sizeof bits);
  return bits;
}

struct generic_operations {
  using vector = double_pair;
  static constexpr int width = 2;

  static vector load(const double* at) {
    vector value;
    __builtin_memcpy(&value, at, sizeof value);
    return value;
  }
  static void store(double* at, vector value) { __builtin_memcpy(at, &value, sizeof value); }
  static vector load_first(const double* at, int) { return vector{at[0], 0.0}; }
  static void store_first(double* at, vector value, int) { at[0] = value[0]; }
  static vector splat(double value) { return vector{value, value}; }
  static vector multiply(vector a, vector b) { return a * b; }
  static vector add(vector a, vector b) { return a + b; }
  static vector divide(vector a, vector b) { return a / b; }
  static vector negate(vector value, vector) { return -value; }
  static vector blend(vector keep, vector take, unsigned lanes) {
    const bits_pair chosen = {(lanes & 1u) != 0 ? -1 : 0, (lanes & 2u) != 0 ? -1 : 0};
    bits_pair kept;
    bits_pair taken;
    __builtin_memcpy(&kept, &keep, sizeof kept);
    __builtin_memcpy(&taken, &take, sizeof taken);
    const bits_pair result = (taken & chosen) | (kept & ~chosen);
    vector value;
    __builtin_memcpy(&value, &result, sizeof value);
    return value;
  }
  static unsigned not_plus_zero(vector value) {
    return (bits_of(value[0]) != 0 ? 1u : 0u) | (bits_of(value[1]) != 0 ? 2u : 0u);
  }
  static unsigned non_zero(vector value) {
    return (value[0] != 0.0 ? 1u : 0u) | (value[1] != 0.0 ? 2u : 0u);
  }
  static unsigned not_finite(vector value) {
    // x - x is 0 for a finite x and NaN for infinities and NaN.
    return (value[0] - value[0] == 0.0 ? 0u : 1u) | (value[1] - value[1] == 0.0 ? 0u : 2u);
  }
  static unsigned negative_zero(vector value) {
    constexpr std::uint64_t kSignBit = std::uint64_t{1} << 63;
    return (bits_of(value[0]) == kSignBit ? 1u : 0u) | (bits_of(value[1]) == kSignBit ? 2u : 0u);
  }
};

}  // namespace
}  // namespace eis::lu_kernels

#include "solver/elimination/structured_kernels.h"

namespace eis::lu_kernels {

const kernel_table& generic_kernels() {
  static constexpr kernel_table table = structured_kernels<generic_operations>::table();
  return table;
}

}  // namespace eis::lu_kernels
