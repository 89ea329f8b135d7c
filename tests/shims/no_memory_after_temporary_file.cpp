// Preloaded by the tests: memory runs out as soon as a temporary file exists,
// that is after the first open that creates an unnamed file (O_TMPFILE) or a
// new file of its own (O_CREAT | O_EXCL). Every allocation from then on
// fails, as the C library's allocator does when memory is exhausted.

#include <fcntl.h>

#include <atomic>
#include <cerrno>
#include <cstddef>

extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* pointer, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
}

namespace {

std::atomic<bool> g_exhausted{false};

int refuse(int) { return 0; }

void opened(int, int flags) {
  if ((flags & O_TMPFILE) == O_TMPFILE || (flags & (O_CREAT | O_EXCL)) == (O_CREAT | O_EXCL)) {
    g_exhausted = true;
  }
}

bool exhausted() {
  if (!g_exhausted) return false;
  errno = ENOMEM;
  return true;
}

}  // namespace

#include "tests/shims/open_interposer.h"

extern "C" {

void* malloc(std::size_t size) noexcept { return exhausted() ? nullptr : __libc_malloc(size); }

void* calloc(std::size_t count, std::size_t size) noexcept {
  return exhausted() ? nullptr : __libc_calloc(count, size);
}

void* realloc(void* pointer, std::size_t size) noexcept {
  return exhausted() ? nullptr : __libc_realloc(pointer, size);
}

void* aligned_alloc(std::size_t alignment, std::size_t size) noexcept {
  return exhausted() ? nullptr : __libc_memalign(alignment, size);
}

void* memalign(std::size_t alignment, std::size_t size) noexcept {
  return exhausted() ? nullptr : __libc_memalign(alignment, size);
}

int posix_memalign(void** result, std::size_t alignment, std::size_t size) noexcept {
  if (exhausted()) return ENOMEM;
  void* const pointer = __libc_memalign(alignment, size);
  if (pointer == nullptr) return ENOMEM;
  *result = pointer;
  return 0;
}

}  // extern "C"
