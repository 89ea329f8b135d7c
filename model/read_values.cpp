#include "model/read_values.h"

#include <cerrno>
#include <cstdio>

namespace eis {

namespace {

enum class next_value { converted, not_a_number, end_of_file, read_failed };

// One "%lf" conversion; tells a clean end of the file from a failed read so
// that a directory or an I/O error is never taken for an empty file.
next_value read_one(std::FILE* file, double* value, int* read_error) {
  errno = 0;
  const int converted = std::fscanf(file, "%lf", value);
  if (converted == 1) return next_value::converted;
  if (converted == 0) return next_value::not_a_number;
  if (std::ferror(file)) {
    *read_error = errno != 0 ? errno : EIO;
    return next_value::read_failed;
  }
  return next_value::end_of_file;
}

}  // namespace

read_result read_values(const char* file_name, double* destination, int capacity) {
  read_result result;
  std::FILE* file = std::fopen(file_name, "r");
  if (file == nullptr) return result;
  result.opened = true;

  bool stopped = false;
  while (!stopped && result.count < capacity) {
    const next_value next = read_one(file, &destination[result.count], &result.read_error);
    if (next == next_value::converted) {
      ++result.count;
    } else {
      result.stopped_at_text = next == next_value::not_a_number;
      stopped = true;
    }
  }
  if (!stopped) {
    // A value past the capacity is only reported, never stored.
    double beyond_capacity = 0.0;
    result.over_capacity =
        read_one(file, &beyond_capacity, &result.read_error) == next_value::converted;
  }
  std::fclose(file);
  return result;
}

}  // namespace eis
