// Preloaded by the tests: a file system without unnamed files. Every open
// with O_TMPFILE fails with EOPNOTSUPP, as on such a file system, so that the
// program writes its spectrum under a temporary name.

#include <fcntl.h>

#include <cerrno>

namespace {

int refuse(int flags) { return (flags & O_TMPFILE) == O_TMPFILE ? EOPNOTSUPP : 0; }
void opened(int, int) {}

}  // namespace

#include "tests/shims/open_interposer.h"
