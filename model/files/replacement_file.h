#pragma once

#include <limits.h>

#include <cstddef>

#include "model/files/removal_on_signal.h"
#include "model/files/signal_guards.h"

namespace eis {

// A new file written beside a target file, which replaces the target whole
// once it is complete, so that a file of the target's name is either left as
// it was or replaced by the complete new one.
//
// The new file has no name while it is written (O_TMPFILE) where the file
// system allows that: a process ended in any way leaves nothing behind. It is
// given a temporary name only for the moment of linking it and renaming it
// over the target, with the termination signals (termination_signals) held
// back. Elsewhere it is written under a temporary name beside the target,
// which a termination signal removes before it ends the process. Only
// SIGKILL, a signal of a fault of the program (SIGSEGV, SIGBUS, SIGILL,
// SIGFPE, SIGABRT) or the end of the machine can then leave it, and only in
// that fallback or in the moment of the rename.
//
// While the object lives, a write past the file-size limit fails with EFBIG
// instead of ending the process with SIGXFSZ. Nothing in it needs memory from
// the heap, so that running out of memory cannot strand the file.
class replacement_file {
 public:
  replacement_file() = default;
  // Removes the new file unless it was put in place.
  ~replacement_file();
  replacement_file(const replacement_file&) = delete;
  replacement_file& operator=(const replacement_file&) = delete;

  // Creates the new file beside target, with the permission bits of the
  // regular file it replaces, or those that the umask gives a new file.
  // target must outlive the object. Returns 0 or the errno of the failure.
  int create(const char* target);

  // Writes all of data; returns 0 or the errno of the failure.
  int append(const char* data, std::size_t size);

  // Makes what was written durable; returns 0 or the errno of the failure.
  int sync();

  // Puts the new file in the place of the target; returns 0 or the errno of
  // the failure, after which the target is as it was.
  int put_in_place();

 private:
  int create_named();
  int link_unnamed();
  void keep_mode_of_target();
  void discard();

  const char* target_ = nullptr;
  int fd_ = -1;
  bool named_ = false;  // the new file has a name (fallback, or linked for the rename)
  char name_[PATH_MAX] = {};
  signal_ignored file_size_signal_ignored_{SIGXFSZ};
  removal_on_signal removal_;
};

}  // namespace eis
