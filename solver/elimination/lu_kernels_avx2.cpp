// The structured elimination's kernels for processors with AVX2; this file
// alone is compiled with -mavx2. Multiplication and addition stay two
// instructions, each rounded on its own; no fused multiply-add is used.

#include <immintrin.h>

#include "solver/elimination/lu_kernels.h"

namespace eis::lu_kernels {
namespace {

// Lane masks for the blends and the partial accesses, one per combination of
// 4 lane bits. A constant table, so that no start-up code with AVX
// instructions runs on any processor.
constexpr long long kLaneMasks[16][4] = {
    {0, 0, 0, 0},   {-1, 0, 0, 0},   {0, -1, 0, 0},   {-1, -1, 0, 0},
    {0, 0, -1, 0},  {-1, 0, -1, 0},  {0, -1, -1, 0},  {-1, -1, -1, 0},
    {0, 0, 0, -1},  {-1, 0, 0, -1},  {0, -1, 0, -1},  {-1, -1, 0, -1},
    {0, 0, -1, -1}, {-1, 0, -1, -1}, {0, -1, -1, -1}, {-1, -1, -1, -1}};

__m256i lane_mask(unsigned lanes) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(kLaneMasks[lanes]));
}

unsigned lanes_of(__m256d comparison) {
  return static_cast<unsigned>(_mm256_movemask_pd(comparison));
}

struct avx2_operations {
  using vector = __m256d;
  static constexpr int width = 4;

  static vector load(const double* at) { return _mm256_loadu_pd(at); }
  static void store(double* at, vector value) { _mm256_storeu_pd(at, value); }
  static vector load_first(const double* at, int count) {
    return _mm256_maskload_pd(at, lane_mask((1u << count) - 1u));
  }
  static void store_first(double* at, vector value, int count) {
    _mm256_maskstore_pd(at, lane_mask((1u << count) - 1u), value);
  }
  static vector splat(double value) { return _mm256_set1_pd(value); }
  static vector multiply(vector a, vector b) { return _mm256_mul_pd(a, b); }
  static vector add(vector a, vector b) { return _mm256_add_pd(a, b); }
  static vector divide(vector a, vector b) { return _mm256_div_pd(a, b); }
  static vector negate(vector value, vector flip) { return _mm256_xor_pd(value, flip); }
  static vector blend(vector keep, vector take, unsigned lanes) {
    return _mm256_blendv_pd(keep, take, _mm256_castsi256_pd(lane_mask(lanes)));
  }
  static unsigned not_plus_zero(vector value) {
    const __m256i bits = _mm256_castpd_si256(value);
    return 15u & ~lanes_of(_mm256_castsi256_pd(_mm256_cmpeq_epi64(bits, _mm256_setzero_si256())));
  }
  static unsigned non_zero(vector value) {
    return lanes_of(_mm256_cmp_pd(value, _mm256_setzero_pd(), _CMP_NEQ_UQ));
  }
  static unsigned not_finite(vector value) {
    const vector magnitude = _mm256_andnot_pd(_mm256_set1_pd(-0.0), value);
    return lanes_of(_mm256_cmp_pd(magnitude, _mm256_set1_pd(__builtin_inf()), _CMP_NLT_UQ));
  }
  static unsigned negative_zero(vector value) {
    const __m256i bits = _mm256_castpd_si256(value);
    return lanes_of(_mm256_castsi256_pd(
        _mm256_cmpeq_epi64(bits, _mm256_set1_epi64x(static_cast<long long>(1ull << 63)))));
  }
};

}  // namespace
}  // namespace eis::lu_kernels

#include "solver/elimination/structured_kernels.h"

namespace eis::lu_kernels {

const kernel_table& avx2_kernels() {
  static constexpr kernel_table table = structured_kernels<avx2_operations>::table();
  return table;
}

}  // namespace eis::lu_kernels
