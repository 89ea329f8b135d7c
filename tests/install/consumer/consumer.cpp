// Prints the spectrum of the parameters and frequencies in the two files
// named on its command line, one line per frequency as the programs write it:
// the real part and the imaginary part with its sign reversed.
#include <eis/spectrum.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

static std::vector<double> values_of(const char* path) {
  std::ifstream in(path);
  return {std::istream_iterator<double>(in), std::istream_iterator<double>()};
}

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const eis::spectrum s = eis::compute_spectrum(values_of(argv[1]), values_of(argv[2]));
  for (const std::complex<double> z : s.z) std::printf("%.15e, %.15e\n", z.real(), -z.imag());
  return 0;
}
