#include "solver/refinement/page_array.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstring>
#include <new>
#include <utility>

namespace eis {

#if !defined(__SANITIZE_ADDRESS__)
namespace {

constexpr std::size_t kPage = std::size_t{4} << 10;
constexpr std::size_t kHugePage = std::size_t{2} << 20;

std::size_t round_up(std::size_t bytes, std::size_t unit) {
  return (bytes + unit - 1) / unit * unit;
}

void* map(std::size_t bytes) {
  void* at = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return at == MAP_FAILED ? nullptr : at;
}

// `bytes` starting at a multiple of the huge page where the address space
// leaves room for the detour, anywhere else otherwise. Only a huge page's
// worth of bytes at such a multiple can lie on a huge page.
void* map_aligned(std::size_t bytes) {
  if (bytes >= kHugePage) {
    if (void* wide = map(bytes + kHugePage - kPage)) {
      const auto start = reinterpret_cast<std::uintptr_t>(wide);
      const std::uintptr_t aligned = (start + kHugePage - 1) / kHugePage * kHugePage;
      const std::uintptr_t end = start + bytes + kHugePage - kPage;
      if (aligned > start) munmap(wide, aligned - start);
      if (end > aligned + bytes)
        munmap(reinterpret_cast<void*>(aligned + bytes), end - aligned - bytes);
      return reinterpret_cast<void*>(aligned);
    }
  }
  return map(bytes);
}

}  // namespace
#endif

page_array::page_array(std::size_t size) {
  if (size == 0) return;
#if defined(__SANITIZE_ADDRESS__)
  // The ordinary allocator, whose bounds the sanitizer checks.
  data_ = new double[size]();
#else
  const std::size_t bytes = round_up(size * sizeof(double), kPage);
  void* at = map_aligned(bytes);
  if (at == nullptr) throw std::bad_alloc();
  // Advice only: where the kernel gives no huge pages the array lies on small ones.
  madvise(at, bytes, MADV_HUGEPAGE);
  data_ = static_cast<double*>(at);
  mapped_bytes_ = bytes;
#endif
  size_ = size;
}

page_array::page_array(const page_array& other) : page_array(other.size_) {
  if (size_ != 0) std::memcpy(data_, other.data_, size_ * sizeof(double));
}

page_array& page_array::operator=(const page_array& other) {
  if (this != &other) {
    if (size_ != other.size_) *this = page_array(other.size_);
    if (size_ != 0) std::memcpy(data_, other.data_, size_ * sizeof(double));
  }
  return *this;
}

page_array::page_array(page_array&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      mapped_bytes_(std::exchange(other.mapped_bytes_, 0)) {}

page_array& page_array::operator=(page_array&& other) noexcept {
  if (this != &other) {
    release();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    mapped_bytes_ = std::exchange(other.mapped_bytes_, 0);
  }
  return *this;
}

page_array::~page_array() { release(); }

void page_array::release() noexcept {
#if defined(__SANITIZE_ADDRESS__)
  delete[] data_;
#else
  if (data_ != nullptr) munmap(data_, mapped_bytes_);
#endif
  data_ = nullptr;
  size_ = 0;
  mapped_bytes_ = 0;
}

}  // namespace eis
