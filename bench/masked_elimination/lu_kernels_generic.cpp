// Kernels for any x86-64 (and any other processor): plain loops, which the
// compiler may vectorise with the baseline instruction set. No contraction into
// fused multiply-add happens (-ffp-contract=off), so every product and sum is
// rounded on its own.

#include <bit>
#include <cmath>
#include <cstdint>

#include "bench/masked_elimination/lu_kernels.h"

namespace eis::masked::lu_kernels {

// Scans from the right and returns the last column whose bits are exactly the sign bit, i.e. -0,
// or -1 when there is none or n is 0. For example, the row {1, -0, 2, -0} with n = 4 gives 3; +0
// never matches.
int last_negative_zero_generic(const double* row, int n) {
  for (int column = n - 1; column >= 0; --column) {
    if (std::bit_cast<std::uint64_t>(row[column]) == std::uint64_t{1} << 63) return column;
  }
  return -1;
}

// Shifting out the sign bit leaves zero only for +0 and -0, so only zeros take the XOR with
// sign_flips[column]. That word is 0 or the sign bit, so it either keeps the zero or turns +0 into
// -0 and back. Every other element is written back with its own bits.
void flip_zero_signs_generic(double* row, int count, const std::uint64_t* sign_flips) {
  for (int column = 0; column < count; ++column) {
    std::uint64_t bits = std::bit_cast<std::uint64_t>(row[column]);
    if ((bits << 1) == 0) bits ^= sign_flips[column];
    row[column] = std::bit_cast<double>(bits);
  }
}

// Chunks start at multiples of 8 at or below first_column. With first_column = 10 and n = 20, the
// chunk at 8 tests lanes 2..7 and the chunk at 16 tests lanes 0..3. Only lanes that are not +0 or
// -0 are set, and NaN counts as non-zero. A chunk with no set lane is not listed.
void plan_generic(const double* pivot_row, int first_column, int n, pivot_row_chunks& chunks) {
  chunks.row_length = n;
  chunks.count = 0;
  bool has_non_finite = false;
  for (int start = first_column & ~7; start < n; start += 8) {
    unsigned mask = 0;
    for (int lane = 0; lane < 8; ++lane) {
      const int column = start + lane;
      if (column < first_column || column >= n) continue;
      const double element = pivot_row[column];
      if (element != 0.0) {
        mask |= 1u << lane;
        // has_non_finite only looks at the listed non-zero elements; zeros are finite anyway.
        has_non_finite |= !std::isfinite(element);
      }
    }
    if (mask != 0) {
      chunks.start[chunks.count] = start;
      chunks.mask[chunks.count] = static_cast<unsigned char>(mask);
      ++chunks.count;
    }
  }
  chunks.has_non_finite = has_non_finite;
}

namespace {

void update_row(double* target, double multiplier, const double* pivot_row,
                const pivot_row_chunks& chunks) {
  for (int chunk = 0; chunk < chunks.count; ++chunk) {
    const int start = chunks.start[chunk];
    const unsigned mask = chunks.mask[chunk];
    for (int lane = 0; lane < 8; ++lane) {
      if ((mask >> lane) & 1u) {
        // Each product and sum is rounded on its own; lanes without a mask bit keep their bits.
        target[start + lane] = pivot_row[start + lane] * multiplier + target[start + lane];
      }
    }
  }
}

}  // namespace

void update_generic(double* const* A, const int* rows, int row_count, const double* multipliers,
                    const double* pivot_row, const pivot_row_chunks& chunks) {
  for (int listed = 0; listed < row_count; ++listed) {
    const int row = rows[listed];
    // The caller passes multipliers already offset by the block step, so this reads this step's
    // multiplier of the row.
    update_row(A[row], multipliers[row * kBlockSteps], pivot_row, chunks);
  }
}

void apply_generic(double* const* A, int first_row, int end_row, std::uint32_t step_mask,
                   const held_back_updates& updates) {
  constexpr int kGroupColumns = 8 * kChunkGroup;
  const int n = updates.n;
  const int group_count = (updates.chunk_count + kChunkGroup - 1) / kChunkGroup;
  // The selected steps run in ascending order (lowest set bit first), as the column-by-column
  // elimination would apply them.
  for (int row = first_row; row < end_row; ++row) {
    const std::uint32_t steps =
        (updates.steps_of_row[row] | updates.steps_of_every_row) & step_mask;
    if (steps == 0) continue;
    double* const target = A[row];
    const double* const multipliers = updates.multipliers + row * kBlockSteps;
    // A row takes the unmasked path only if it holds no -0 from first_chunk_column on and every
    // multiplier it takes is finite.
    bool plain = updates.last_negative_zero[row] < updates.first_chunk_column;
    for (std::uint32_t left = steps; left != 0; left &= left - 1)
      plain = plain && std::isfinite(multipliers[__builtin_ctz(left)]);
    for (int group = 0; group < group_count; ++group) {
      std::uint32_t group_steps = steps & updates.steps_of_group[group];
      const int group_start = updates.first_chunk_column + kGroupColumns * group;
      double* const elements = target + group_start;
      // The whole group must lie inside the row, because the unmasked loop writes all 8 *
      // kChunkGroup columns.
      if (plain && group_start + kGroupColumns <= n) {
        // No tests: where the pivot-row element t is +-0 the update adds a
        // zero, t * m with a finite m, to an element that is not -0, which
        // leaves its bits as they are (a NaN stays a NaN). The loop vectorises.
        for (; group_steps != 0; group_steps &= group_steps - 1) {
          const int step = __builtin_ctz(group_steps);
          const double multiplier = multipliers[step];
          const double* const values = updates.pivot_rows[step] + group_start;
          for (int lane = 0; lane < kGroupColumns; ++lane)
            elements[lane] = values[lane] * multiplier + elements[lane];
        }
        continue;
      }
      for (; group_steps != 0; group_steps &= group_steps - 1) {
        const int step = __builtin_ctz(group_steps);
        // Bit 8 * member + lane of masks marks column group_start + 8 * member + lane, so its
        // index within the group is the lane used below.
        const std::uint32_t masks = updates.masks[group * kBlockSteps + step];
        const double* const values = updates.pivot_rows[step] + group_start;
        // Mask bits are set only for columns inside the row.
        for (std::uint32_t lanes = masks; lanes != 0; lanes &= lanes - 1) {
          const int lane = __builtin_ctz(lanes);
          elements[lane] = values[lane] * multipliers[step] + elements[lane];
        }
      }
    }
  }
}

void back_substitute_generic(int n, double* const* A, double* b) {
  bool unknowns_finite = true;
  for (int row = n - 1; row >= 0; --row) {
    const double* const upper = A[row];
    double sum = b[row];
    // Skipping a zero upper element adds nothing only while every unknown so far is finite (0
    // times an infinity or NaN is NaN) and sum is not -0, which a +0 term would turn into +0.
    if (unknowns_finite && std::bit_cast<std::uint64_t>(sum) != std::uint64_t{1} << 63) {
      for (int column = n - 1; column > row; --column) {
        if (upper[column] != 0.0) sum = -b[column] * upper[column] + sum;
      }
    } else {
      // Otherwise every term enters, zeros included, from the right as in the other branch.
      for (int column = n - 1; column > row; --column) sum = -b[column] * upper[column] + sum;
    }
    b[row] = sum / upper[row];
    unknowns_finite = unknowns_finite && std::isfinite(b[row]);
  }
}

}  // namespace eis::masked::lu_kernels
