#include "model/driver/cpu_count.h"

#include <sched.h>

#include <thread>

namespace eis {

int usable_cpu_count() {
  // Masks of up to 1024 CPUs cover the machines this runs on; a larger
  // machine's mask does not fit, and the count of the hardware stands in.
  cpu_set_t mask;
  CPU_ZERO(&mask);
  if (sched_getaffinity(0, sizeof mask, &mask) == 0) {
    const int count = CPU_COUNT(&mask);
    if (count > 0) return count;
  }
  const unsigned hardware = std::thread::hardware_concurrency();
  return hardware > 0 ? static_cast<int>(hardware) : 1;
}

}  // namespace eis
