#pragma once

#include <span>

namespace eis {

// What reading one input file gave.
struct read_result {
  bool opened = false;           // false: the file could not be opened
  int count = 0;                 // values stored, at most the capacity
  bool stopped_at_text = false;  // reading ended at text that is not a number
  bool over_capacity = false;    // the file holds a further value past the capacity
  int read_error = 0;            // errno of a failed read (e.g. a directory), else 0
};

// Reads numbers as the formatted-input conversion "%lf" takes them (classic
// locale: decimal with optional exponent, hexadecimal floating constants,
// infinity and NaN words) from the named file into destination[0], [1], ...
// until a value does not convert, the end of the file, or destination is full.
read_result read_values(const char* file_name, std::span<double> destination);

}  // namespace eis
