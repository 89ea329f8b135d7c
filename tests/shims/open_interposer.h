#pragma once

// Interposes the C library's open and openat for a preloaded test shim: each
// call goes to the next definition (the next shim or the C library) unless
// the shim's `refuse` says otherwise, and the shim's `opened` sees every
// descriptor opened. Include in exactly one file of a shim, after defining
//   int refuse(int flags);            // errno to fail the call with, or 0
//   void opened(int fd, int flags);   // after a successful call

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/types.h>

#include <cerrno>
#include <cstdarg>

namespace {

using open_function = int (*)(const char*, int, ...);
using openat_function = int (*)(int, const char*, int, ...);

// Found before main, so that no lookup runs once the shim fails allocations.
open_function g_next_open = nullptr;
openat_function g_next_openat = nullptr;

__attribute__((constructor)) void find_next_open() {
  g_next_open = reinterpret_cast<open_function>(dlsym(RTLD_NEXT, "open"));
  g_next_openat = reinterpret_cast<openat_function>(dlsym(RTLD_NEXT, "openat"));
}

mode_t mode_argument(int flags, va_list arguments) {
  const bool takes_mode = (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
  return takes_mode ? static_cast<mode_t>(va_arg(arguments, int)) : 0;
}

}  // namespace

extern "C" int open(const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = mode_argument(flags, arguments);
  va_end(arguments);
  if (const int error = refuse(flags); error != 0) {
    errno = error;
    return -1;
  }
  const int fd = g_next_open(path, flags, mode);
  if (fd >= 0) opened(fd, flags);
  return fd;
}

extern "C" int openat(int directory, const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = mode_argument(flags, arguments);
  va_end(arguments);
  if (const int error = refuse(flags); error != 0) {
    errno = error;
    return -1;
  }
  const int fd = g_next_openat(directory, path, flags, mode);
  if (fd >= 0) opened(fd, flags);
  return fd;
}
