#include "model/files/spectrum_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "model/files/spectrum_line.h"

namespace eis {

namespace {

constexpr int kMaxTemporaryNameAttempts = 100;

std::string failure(const char* action, const char* file_name, int error_number) {
  return std::string("cannot ") + action + " " + file_name + ": " + std::strerror(error_number);
}

// Creates a file of a name no one else uses, beside the target so that the
// final rename stays within one file system. Mode 0666 lets the umask give
// it the permissions of any newly created file. Returns -1 with errno set.
int create_temporary(const std::string& target, std::string* temporary_name) {
  for (int attempt = 0; attempt < kMaxTemporaryNameAttempts; ++attempt) {
    char suffix[48];
    if (attempt == 0) {
      std::snprintf(suffix, sizeof suffix, ".%ld.tmp", static_cast<long>(getpid()));
    } else {
      std::snprintf(suffix, sizeof suffix, ".%ld.%d.tmp", static_cast<long>(getpid()), attempt);
    }
    *temporary_name = target;
    temporary_name->append(suffix);
    const int fd = open(temporary_name->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

// The errno of a failed call, or EIO should the call have left it unset, so
// that a failure is never reported as success.
int failed_call_error() { return errno != 0 ? errno : EIO; }

// Writes every line and makes it durable; returns 0 or the errno of the
// first failure. The stream is closed in every case.
int write_lines(std::FILE* stream, std::span<const double> z_real,
                std::span<const double> minus_z_imag) {
  errno = 0;
  int error_number = 0;
  for (std::size_t i = 0; i < z_real.size() && error_number == 0; ++i) {
    const std::string line = spectrum_line(z_real[i], minus_z_imag[i]);
    if (std::fwrite(line.data(), 1, line.size(), stream) != line.size()) {
      error_number = failed_call_error();
    }
  }
  if (error_number == 0 && std::fflush(stream) != 0) error_number = failed_call_error();
  if (error_number == 0 && fsync(fileno(stream)) != 0) error_number = failed_call_error();
  if (std::fclose(stream) != 0 && error_number == 0) error_number = failed_call_error();
  return error_number;
}

}  // namespace

bool write_spectrum_file(const char* file_name, std::span<const double> z_real,
                         std::span<const double> minus_z_imag, std::string* error) {
  std::string temporary_name;
  const int fd = create_temporary(file_name, &temporary_name);
  if (fd < 0) {
    *error = failure("create", file_name, errno);
    return false;
  }
  std::FILE* stream = fdopen(fd, "w");
  if (stream == nullptr) {
    const int error_number = errno;
    close(fd);
    unlink(temporary_name.c_str());
    *error = failure("write", file_name, error_number);
    return false;
  }
  int error_number = write_lines(stream, z_real, minus_z_imag);
  if (error_number != 0) {
    unlink(temporary_name.c_str());
    *error = failure("write", file_name, error_number);
    return false;
  }
  if (std::rename(temporary_name.c_str(), file_name) != 0) {
    error_number = errno;
    unlink(temporary_name.c_str());
    *error = failure("replace", file_name, error_number);
    return false;
  }
  return true;
}

}  // namespace eis
