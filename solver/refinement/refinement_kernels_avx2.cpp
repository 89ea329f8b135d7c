// The refinement's kernels for processors with AVX2; this file alone is
// compiled with -mavx2. Multiplication and addition stay two instructions,
// each rounded on its own; no fused multiply-add is used.

#include <immintrin.h>

#include "solver/refinement/refinement_kernel_bodies.h"

namespace eis::refinement_kernels {
namespace {

// Supplies the AVX2 vector operations that kernel_bodies is written over, builds its kernel table
// from them and returns it from avx2_kernels. avx2_four does the four-lane work on 256-bit
// vectors, and eight_as_halves builds the eight-lane sums from two of those, so avx2_operations is
// the one Ops type for both. The tag keeps the lanes type in this file distinct from every other
// kernel file's. Lanes past a count are masked on load and store, so their elements are neither
// read nor written.
struct avx2_tag {};
typedef double raw4 __attribute__((vector_size(32)));

// Lane masks of the first 0 .. 4 lanes. A constant table, so that no
// start-up code with AVX instructions runs on any processor.
constexpr long long kFirstLanes[5][4] = {
    {0, 0, 0, 0}, {-1, 0, 0, 0}, {-1, -1, 0, 0}, {-1, -1, -1, 0}, {-1, -1, -1, -1}};

// count must be 0 .. 4 and picks a row of the table: count 3 gives lanes {-1, -1, -1, 0}, so
// maskload reads three elements and leaves +0 in lane 3.
__m256i first_lanes(int count) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(kFirstLanes[count]));
}

struct avx2_four {
  using v4 = lanes<raw4, avx2_tag>;

  static v4 load4(const double* at) { return {_mm256_loadu_pd(at)}; }
  static v4 load4_first(const double* at, int count) {
    return {_mm256_maskload_pd(at, first_lanes(count))};
  }
  static v4 first4(double value) { return {raw4{value, 0.0, 0.0, 0.0}}; }
  static void store4_first(double* at, v4 value, int count) {
    _mm256_maskstore_pd(at, first_lanes(count), value.v);
  }
  // unpacklo pairs lanes 0 and 2 of two rows, unpackhi lanes 1 and 3; permute2f128 with 0x20 joins
  // the low 128-bit halves and 0x31 the high ones, so rows[0] ends with lane 0 of every row.
  static void transpose4(v4 (&rows)[4]) {
    const __m256d even01 = _mm256_unpacklo_pd(rows[0].v, rows[1].v);  // lanes 0 and 2
    const __m256d odd01 = _mm256_unpackhi_pd(rows[0].v, rows[1].v);   // lanes 1 and 3
    const __m256d even23 = _mm256_unpacklo_pd(rows[2].v, rows[3].v);
    const __m256d odd23 = _mm256_unpackhi_pd(rows[2].v, rows[3].v);
    rows[0].v = _mm256_permute2f128_pd(even01, even23, 0x20);
    rows[1].v = _mm256_permute2f128_pd(odd01, odd23, 0x20);
    rows[2].v = _mm256_permute2f128_pd(even01, even23, 0x31);
    rows[3].v = _mm256_permute2f128_pd(odd01, odd23, 0x31);
  }
  // Only lanes 0 and 1 are added to: blend mask 3 takes both from added, mask 1 only lane 0, and
  // the loads read just count elements.
  static v4 add_first_products(v4 sum, const double* value, const double* x, int count) {
    const __m128d low = _mm256_castpd256_pd128(sum.v);
    if (count == 2) {
      const __m128d added = _mm_add_pd(low, _mm_mul_pd(_mm_loadu_pd(value), _mm_loadu_pd(x)));
      return {_mm256_blend_pd(sum.v, _mm256_castpd128_pd256(added), 3)};
    }
    const __m128d added = _mm_add_sd(low, _mm_mul_sd(_mm_load_sd(value), _mm_load_sd(x)));
    return {_mm256_blend_pd(sum.v, _mm256_castpd128_pd256(added), 1)};
  }
  // Permute 0x5 swaps neighbours within each 128-bit half, so lane 0 holds 0 + 1 and lane 2 holds
  // 2 + 3, added last.
  static double join4(v4 value) {
    const __m256d pairs = _mm256_add_pd(value.v, _mm256_permute_pd(value.v, 0x5));  // 0+1, 2+3
    return _mm256_cvtsd_f64(pairs) + _mm_cvtsd_f64(_mm256_extractf128_pd(pairs, 1));
  }
  // The unordered not-equal compare is true for NaN, and -0 equals +0, so only signed zeros leave
  // their bit clear.
  static unsigned nonzero4(const double* at) {
    return static_cast<unsigned>(
        _mm256_movemask_pd(_mm256_cmp_pd(_mm256_loadu_pd(at), _mm256_setzero_pd(), _CMP_NEQ_UQ)));
  }
  static void copy4(double* to, const double* from) { _mm256_storeu_pd(to, _mm256_loadu_pd(from)); }
  // Compares as 64-bit integers, so -0 differs from +0 and a NaN matches only its own bits; same ^
  // 15 gives the differing lanes, shifted to bits k .. k+3.
  static unsigned differing16(const double* at, double value) {
    const __m256i target = _mm256_castpd_si256(_mm256_set1_pd(value));
    unsigned bits = 0;
    for (int k = 0; k < 16; k += 4) {
      const __m256i element = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + k));
      const unsigned same = static_cast<unsigned>(
          _mm256_movemask_pd(_mm256_castsi256_pd(_mm256_cmpeq_epi64(element, target))));
      bits |= (same ^ 15u) << k;
    }
    return bits;
  }
};

struct avx2_operations : avx2_four, eight_as_halves<avx2_four> {};

}  // namespace

// Built at compile time, so taking the table runs no AVX instruction.
const kernel_table& avx2_kernels() {
  static constexpr kernel_table table = kernel_bodies<avx2_operations>::table();
  return table;
}

}  // namespace eis::refinement_kernels
