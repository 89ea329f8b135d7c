#pragma once

#include <span>

namespace eis {

// What reading one input file gave.
struct read_result {
  bool opened = false;           // false: the file could not be opened
  int open_error = 0;            // errno of the failed open, else 0
  int count = 0;                 // values stored, at most the capacity
  bool stopped_at_text = false;  // reading ended at text that is not a number, also right
                                 // after a full destination
  bool over_capacity = false;    // the file holds a further value past the capacity
  int read_error = 0;            // errno of a failed read (a directory, memory), else 0
};

// Reads numbers as the formatted-input conversion "%lf" takes them (classic
// locale: decimal with optional exponent, hexadecimal floating constants,
// infinity and NaN words) from the named file into destination[0], [1], ...
// until a value does not convert, the end of the file, or destination is full.
// One UTF-8 byte-order mark at the start of the file is skipped. A failed read
// is never taken for the end of the file: it sets read_error, and the values
// stored before it are not to be used.
read_result read_values(const char* file_name, std::span<double> destination);

}  // namespace eis
