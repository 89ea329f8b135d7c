#pragma once

// Internal to the solver: the arrays that one elimination works in.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "solver/elimination/factor_structure.h"
#include "solver/elimination/lu_kernels.h"

namespace eis::lu_kernels {

// The working arrays of an elimination, laid out for each solve in storage
// that is kept from one solve to the next: arrays made and released at every
// solve, about 0.6 MB at n = 542, cost the process fresh pages every time (16
// percent of a solve, measured). Their contents do not carry over from one
// solve to the next: every element is written before it is read.
class elimination_workspace {
 public:
  // Lays the arrays out for a system of order n, whose masks have `words`
  // words a row and whose sets of quarters quarter_words; the zero
  // multipliers are all +0 afterwards.
  void prepare(int n, int words, int quarter_words);

  // Makes room for `count` copied elements of the input; the arrays laid out
  // before the copy keep their contents.
  void make_room_for_copy(int count) { lay_out(count); }

  // Rounds a count of slots up to whole vectors of every kernel set.
  static int padded(int count) { return (count + 7) / 8 * 8; }

  int* last_negative_zero() { return last_negative_zero_; }
  input_copy copy() { return {copy_row_start_, copy_column_, copy_value_, copy_capacity_}; }
  int* row_of_slot() { return row_of_slot_; }
  double* columns() { return columns_; }
  double* pending() { return pending_; }
  double* slot_forward() { return slot_forward_; }
  std::uint64_t* pivot_quarters() { return pivot_quarters_; }
  held_back_row* takers() { return takers_; }
  int* chunk_columns() { return chunk_columns_; }
  std::uint64_t* run_quarters() { return run_quarters_; }
  std::uint64_t* run_columns() { return run_columns_; }
  double* zero_multipliers() { return zero_multipliers_; }
  double* forward() { return forward_; }

  // The masks of the rows, for a caller that keeps no structure of its own.
  factor_structure& own_structure() { return own_structure_; }

 private:
  void lay_out(int copy_capacity);

  struct alignas(64) cache_line {
    std::byte bytes[64];
  };
  // Not zero-filled: pages that a solve does not reach are never touched.
  std::unique_ptr<cache_line[]> storage_;
  std::size_t lines_ = 0;
  factor_structure own_structure_;
  int n_ = 0;
  int words_ = 0;
  int quarter_words_ = 0;
  int slot_capacity_ = 0;  // the most slots of a panel, padded
  int* last_negative_zero_ = nullptr;
  int* copy_row_start_ = nullptr;
  int copy_capacity_ = 0;
  int* copy_column_ = nullptr;
  double* copy_value_ = nullptr;
  int* row_of_slot_ = nullptr;
  double* columns_ = nullptr;
  double* pending_ = nullptr;
  double* slot_forward_ = nullptr;
  std::uint64_t* pivot_quarters_ = nullptr;
  held_back_row* takers_ = nullptr;
  int* chunk_columns_ = nullptr;
  std::uint64_t* run_quarters_ = nullptr;
  std::uint64_t* run_columns_ = nullptr;
  double* zero_multipliers_ = nullptr;
  double* forward_ = nullptr;
};

// The calling thread's workspace, made at its first solve and kept until the
// thread ends: every entry point of the elimination, lu_solve included, works
// in it, so that no caller pays fresh pages at every solve.
elimination_workspace& this_threads_workspace();

}  // namespace eis::lu_kernels
