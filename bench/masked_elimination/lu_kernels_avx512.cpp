// Kernels for processors with AVX-512F; this file alone is compiled with
// -mavx512f. Multiplication and addition stay two instructions, each rounded
// on its own; no fused multiply-add is used.
//
// A chunk is loaded, updated in every lane and blended with its old value, so
// that a lane whose pivot-row element is +0 or -0, or which lies outside the
// updated columns, is stored back with its own bits. A chunk that reaches past
// the end of the row uses masked loads and stores, which touch no lane that is
// masked off.

#include <immintrin.h>

#include <cstdint>

#include "bench/masked_elimination/lu_kernels.h"

namespace eis::masked::lu_kernels {

int last_negative_zero_avx512(const double* row, int n) {
  const __m512i negative_zero = _mm512_set1_epi64(static_cast<long long>(1ull << 63));
  for (int start = (n - 1) & ~7; start >= 0; start -= 8) {
    const __mmask8 inside =
        n - start >= 8 ? __mmask8{0xff} : static_cast<__mmask8>((1u << (n - start)) - 1u);
    const __m512i bits = _mm512_maskz_loadu_epi64(inside, row + start);
    const unsigned hits = _mm512_mask_cmpeq_epi64_mask(inside, bits, negative_zero);
    if (hits != 0) return start + 31 - __builtin_clz(hits);
  }
  return -1;
}

void flip_zero_signs_avx512(double* row, int count, const std::uint64_t* sign_flips) {
  const __m512d zero = _mm512_setzero_pd();
  for (int start = 0; start < count; start += 8) {
    const __mmask8 inside =
        count - start >= 8 ? __mmask8{0xff} : static_cast<__mmask8>((1u << (count - start)) - 1u);
    const __m512d elements = _mm512_maskz_loadu_pd(inside, row + start);
    const __mmask8 zeros = _mm512_mask_cmp_pd_mask(inside, elements, zero, _CMP_EQ_OQ);
    if (zeros == 0) continue;
    const __m512i flips = _mm512_maskz_loadu_epi64(zeros, sign_flips + start);
    _mm512_mask_storeu_epi64(row + start, zeros,
                             _mm512_xor_si512(_mm512_castpd_si512(elements), flips));
  }
}

void plan_avx512(const double* pivot_row, int first_column, int n, pivot_row_chunks& chunks) {
  chunks.row_length = n;
  chunks.count = 0;
  const __m512d zero = _mm512_setzero_pd();
  const __m512d infinity = _mm512_set1_pd(__builtin_inf());
  __mmask8 non_finite = 0;
  for (int start = first_column & ~7; start < n; start += 8) {
    __mmask8 inside = 0xff;
    if (start < first_column) inside &= static_cast<__mmask8>(0xffu << (first_column - start));
    if (n - start < 8) inside &= static_cast<__mmask8>((1u << (n - start)) - 1u);
    const __m512d elements = _mm512_maskz_loadu_pd(inside, pivot_row + start);
    // Not equal, unordered: NaN takes part in the update like any non-zero.
    const __mmask8 mask = _mm512_mask_cmp_pd_mask(inside, elements, zero, _CMP_NEQ_UQ);
    // |x| < inf is false for infinities and NaN.
    non_finite |= _mm512_mask_cmp_pd_mask(mask, _mm512_abs_pd(elements), infinity, _CMP_NLT_UQ);
    if (mask != 0) {
      chunks.start[chunks.count] = start;
      chunks.mask[chunks.count] = mask;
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
  const __m512d multipliers = _mm512_set1_pd(multiplier);
  for (int chunk = 0; chunk < chunk_count; ++chunk) {
    const int start = chunk_start[chunk];
    const __mmask8 mask = chunk_mask[chunk];
    if (start + 8 <= n) {
      const __m512d elements = _mm512_loadu_pd(target + start);
      const __m512d product = _mm512_mul_pd(_mm512_loadu_pd(pivot_row + start), multipliers);
      const __m512d updated = _mm512_add_pd(product, elements);
      _mm512_storeu_pd(target + start, _mm512_mask_blend_pd(mask, elements, updated));
    } else {
      const __m512d pivot_elements = _mm512_maskz_loadu_pd(mask, pivot_row + start);
      const __m512d elements = _mm512_maskz_loadu_pd(mask, target + start);
      const __m512d product = _mm512_mul_pd(pivot_elements, multipliers);
      _mm512_mask_storeu_pd(target + start, mask, _mm512_add_pd(product, elements));
    }
  }
}

// Whether the multipliers of the given steps are all finite.
bool all_finite(const double* multipliers, std::uint32_t steps) {
  const __m512d infinity = _mm512_set1_pd(__builtin_inf());
  for (int first = 0; first < kBlockSteps; first += 8) {
    const __mmask8 wanted = static_cast<__mmask8>(steps >> first);
    const __m512d values = _mm512_maskz_loadu_pd(wanted, multipliers + first);
    // |m| < inf fails for infinities and NaN.
    if (_mm512_mask_cmp_pd_mask(wanted, _mm512_abs_pd(values), infinity, _CMP_NLT_UQ) != 0)
      return false;
  }
  return true;
}

}  // namespace

void update_avx512(double* const* A, const int* rows, int row_count, const double* multipliers,
                   const double* pivot_row, const pivot_row_chunks& chunks) {
  for (int listed = 0; listed < row_count; ++listed) {
    const int row = rows[listed];
    update_row(A[row], multipliers[row * kBlockSteps], pivot_row, chunks);
  }
}

void apply_avx512(double* const* A, int first_row, int end_row, std::uint32_t step_mask,
                  const held_back_updates& updates) {
  // A group of four chunks at a time: each chunk takes its updates in a chain
  // of dependent additions, and four chains keep the adder busy where one would
  // wait on it. A step that a chunk does not take has an empty mask.
  const int n = updates.n;
  const int first_chunk_column = updates.first_chunk_column;
  const int group_count = (updates.chunk_count + kChunkGroup - 1) / kChunkGroup;
  const std::uint32_t* const steps_of_group = updates.steps_of_group;
  const std::uint32_t* const group_masks = updates.masks;
  for (int row = first_row; row < end_row; ++row) {
    const std::uint32_t steps =
        (updates.steps_of_row[row] | updates.steps_of_every_row) & step_mask;
    if (steps == 0) continue;
    double* const target = A[row];
    const double* const multipliers = updates.multipliers + row * kBlockSteps;
    const bool plain =
        updates.last_negative_zero[row] < first_chunk_column && all_finite(multipliers, steps);
    for (int group = 0; group < group_count; ++group) {
      std::uint32_t group_steps = steps & steps_of_group[group];
      if (group_steps == 0) continue;
      double* const base = target + first_chunk_column + 8 * kChunkGroup * group;
      const int group_start = first_chunk_column + 8 * kChunkGroup * group;
      if (plain && group_start + 8 * kChunkGroup <= n) {
        // No masks: where the pivot-row element t is +-0 the update adds a
        // zero, t * m with a finite m, to an element that is not -0, which
        // leaves its bits as they are (a NaN stays a NaN).
        __m512d elements[kChunkGroup];
        for (int member = 0; member < kChunkGroup; ++member)
          elements[member] = _mm512_loadu_pd(base + 8 * member);
        do {
          const int step = __builtin_ctz(group_steps);
          group_steps &= group_steps - 1;
          const __m512d multiplier = _mm512_set1_pd(multipliers[step]);
          const double* const values = updates.pivot_rows[step] + group_start;
          for (int member = 0; member < kChunkGroup; ++member) {
            const __m512d product = _mm512_mul_pd(_mm512_loadu_pd(values + 8 * member), multiplier);
            elements[member] = _mm512_add_pd(product, elements[member]);
          }
        } while (group_steps != 0);
        for (int member = 0; member < kChunkGroup; ++member)
          _mm512_storeu_pd(base + 8 * member, elements[member]);
        continue;
      }
      __mmask8 inside[kChunkGroup];
      __m512d elements[kChunkGroup];
      for (int member = 0; member < kChunkGroup; ++member) {
        const int start = first_chunk_column + 8 * (kChunkGroup * group + member);
        const int room = n - start;
        inside[member] = room >= 8  ? __mmask8{0xff}
                         : room > 0 ? static_cast<__mmask8>((1u << room) - 1u)
                                    : __mmask8{0};
        elements[member] = _mm512_maskz_loadu_pd(inside[member], base + 8 * member);
      }
      const std::uint32_t* const masks_of_step = group_masks + group * kBlockSteps;
      do {
        const int step = __builtin_ctz(group_steps);
        group_steps &= group_steps - 1;
        const __m512d multiplier = _mm512_set1_pd(multipliers[step]);
        const std::uint32_t masks = masks_of_step[step];
        const double* const values = updates.pivot_rows[step] + group_start;
        for (int member = 0; member < kChunkGroup; ++member) {
          const __m512d product =
              _mm512_mul_pd(_mm512_maskz_loadu_pd(inside[member], values + 8 * member), multiplier);
          elements[member] =
              _mm512_mask_add_pd(elements[member], static_cast<__mmask8>(masks >> (8 * member)),
                                 product, elements[member]);
        }
      } while (group_steps != 0);
      for (int member = 0; member < kChunkGroup; ++member)
        _mm512_mask_storeu_pd(base + 8 * member, inside[member], elements[member]);
    }
  }
}

void back_substitute_avx512(int n, double* const* A, double* b) {
  // The columns of the row's non-zeros are first listed, from the right,
  // compressed out of each 8-column compare; then their products enter the
  // chain of sums in one tight loop. (Taking them chunk by chunk, with a
  // branch on each chunk's count of non-zeros, mispredicts often.)
  constexpr int kListCapacity = 512;
  long long columns[kListCapacity];
  const __m512d zero = _mm512_setzero_pd();
  const __m512i reverse = _mm512_setr_epi64(7, 6, 5, 4, 3, 2, 1, 0);
  bool unknowns_finite = true;
  for (int row = n - 1; row >= 0; --row) {
    const double* const upper = A[row];
    double sum = b[row];
    std::uint64_t sum_bits;
    __builtin_memcpy(&sum_bits, &sum, sizeof sum_bits);
    if (unknowns_finite && sum_bits != std::uint64_t{1} << 63) {
      int count = 0;
      for (int start = (n - 1) & ~7; start > row - 8 && start >= 0; start -= 8) {
        __mmask8 inside =
            n - start >= 8 ? __mmask8{0xff} : static_cast<__mmask8>((1u << (n - start)) - 1u);
        if (start <= row) inside &= static_cast<__mmask8>(0xfeu << (row - start));
        // Lane l of the reversed chunk is column start + 7 - l; masked-off
        // lanes load +0 and are not listed.
        const __m512d reversed = _mm512_maskz_permutexvar_pd(
            0xff, reverse, _mm512_maskz_loadu_pd(inside, upper + start));
        const __mmask8 non_zero = _mm512_cmp_pd_mask(reversed, zero, _CMP_NEQ_UQ);
        _mm512_mask_compressstoreu_epi64(columns + count, non_zero,
                                         _mm512_add_epi64(_mm512_set1_epi64(start), reverse));
        count += __builtin_popcount(non_zero);
        if (count > kListCapacity - 8) {
          for (int listed = 0; listed < count; ++listed) {
            const long long column = columns[listed];
            sum = -b[column] * upper[column] + sum;
          }
          count = 0;
        }
      }
      for (int listed = 0; listed < count; ++listed) {
        const long long column = columns[listed];
        sum = -b[column] * upper[column] + sum;
      }
    } else {
      for (int column = n - 1; column > row; --column) sum = -b[column] * upper[column] + sum;
    }
    b[row] = sum / upper[row];
    unknowns_finite = unknowns_finite && __builtin_isfinite(b[row]);
  }
}

}  // namespace eis::masked::lu_kernels
