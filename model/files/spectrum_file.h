#pragma once

#include <span>
#include <string>

namespace eis {

// Writes one spectrum line per frequency to the named file in the current
// directory. The lines go to a new temporary file beside it, which replaces the
// target only once it is complete, so that a file of that name from an earlier
// run is either left as it was or replaced whole. On failure returns false and
// sets *error to a message naming the file and the system's reason.
// z_real and minus_z_imag hold the two numbers of each line, in line order.
bool write_spectrum_file(const char* file_name, std::span<const double> z_real,
                         std::span<const double> minus_z_imag, std::string* error);

}  // namespace eis
