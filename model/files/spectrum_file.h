#pragma once

#include <span>

namespace eis {

// The step of writing a spectrum file that failed.
enum class spectrum_file_step { none, create, write, replace };

// "create", "write" or "replace", for a message; "" for none.
const char* step_name(spectrum_file_step step);

struct spectrum_file_result {
  spectrum_file_step failed_step = spectrum_file_step::none;  // none: the file is in place
  int error_number = 0;                                       // errno of the failed step
};

// Writes one spectrum line per frequency to the named file. The lines go to a
// new file beside it (see replacement_file), which replaces the named file
// only once it is complete: a file of that name from an earlier run is either
// left as it was or replaced whole, and no other file is left behind, also
// where a termination signal or the file-size limit ends the writing. The new
// file keeps the permission bits of the regular file it replaces. z_real and
// minus_z_imag hold the two numbers of each line, in line order.
spectrum_file_result write_spectrum_file(const char* file_name, std::span<const double> z_real,
                                         std::span<const double> minus_z_imag) noexcept;

}  // namespace eis
