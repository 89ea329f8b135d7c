#pragma once

#include <cstddef>

namespace eis {

// An array of doubles in pages of its own, mapped from the operating system
// zero-filled and not touched until written: a page is first touched where
// the array is, and a large array lies on huge pages wherever the kernel gives
// them on request (madvise), so that a fresh system of a few megabytes takes a
// handful of page faults where it took hundreds. Copies copy the elements.
class page_array {
 public:
  page_array() = default;
  // Throws std::bad_alloc where the memory cannot be had.
  explicit page_array(std::size_t size);
  page_array(const page_array& other);
  page_array& operator=(const page_array& other);
  page_array(page_array&& other) noexcept;
  page_array& operator=(page_array&& other) noexcept;
  ~page_array();

  double* data() { return data_; }
  const double* data() const { return data_; }
  std::size_t size() const { return size_; }
  double* begin() { return data_; }
  double* end() { return data_ + size_; }
  const double* begin() const { return data_; }
  const double* end() const { return data_ + size_; }

 private:
  void release() noexcept;

  double* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t mapped_bytes_ = 0;
};

}  // namespace eis
