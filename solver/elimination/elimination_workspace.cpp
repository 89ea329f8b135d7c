#include "solver/elimination/elimination_workspace.h"

#include <algorithm>
#include <cstring>
#include <type_traits>
#include <utility>

namespace eis::lu_kernels {

namespace {

std::size_t size_of(long long count) { return static_cast<std::size_t>(count); }

// The copy of the input starts with room for this many elements a row (the
// model's rows hold about 33), and grows where a matrix holds more.
constexpr int kCopiedPerRow = 64;

}  // namespace

void elimination_workspace::prepare(int n, int words, int quarter_words) {
  n_ = n;
  words_ = words;
  quarter_words_ = quarter_words;
  slot_capacity_ = padded(n);
  lay_out(kCopiedPerRow * n);
  std::fill(zero_multipliers_, zero_multipliers_ + padded(n), 0.0);
}

// Lays the arrays out one after another in the storage, each at the start of
// a cache line (a vector of the kernels then never straddles two), growing
// the storage where it is too small.
void elimination_workspace::lay_out(int copy_capacity) {
  copy_capacity_ = copy_capacity;
  // Two passes: the sizes, then the addresses in storage of that size.
  std::size_t end = 0;
  for (int pass = 0; pass < 2; ++pass) {
    end = 0;
    const auto at = [&](auto*& array, std::size_t count) {
      using element = std::remove_reference_t<decltype(*array)>;
      const std::size_t offset =
          (end + sizeof(cache_line) - 1) / sizeof(cache_line) * sizeof(cache_line);
      end = offset + count * sizeof(element);
      if (pass == 1) {
        array = reinterpret_cast<element*>(reinterpret_cast<std::byte*>(storage_.get()) + offset);
      }
    };
    const std::size_t n = size_of(n_);
    at(last_negative_zero_, n);
    at(copy_row_start_, n + 1);
    at(row_of_slot_, n);
    at(columns_, size_of(kBlockSteps) * size_of(slot_capacity_));
    at(pending_, size_of(kBlockSteps) * size_of(slot_capacity_));
    at(slot_forward_, size_of(slot_capacity_));
    at(pivot_quarters_, size_of(kBlockSteps) * size_of(quarter_words_));
    at(takers_, n);
    at(chunk_columns_, n / 2 + 1);
    at(run_quarters_, size_of(quarter_words_));
    at(run_columns_, size_of(words_));
    // Padded: the kernels read whole vectors of it.
    at(zero_multipliers_, size_of(padded(n_)));
    at(forward_, n);
    at(copy_column_, size_of(copy_capacity));
    at(copy_value_, size_of(copy_capacity));
    const std::size_t lines = (end + sizeof(cache_line) - 1) / sizeof(cache_line);
    if (pass == 0 && lines_ < lines) {
      // Grown with its contents, which keep their offsets.
      std::unique_ptr<cache_line[]> grown(new cache_line[lines]);
      if (lines_ > 0) std::memcpy(grown.get(), storage_.get(), lines_ * sizeof(cache_line));
      storage_ = std::move(grown);
      lines_ = lines;
    }
  }
}

elimination_workspace& this_threads_workspace() {
  thread_local elimination_workspace workspace;
  return workspace;
}

}  // namespace eis::lu_kernels
