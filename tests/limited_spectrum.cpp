// A program of the public API for the memory tests: computes the bundled
// example's spectrum at 24 frequencies, its address space allowed to grow by
// the number of megabytes given as its first argument (none or -1: no limit),
// on the number of threads given as its second (none or 0: every CPU), and
// prints each point's bits and status. Exit status 2 where the call is
// std::bad_alloc, 3 where the limit cannot be set.
#include <eis/spectrum.h>
#include <sys/resource.h>
#include <unistd.h>

#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <vector>

#include "tests/support/model_fixtures.h"

namespace {

bool limit_growth(long megabytes) {
  long pages = 0;
  std::FILE* statm = std::fopen("/proc/self/statm", "r");
  if (statm == nullptr) return false;
  const bool read = std::fscanf(statm, "%ld", &pages) == 1;
  std::fclose(statm);
  const auto limit = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) +
                     (static_cast<rlim_t>(megabytes) << 20);
  const rlimit address_space{limit, limit};
  return read && setrlimit(RLIMIT_AS, &address_space) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<double> freq;
  for (int k = 0; k < 24; ++k) freq.push_back(eis::testing::sweep_frequency(k, 24));
  const eis::testing::parameters pars = eis::testing::realistic_parameters();
  const long megabytes = argc > 1 ? std::atol(argv[1]) : -1;
  const int threads = argc > 2 ? std::atoi(argv[2]) : 0;
  if (megabytes >= 0 && !limit_growth(megabytes)) return 3;
  try {
    const eis::spectrum s = eis::compute_spectrum(pars, freq, {.threads = threads});
    for (std::size_t k = 0; k < s.z.size(); ++k) {
      std::printf("%016llx %016llx %d\n",
                  static_cast<unsigned long long>(std::bit_cast<std::uint64_t>(s.z[k].real())),
                  static_cast<unsigned long long>(std::bit_cast<std::uint64_t>(s.z[k].imag())),
                  static_cast<int>(s.status[k]));
    }
  } catch (const std::bad_alloc&) {
    return 2;
  }
  return 0;
}
