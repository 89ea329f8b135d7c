#pragma once

#include <string>

namespace eis {

// Writes one spectrum line per frequency to the named file in the current
// directory. The lines go to a new temporary file beside it, which replaces the
// target only once it is complete, so that a file of that name from an earlier
// run is either left as it was or replaced whole. On failure returns false and
// sets *error to a message naming the file and the system's reason.
bool write_spectrum_file(const char* file_name, const double* z_real, const double* z_imag,
                         int count, std::string* error);

}  // namespace eis
