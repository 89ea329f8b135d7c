#include "model/files/read_values.h"

#include <cerrno>
#include <cstddef>
#include <cstdio>

namespace eis {

namespace {

enum class next_value { converted, not_a_number, end_of_file, read_failed };

bool is_nan_payload_char(int c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

// "%lf" takes a NaN word with a parenthesised payload, "nan(123)", as one
// value, but the C library stops after "nan". The payload is consumed here; one
// left open does not form a number.
bool ends_nan_payload(std::FILE* file) {
  int c = std::getc(file);
  if (c != '(') {
    if (c != EOF) std::ungetc(c, file);
    return true;
  }
  do {
    c = std::getc(file);
  } while (is_nan_payload_char(c));
  if (c == ')') return true;
  if (c != EOF) std::ungetc(c, file);
  return false;
}

// One "%lf" conversion; tells a clean end of the file from a failed read so
// that a directory or an I/O error is never taken for an empty file. *value is
// written only for a converted value.
next_value read_one(std::FILE* file, double* value, int* read_error) {
  errno = 0;
  double converted_value = 0.0;
  const int converted = std::fscanf(file, "%lf", &converted_value);
  if (converted == 1) {
    if (converted_value != converted_value && !ends_nan_payload(file)) {
      return next_value::not_a_number;
    }
    *value = converted_value;
    return next_value::converted;
  }
  if (converted == 0) return next_value::not_a_number;
  if (std::ferror(file)) {
    *read_error = errno != 0 ? errno : EIO;
    return next_value::read_failed;
  }
  return next_value::end_of_file;
}

}  // namespace

read_result read_values(const char* file_name, std::span<double> destination) {
  const auto capacity = static_cast<int>(destination.size());
  read_result result;
  std::FILE* file = std::fopen(file_name, "r");
  if (file == nullptr) return result;
  result.opened = true;

  bool stopped = false;
  while (!stopped && result.count < capacity) {
    const next_value next =
        read_one(file, &destination[static_cast<std::size_t>(result.count)], &result.read_error);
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
