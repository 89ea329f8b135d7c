#include "model/files/read_values.h"

#include <cerrno>
#include <cstddef>
#include <cstdio>

namespace eis {

namespace {

enum class next_value { converted, not_a_number, end_of_file, read_failed };

// The errno of a failed read, or EIO should the library have left it unset.
int failed_read_error() { return errno != 0 ? errno : EIO; }

bool is_nan_payload_char(int c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

// "%lf" takes a NaN word with a parenthesised payload, "nan(123)", as one
// value, but the C library stops after "nan". The payload is consumed here; one
// left open does not form a number.
next_value end_nan_payload(std::FILE* file, int* read_error) {
  const int first = std::getc(file);
  int last = first;
  if (first == '(') {
    do {
      last = std::getc(file);
    } while (is_nan_payload_char(last));
  }
  if (last == EOF && std::ferror(file)) {
    *read_error = failed_read_error();
    return next_value::read_failed;
  }
  if (first != '(') {
    if (first != EOF) std::ungetc(first, file);
    return next_value::converted;
  }
  if (last == ')') return next_value::converted;
  if (last != EOF) std::ungetc(last, file);
  return next_value::not_a_number;
}

// One "%lf" conversion. Only a clean end of the file ends the values: a
// directory, an I/O error or the library running out of memory inside a long
// number (it then returns EOF with errno set but neither flag) is a failed
// read. *value is written only for a converted value.
next_value read_one(std::FILE* file, double* value, int* read_error) {
  errno = 0;
  double converted_value = 0.0;
  const int converted = std::fscanf(file, "%lf", &converted_value);
  if (converted == 1) {
    if (converted_value != converted_value) {
      const next_value payload = end_nan_payload(file, read_error);
      if (payload != next_value::converted) return payload;
    }
    *value = converted_value;
    return next_value::converted;
  }
  if (converted == 0) return next_value::not_a_number;
  if (std::ferror(file) || errno != 0 || !std::feof(file)) {
    *read_error = failed_read_error();
    return next_value::read_failed;
  }
  return next_value::end_of_file;
}

constexpr unsigned char kByteOrderMark[] = {0xEF, 0xBB, 0xBF};

// Skips a UTF-8 byte-order mark, which editors put at the start of a file.
// Any other first byte is left to be read. A first byte 0xEF that begins no
// mark cannot begin a number either: not_a_number, the following bytes
// unread.
next_value skip_byte_order_mark(std::FILE* file, int* read_error) {
  std::size_t matched = 0;
  int c = EOF;
  while (matched < sizeof kByteOrderMark && (c = std::getc(file)) == kByteOrderMark[matched]) {
    ++matched;
  }
  if (matched == sizeof kByteOrderMark) return next_value::converted;
  if (c == EOF && std::ferror(file)) {
    *read_error = failed_read_error();
    return next_value::read_failed;
  }
  if (matched > 0) return next_value::not_a_number;
  if (c != EOF) std::ungetc(c, file);
  return next_value::converted;
}

}  // namespace

read_result read_values(const char* file_name, std::span<double> destination) {
  const auto capacity = static_cast<int>(destination.size());
  read_result result;
  std::FILE* file = std::fopen(file_name, "r");
  if (file == nullptr) {
    result.open_error = errno != 0 ? errno : EIO;
    return result;
  }
  result.opened = true;

  const next_value start = skip_byte_order_mark(file, &result.read_error);
  bool stopped = start != next_value::converted;
  result.stopped_at_text = start == next_value::not_a_number;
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
    // What follows a full destination is only reported, never stored: a
    // further value, or text that is not a number, as it would be anywhere
    // else in the file.
    double beyond_capacity = 0.0;
    const next_value beyond = read_one(file, &beyond_capacity, &result.read_error);
    result.over_capacity = beyond == next_value::converted;
    result.stopped_at_text = beyond == next_value::not_a_number;
  }
  std::fclose(file);
  return result;
}

}  // namespace eis
