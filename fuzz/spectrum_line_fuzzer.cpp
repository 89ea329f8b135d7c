// Every double bit pattern is written as its exact value rounded to 16
// significant digits (halfway away from zero), checked against a formatter that
// works on the exact decimal expansion with integer arithmetic alone.

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz/exact_decimal.h"
#include "model/files/spectrum_line.h"

namespace {

double double_at(const std::uint8_t* data, std::size_t size, std::size_t offset) {
  std::uint64_t bits = 0;
  if (offset < size) std::memcpy(&bits, data + offset, std::min<std::size_t>(8, size - offset));
  return std::bit_cast<double>(bits);
}

void expect_equal(const std::string& got, const std::string& expected, double v) {
  if (got == expected) return;
  std::fprintf(stderr, "bits %016llx: formatted \"%s\", exact value gives \"%s\"\n",
               static_cast<unsigned long long>(std::bit_cast<std::uint64_t>(v)), got.c_str(),
               expected.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const double z_real = double_at(data, size, 0);
  const double z_imag = double_at(data, size, 8);
  for (const double v : {z_real, z_imag}) {
    char text[eis::kSpectrumNumberMax];
    const int length = eis::format_spectrum_number(v, text);
    if (length <= 0 || length > eis::kSpectrumNumberMax) std::abort();
    expect_equal(std::string(text, static_cast<std::size_t>(length)),
                 eis::fuzz::exact_spectrum_number(v), v);
  }
  const std::string line = eis::fuzz::exact_spectrum_number(z_real) + ", " +
                           eis::fuzz::exact_spectrum_number(z_imag) + "\n";
  if (eis::spectrum_line(z_real, z_imag) != line) std::abort();
  return 0;
}
