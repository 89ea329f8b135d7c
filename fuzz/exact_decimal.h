#pragma once

#include <string>

namespace eis::fuzz {

// v in the layout of "%.15e" with 16 significant digits of its exact value
// rounded to nearest, halfway away from zero, and the non-finite words of the
// spectrum file. Works from the bits of v with integer arithmetic alone, so
// that it shares nothing with the C library's formatting.
std::string exact_spectrum_number(double v);

}  // namespace eis::fuzz
