// The structured elimination's kernels for processors with AVX-512F; this file
// alone is compiled with -mavx512f. Multiplication and addition stay two
// instructions, each rounded on its own; no fused multiply-add is used.

#include <immintrin.h>

#include "solver/elimination/lu_kernels.h"

namespace eis::lu_kernels {
namespace {

// Bit i is set for each lane i < count: count 3 gives 0b111, count 8 gives 0xFF, since 1u << 8
// still fits before the cast.
__mmask8 first_lanes(int count) { return static_cast<__mmask8>((1u << count) - 1u); }

struct avx512_operations {
  using vector = __m512d;
  static constexpr int width = 8;

  static vector load(const double* at) { return _mm512_loadu_pd(at); }
  static void store(double* at, vector value) { _mm512_storeu_pd(at, value); }
  static vector load_first(const double* at, int count) {
    // The zero-masking load reads lanes from count on as +0 without touching their memory, so the
    // last partial chunk of a row can be taken.
    return _mm512_maskz_loadu_pd(first_lanes(count), at);
  }
  static void store_first(double* at, vector value, int count) {
    // Only the first count lanes are written; the elements after them keep their values.
    _mm512_mask_storeu_pd(at, first_lanes(count), value);
  }
  static vector splat(double value) { return _mm512_set1_pd(value); }
  static vector multiply(vector a, vector b) { return _mm512_mul_pd(a, b); }
  static vector add(vector a, vector b) { return _mm512_add_pd(a, b); }
  static vector divide(vector a, vector b) { return _mm512_div_pd(a, b); }
  // Flips the bits that are set in flip with the integer xor, because the double xor needs
  // AVX-512DQ, not AVX-512F.
  static vector negate(vector value, vector flip) {
    return _mm512_castsi512_pd(
        _mm512_xor_si512(_mm512_castpd_si512(value), _mm512_castpd_si512(flip)));
  }
  static vector blend(vector keep, vector take, unsigned lanes) {
    return _mm512_mask_blend_pd(static_cast<__mmask8>(lanes), keep, take);
  }
  static unsigned not_plus_zero(vector value) {
    const __m512i bits = _mm512_castpd_si512(value);
    // A lane's result bit is set when any of its 64 bits is set, so only +0 gives 0 and -0 counts
    // as not +0.
    return _mm512_test_epi64_mask(bits, bits);
  }
  static unsigned non_zero(vector value) {
    // The unordered not-equal counts NaN lanes as non-zero and both +0 and -0 as zero.
    return _mm512_cmp_pd_mask(value, _mm512_setzero_pd(), _CMP_NEQ_UQ);
  }
  static unsigned not_finite(vector value) {
    // abs clears the sign bit; NLT_UQ holds for infinity and, being unordered, for NaN.
    return _mm512_cmp_pd_mask(_mm512_abs_pd(value), _mm512_set1_pd(__builtin_inf()), _CMP_NLT_UQ);
  }
  static unsigned negative_zero(vector value) {
    // The sign bit alone, which is the bit pattern of -0 and of nothing else.
    return _mm512_cmpeq_epi64_mask(_mm512_castpd_si512(value),
                                   _mm512_set1_epi64(static_cast<long long>(1ull << 63)));
  }
};

}  // namespace
}  // namespace eis::lu_kernels

#include "solver/elimination/structured_kernels.h"

namespace eis::lu_kernels {

const kernel_table& avx512_kernels() {
  // The table is built at compile time, so no start-up code with AVX-512 instructions runs.
  static constexpr kernel_table table = structured_kernels<avx512_operations>::table();
  return table;
}

}  // namespace eis::lu_kernels
