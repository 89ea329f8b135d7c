// The refinement's kernels for processors with AVX-512F; this file alone is
// compiled with -mavx512f. Multiplication and addition stay two
// instructions, each rounded on its own; no fused multiply-add is used.

#include <immintrin.h>

#include "solver/refinement/refinement_kernel_bodies.h"

namespace eis::refinement_kernels {
namespace {

// Supplies the AVX-512F operations for kernel_bodies and returns the resulting table from
// avx512_kernels. Eight lanes are one 512-bit vector, while four-lane work goes through the low
// half of eight-lane loads and stores whose mask, from first_lanes, limits which elements are read
// or written. The tag makes the lanes types of this file its own.
struct avx512_tag {};
typedef double raw4 __attribute__((vector_size(32)));
typedef double raw8 __attribute__((vector_size(64)));

// count is 0 .. 8 here, at most 4 in use: count 3 gives mask 0b111.
__mmask8 first_lanes(int count) { return static_cast<__mmask8>((1u << count) - 1u); }

raw4 low_half(raw8 value) { return __builtin_shufflevector(value, value, 0, 1, 2, 3); }

struct avx512_operations {
  using v4 = lanes<raw4, avx512_tag>;
  using v8 = lanes<raw8, avx512_tag>;

  // Masked-off lanes are zeroed and not read; low_half keeps lanes 0 .. 3.
  static v4 load4_first(const double* at, int count) {
    return {low_half(_mm512_maskz_loadu_pd(first_lanes(count), at))};
  }
  static v4 first4(double value) { return {raw4{value, 0.0, 0.0, 0.0}}; }
  // wide repeats the four lanes, but the mask of count at most 4 writes lanes 0 .. count-1 alone.
  static void store4_first(double* at, v4 value, int count) {
    const raw8 wide = __builtin_shufflevector(value.v, value.v, 0, 1, 2, 3, 0, 1, 2, 3);
    _mm512_mask_storeu_pd(at, first_lanes(count), wide);
  }
  static void transpose4(v4 (&rows)[4]) {
    const raw4 even01 = __builtin_shufflevector(rows[0].v, rows[1].v, 0, 4, 2, 6);
    const raw4 odd01 = __builtin_shufflevector(rows[0].v, rows[1].v, 1, 5, 3, 7);
    const raw4 even23 = __builtin_shufflevector(rows[2].v, rows[3].v, 0, 4, 2, 6);
    const raw4 odd23 = __builtin_shufflevector(rows[2].v, rows[3].v, 1, 5, 3, 7);
    rows[0].v = __builtin_shufflevector(even01, even23, 0, 1, 4, 5);
    rows[1].v = __builtin_shufflevector(odd01, odd23, 0, 1, 4, 5);
    rows[2].v = __builtin_shufflevector(even01, even23, 2, 3, 6, 7);
    rows[3].v = __builtin_shufflevector(odd01, odd23, 2, 3, 6, 7);
  }
  static void add8(v8& sum, const double* value, const double* x) {
    sum.v = sum.v + raw8(_mm512_loadu_pd(value)) * raw8(_mm512_loadu_pd(x));
  }
  // The masked add leaves lanes past count as they were; zext puts zeros above the product's
  // lanes.
  static void add_first(v8& sum, const double* value, const double* x, int count) {
    const __m128d product = count == 2 ? _mm_mul_pd(_mm_loadu_pd(value), _mm_loadu_pd(x))
                                       : _mm_mul_sd(_mm_load_sd(value), _mm_load_sd(x));
    sum.v = _mm512_mask_add_pd(sum.v, first_lanes(count), sum.v, _mm512_zextpd128_pd512(product));
  }
  // pairs holds 0 + 1 in lane 0 and 4 + 5 in lane 4; quads adds the neighbouring pair, giving ((0
  // + 1) + (2 + 3)) and ((4 + 5) + (6 + 7)), the order join8 must keep.
  static double join8(v8 value) {
    const raw8 pairs = value.v + __builtin_shufflevector(value.v, value.v, 1, 0, 3, 2, 5, 4, 7, 6);
    const raw8 quads = pairs + __builtin_shufflevector(pairs, pairs, 2, 3, 0, 1, 6, 7, 4, 5);
    return quads[0] + quads[4];
  }
  // Lanes 4 .. 7 load as +0 and compare equal, so only bits 0 .. 3 can be set.
  static unsigned nonzero4(const double* at) {
    return _mm512_cmp_pd_mask(_mm512_maskz_loadu_pd(first_lanes(4), at), _mm512_setzero_pd(),
                              _CMP_NEQ_UQ);
  }
  static void copy4(double* to, const double* from) {
    _mm512_mask_storeu_pd(to, first_lanes(4), _mm512_maskz_loadu_pd(first_lanes(4), from));
  }
  // Integer compares, so differing means not bit for bit equal, NaN and signed zero included.
  static unsigned differing16(const double* at, double value) {
    const __m512i target = _mm512_castpd_si512(_mm512_set1_pd(value));
    const unsigned low = _mm512_cmpneq_epi64_mask(_mm512_loadu_si512(at), target);
    const unsigned high = _mm512_cmpneq_epi64_mask(_mm512_loadu_si512(at + 8), target);
    return low | high << 8;
  }
};

}  // namespace

// Built at compile time, so no AVX-512 instruction runs until a kernel is called.
const kernel_table& avx512_kernels() {
  static constexpr kernel_table table = kernel_bodies<avx512_operations>::table();
  return table;
}

}  // namespace eis::refinement_kernels
