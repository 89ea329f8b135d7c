// Kernels for processors with AVX2; this file alone is compiled with -mavx2.
// Multiplication and addition stay two instructions, each rounded on its own;
// no fused multiply-add is used.
//
// A half chunk of 4 columns is loaded, updated in every lane and blended with
// its old value, so that a lane whose pivot-row element is +0 or -0, or which
// lies left of the step's column, is stored back with its own bits. A half
// chunk that would reach past the end of the row is done column by column.

#include <immintrin.h>

#include <cstdint>

#include "bench/masked_elimination/lu_kernels.h"

namespace eis::masked::lu_kernels {
namespace {

// Lane masks for the blend, one per combination of 4 mask bits. A constant
// table, so that no start-up code with AVX instructions runs on any processor.
constexpr long long kLaneMasks[16][4] = {
    {0, 0, 0, 0},   {-1, 0, 0, 0},   {0, -1, 0, 0},   {-1, -1, 0, 0},
    {0, 0, -1, 0},  {-1, 0, -1, 0},  {0, -1, -1, 0},  {-1, -1, -1, 0},
    {0, 0, 0, -1},  {-1, 0, 0, -1},  {0, -1, 0, -1},  {-1, -1, 0, -1},
    {0, 0, -1, -1}, {-1, 0, -1, -1}, {0, -1, -1, -1}, {-1, -1, -1, -1}};

__m256d lane_mask(unsigned bits) {
  return _mm256_castsi256_pd(
      _mm256_loadu_si256(reinterpret_cast<const __m256i*>(kLaneMasks[bits])));
}

}  // namespace

int last_negative_zero_avx2(const double* row, int n) {
  const __m256i negative_zero = _mm256_set1_epi64x(static_cast<long long>(1ull << 63));
  int start = n & ~3;
  for (int column = n - 1; column >= start; --column) {
    std::uint64_t bits;
    __builtin_memcpy(&bits, &row[column], sizeof bits);
    if (bits == std::uint64_t{1} << 63) return column;
  }
  for (start -= 4; start >= 0; start -= 4) {
    const __m256i bits = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + start));
    const unsigned hits = static_cast<unsigned>(
        _mm256_movemask_pd(_mm256_castsi256_pd(_mm256_cmpeq_epi64(bits, negative_zero))));
    if (hits != 0) return start + 31 - __builtin_clz(hits);
  }
  return -1;
}

void flip_zero_signs_avx2(double* row, int count, const std::uint64_t* sign_flips) {
  const __m256d zero = _mm256_setzero_pd();
  int start = 0;
  for (; start + 4 <= count; start += 4) {
    const __m256d elements = _mm256_loadu_pd(row + start);
    const __m256d zeros = _mm256_cmp_pd(elements, zero, _CMP_EQ_OQ);
    if (_mm256_movemask_pd(zeros) == 0) continue;
    const __m256d flips = _mm256_and_pd(
        zeros, _mm256_castsi256_pd(
                   _mm256_loadu_si256(reinterpret_cast<const __m256i*>(sign_flips + start))));
    _mm256_storeu_pd(row + start, _mm256_xor_pd(elements, flips));
  }
  for (; start < count; ++start) {
    std::uint64_t bits;
    __builtin_memcpy(&bits, &row[start], sizeof bits);
    if ((bits << 1) == 0) bits ^= sign_flips[start];
    __builtin_memcpy(&row[start], &bits, sizeof bits);
  }
}

void plan_avx2(const double* pivot_row, int first_column, int n, pivot_row_chunks& chunks) {
  chunks.row_length = n;
  chunks.count = 0;
  const __m256d zero = _mm256_setzero_pd();
  const __m256d infinity = _mm256_set1_pd(__builtin_inf());
  const __m256d sign_bit = _mm256_set1_pd(-0.0);
  unsigned non_finite = 0;
  for (int start = first_column & ~7; start < n; start += 8) {
    unsigned inside = 0xffu;
    if (start < first_column) inside &= 0xffu << (first_column - start);
    if (n - start < 8) inside &= (1u << (n - start)) - 1u;
    unsigned mask = 0;
    for (int half = 0; half < 2; ++half) {
      const unsigned half_inside = (inside >> (4 * half)) & 15u;
      if (half_inside == 0) continue;
      const __m256d elements = _mm256_maskload_pd(pivot_row + start + 4 * half,
                                                  _mm256_castpd_si256(lane_mask(half_inside)));
      const unsigned non_zero =
          static_cast<unsigned>(_mm256_movemask_pd(_mm256_cmp_pd(elements, zero, _CMP_NEQ_UQ))) &
          half_inside;
      const __m256d magnitude = _mm256_andnot_pd(sign_bit, elements);
      non_finite |= static_cast<unsigned>(
                        _mm256_movemask_pd(_mm256_cmp_pd(magnitude, infinity, _CMP_NLT_UQ))) &
                    non_zero;
      mask |= non_zero << (4 * half);
    }
    if (mask != 0) {
      chunks.start[chunks.count] = start;
      chunks.mask[chunks.count] = static_cast<unsigned char>(mask);
      ++chunks.count;
    }
  }
  chunks.has_non_finite = non_finite != 0;
}

namespace {

void update_row(double* target, double multiplier, const double* pivot_row,
                const pivot_row_chunks& chunks) {
  // Local copies: the stores into the row could otherwise alias the chunk list.
  const int* const chunk_start = chunks.start;
  const unsigned char* const chunk_mask = chunks.mask;
  const int chunk_count = chunks.count;
  const int n = chunks.row_length;
  const __m256d multipliers = _mm256_set1_pd(multiplier);
  for (int chunk = 0; chunk < chunk_count; ++chunk) {
    for (int half = 0; half < 2; ++half) {
      const unsigned bits = (chunk_mask[chunk] >> (4 * half)) & 15u;
      if (bits == 0) continue;
      const int start = chunk_start[chunk] + 4 * half;
      if (start + 4 <= n) {
        const __m256d elements = _mm256_loadu_pd(target + start);
        const __m256d product = _mm256_mul_pd(_mm256_loadu_pd(pivot_row + start), multipliers);
        const __m256d updated = _mm256_add_pd(product, elements);
        _mm256_storeu_pd(target + start, _mm256_blendv_pd(elements, updated, lane_mask(bits)));
      } else {
        for (int lane = 0; lane < 4; ++lane) {
          if ((bits >> lane) & 1u) {
            target[start + lane] = pivot_row[start + lane] * multiplier + target[start + lane];
          }
        }
      }
    }
  }
}

// Whether the multipliers of the given steps are all finite.
bool all_finite(const double* multipliers, std::uint32_t steps) {
  for (; steps != 0; steps &= steps - 1) {
    const double multiplier = multipliers[__builtin_ctz(steps)];
    if (!(multiplier - multiplier == 0.0)) return false;  // inf - inf and NaN are NaN
  }
  return true;
}

}  // namespace

void update_avx2(double* const* A, const int* rows, int row_count, const double* multipliers,
                 const double* pivot_row, const pivot_row_chunks& chunks) {
  for (int listed = 0; listed < row_count; ++listed) {
    const int row = rows[listed];
    update_row(A[row], multipliers[row * kBlockSteps], pivot_row, chunks);
  }
}

void apply_avx2(double* const* A, int first_row, int end_row, std::uint32_t step_mask,
                const held_back_updates& updates) {
  // A group of four chunks, eight quarters of 4 columns, at a time: each quarter
  // takes its updates in a chain of dependent additions, and eight chains keep
  // the adder busy where one would wait on it. A quarter that reaches past the
  // end of the row is done column by column.
  constexpr int kQuarters = 2 * kChunkGroup;
  const int n = updates.n;
  const int group_count = (updates.chunk_count + kChunkGroup - 1) / kChunkGroup;
  for (int row = first_row; row < end_row; ++row) {
    const std::uint32_t steps =
        (updates.steps_of_row[row] | updates.steps_of_every_row) & step_mask;
    if (steps == 0) continue;
    double* const target = A[row];
    const double* const multipliers = updates.multipliers + row * kBlockSteps;
    const bool plain = updates.last_negative_zero[row] < updates.first_chunk_column &&
                       all_finite(multipliers, steps);
    for (int group = 0; group < group_count; ++group) {
      const std::uint32_t group_steps = steps & updates.steps_of_group[group];
      if (group_steps == 0) continue;
      const int group_start = updates.first_chunk_column + 8 * kChunkGroup * group;
      double* const base = target + group_start;
      const std::uint32_t* const masks_of_step = updates.masks + group * kBlockSteps;
      const int full_quarters =
          n - group_start >= 4 * kQuarters ? kQuarters : (n - group_start) / 4;
      if (full_quarters == kQuarters && plain) {
        // No blends: where the pivot-row element t is +-0 the update adds a
        // zero, t * m with a finite m, to an element that is not -0, which
        // leaves its bits as they are (a NaN stays a NaN).
        __m256d elements[kQuarters];
        for (int quarter = 0; quarter < kQuarters; ++quarter)
          elements[quarter] = _mm256_loadu_pd(base + 4 * quarter);
        for (std::uint32_t left = group_steps; left != 0; left &= left - 1) {
          const int step = __builtin_ctz(left);
          const __m256d multiplier = _mm256_set1_pd(multipliers[step]);
          const double* const values = updates.pivot_rows[step] + group_start;
          for (int quarter = 0; quarter < kQuarters; ++quarter) {
            const __m256d product =
                _mm256_mul_pd(_mm256_loadu_pd(values + 4 * quarter), multiplier);
            elements[quarter] = _mm256_add_pd(product, elements[quarter]);
          }
        }
        for (int quarter = 0; quarter < kQuarters; ++quarter)
          _mm256_storeu_pd(base + 4 * quarter, elements[quarter]);
        continue;
      }
      if (full_quarters == kQuarters) {
        __m256d elements[kQuarters];
        for (int quarter = 0; quarter < kQuarters; ++quarter)
          elements[quarter] = _mm256_loadu_pd(base + 4 * quarter);
        for (std::uint32_t left = group_steps; left != 0; left &= left - 1) {
          const int step = __builtin_ctz(left);
          const __m256d multiplier = _mm256_set1_pd(multipliers[step]);
          const std::uint32_t masks = masks_of_step[step];
          const double* const values = updates.pivot_rows[step] + group_start;
          for (int quarter = 0; quarter < kQuarters; ++quarter) {
            const __m256d product =
                _mm256_mul_pd(_mm256_loadu_pd(values + 4 * quarter), multiplier);
            elements[quarter] =
                _mm256_blendv_pd(elements[quarter], _mm256_add_pd(product, elements[quarter]),
                                 lane_mask((masks >> (4 * quarter)) & 15u));
          }
        }
        for (int quarter = 0; quarter < kQuarters; ++quarter)
          _mm256_storeu_pd(base + 4 * quarter, elements[quarter]);
        continue;
      }
      // The last group of the row.
      for (std::uint32_t left = group_steps; left != 0; left &= left - 1) {
        const int step = __builtin_ctz(left);
        const std::uint32_t masks = masks_of_step[step];
        const double* const values = updates.pivot_rows[step] + group_start;
        for (int lane = 0; lane < 8 * kChunkGroup && group_start + lane < n; ++lane) {
          if ((masks >> lane) & 1u) base[lane] = values[lane] * multipliers[step] + base[lane];
        }
      }
    }
  }
}

void back_substitute_avx2(int n, double* const* A, double* b) {
  const __m256d zero = _mm256_setzero_pd();
  bool unknowns_finite = true;
  for (int row = n - 1; row >= 0; --row) {
    const double* const upper = A[row];
    double sum = b[row];
    std::uint64_t sum_bits;
    __builtin_memcpy(&sum_bits, &sum, sizeof sum_bits);
    if (unknowns_finite && sum_bits != std::uint64_t{1} << 63) {
      // The non-zeros of the row, 4 columns at a time from the right (a
      // partial group column by column); only they enter the chain of sums.
      int column = n - 1;
      for (; column > row && ((column + 1) & 3) != 0; --column) {
        if (upper[column] != 0.0) sum = -b[column] * upper[column] + sum;
      }
      for (; column - 3 > row; column -= 4) {
        const __m256d elements = _mm256_loadu_pd(upper + column - 3);
        unsigned non_zero =
            static_cast<unsigned>(_mm256_movemask_pd(_mm256_cmp_pd(elements, zero, _CMP_NEQ_UQ)));
        while (non_zero != 0) {
          const int lane = 31 - __builtin_clz(non_zero);
          non_zero &= ~(1u << lane);
          const int nonzero_column = column - 3 + lane;
          sum = -b[nonzero_column] * upper[nonzero_column] + sum;
        }
      }
      for (; column > row; --column) {
        if (upper[column] != 0.0) sum = -b[column] * upper[column] + sum;
      }
    } else {
      for (int column = n - 1; column > row; --column) sum = -b[column] * upper[column] + sum;
    }
    b[row] = sum / upper[row];
    unknowns_finite = unknowns_finite && __builtin_isfinite(b[row]);
  }
}

}  // namespace eis::masked::lu_kernels
