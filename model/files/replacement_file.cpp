#include "model/files/replacement_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace eis {

namespace {

constexpr int kMaxNameAttempts = 100;
// Linking a file without a name goes through its descriptor's entry here.
constexpr const char* kDescriptorDirectory = "/proc/self/fd";

// The errno of a failed call, or EIO should the call have left it unset, so
// that a failure is never reported as success.
int last_error() { return errno != 0 ? errno : EIO; }

// The directory that holds target: "." for a name without one. False when
// the name is too long.
bool directory_of(const char* target, char* out) {
  const char* const slash = std::strrchr(target, '/');
  if (slash == nullptr) {
    std::strcpy(out, ".");
    return true;
  }
  const auto length = static_cast<std::size_t>(slash == target ? 1 : slash - target);
  if (length >= PATH_MAX) return false;
  std::memcpy(out, target, length);
  out[length] = '\0';
  return true;
}

// "<target>.<pid>.tmp", then "<target>.<pid>.<attempt>.tmp": beside the
// target, so that the rename stays within one file system. False when the
// name is too long.
bool temporary_name(const char* target, int attempt, char* out) {
  const long pid = static_cast<long>(getpid());
  const int length = attempt == 0
                         ? std::snprintf(out, PATH_MAX, "%s.%ld.tmp", target, pid)
                         : std::snprintf(out, PATH_MAX, "%s.%ld.%d.tmp", target, pid, attempt);
  return length > 0 && length < PATH_MAX;
}

}  // namespace

replacement_file::~replacement_file() { discard(); }

int replacement_file::create(const char* target) {
  target_ = target;
  char directory[PATH_MAX];
  if (!directory_of(target, directory)) return ENAMETOOLONG;
  // Mode 0666 lets the umask give the file the permissions of any new file.
  if (access(kDescriptorDirectory, X_OK) == 0) {
    fd_ = open(directory, O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  }
  if (fd_ < 0) {
    // The file system or the kernel has no unnamed files: a named one. A
    // failure that concerns the directory itself is reported from there.
    const int error = create_named();
    if (error != 0) return error;
  }
  keep_mode_of_target();
  return 0;
}

int replacement_file::create_named() {
  const termination_signals_blocked blocked;
  for (int attempt = 0; attempt < kMaxNameAttempts; ++attempt) {
    if (!temporary_name(target_, attempt, name_)) return ENAMETOOLONG;
    fd_ = open(name_, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd_ >= 0) {
      named_ = true;
      removal_.arm(name_);
      return 0;
    }
    if (errno != EEXIST) return last_error();
  }
  return EEXIST;
}

void replacement_file::keep_mode_of_target() {
  struct stat target_status {};
  // A symbolic link is replaced by a regular file; its own mode says nothing.
  if (lstat(target_, &target_status) != 0 || !S_ISREG(target_status.st_mode)) return;
  const mode_t mode = target_status.st_mode & 0777;
  struct stat created {};
  if (fstat(fd_, &created) == 0 && (created.st_mode & 0777) == mode) return;
  // Where the file system keeps no such mode, the file keeps that of any new
  // file: the spectrum matters more than its permissions.
  (void)fchmod(fd_, mode);
}

int replacement_file::append(const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = write(fd_, data, size);
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return last_error();
    if (written == 0) return EIO;
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return 0;
}

int replacement_file::sync() { return fsync(fd_) == 0 ? 0 : last_error(); }

int replacement_file::link_unnamed() {
  char descriptor_path[64];
  std::snprintf(descriptor_path, sizeof descriptor_path, "%s/%d", kDescriptorDirectory, fd_);
  for (int attempt = 0; attempt < kMaxNameAttempts; ++attempt) {
    if (!temporary_name(target_, attempt, name_)) return ENAMETOOLONG;
    if (linkat(AT_FDCWD, descriptor_path, AT_FDCWD, name_, AT_SYMLINK_FOLLOW) == 0) {
      named_ = true;
      return 0;
    }
    if (errno != EEXIST) return last_error();
  }
  return EEXIST;
}

int replacement_file::put_in_place() {
  const termination_signals_blocked blocked;
  int error = named_ ? 0 : link_unnamed();
  if (error == 0 && std::rename(name_, target_) != 0) {
    error = last_error();
    unlink(name_);
  }
  named_ = false;  // renamed, removed, or never linked
  removal_.disarm();
  return error;
}

void replacement_file::discard() {
  {
    const termination_signals_blocked blocked;
    if (named_) unlink(name_);
    named_ = false;
    removal_.disarm();
  }
  // Closing cannot lose what sync made durable; a file not put in place is
  // dropped whatever close reports.
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

}  // namespace eis
