/*
 * Formats one spectrum line: both numbers in %.15e, sixteen significant digits, joined by a comma
 * and a space and ended by a newline.
 */
#include "model/spectrum_line.h"

#include <cstdio>

namespace eis {

int format_spectrum_number(double v, char* out) {
  return std::snprintf(out, kSpectrumNumberMax, "%.15e", v);
}

std::string spectrum_line(double z_real, double z_imag) {
  char a[kSpectrumNumberMax];
  char b[kSpectrumNumberMax];
  const int la = format_spectrum_number(z_real, a);
  const int lb = format_spectrum_number(z_imag, b);
  return std::string(a, static_cast<std::size_t>(la)) + ", " +
         std::string(b, static_cast<std::size_t>(lb)) + "\n";
}

}  // namespace eis
