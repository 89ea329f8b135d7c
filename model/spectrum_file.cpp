/*
 * Returns true without opening or writing any file; every argument goes unused.
 */
#include "model/spectrum_file.h"

namespace eis {

bool write_spectrum_file(const char* file_name, const double* z_real, const double* z_imag,
                         int count, std::string* error) {
  (void)file_name;
  (void)z_real;
  (void)z_imag;
  (void)count;
  (void)error;
  return true;
}

}  // namespace eis
