#pragma once

#include <string>

namespace eis {

// Longest text of one number: sign, 17 digits and point, "e", sign, 3 digits.
inline constexpr int kSpectrumNumberMax = 32;

// Writes v as "%.15e" does, with a value exactly halfway between two 16-digit
// decimals rounded away from zero, and non-finite values as "inf", "-inf",
// "nan", "-nan", "-nan(ind)" (sign bit and quiet bit alone), "nan(snan)" and
// "-nan(snan)" (quiet bit clear). out must hold kSpectrumNumberMax chars; the
// text is not terminated. Returns its length.
int format_spectrum_number(double v, char* out);

// Longest spectrum line: two numbers, ", " and the line end.
inline constexpr int kSpectrumLineMax = 2 * kSpectrumNumberMax + 3;

// One spectrum line: the two numbers separated by ", ", then "\n". out must
// hold kSpectrumLineMax chars; the text is not terminated. Returns its length.
// Needs no memory from the heap.
int format_spectrum_line(double z_real, double minus_z_imag, char* out);

// The same line as a string.
std::string spectrum_line(double z_real, double minus_z_imag);

}  // namespace eis
