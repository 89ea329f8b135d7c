#include "solver/refinement/dense_system.h"

#include <algorithm>
#include <cstddef>

namespace eis {

dense_system make_dense_system(int n) {
  dense_system system;
  const auto size = static_cast<std::size_t>(n);
  system.n = n;
  system.storage = page_array(size * size);
  system.A.resize(size);
  for (std::size_t i = 0; i < size; ++i) system.A[i] = system.storage.data() + i * size;
  system.b.assign(size, 0.0);
  system.ipvt.assign(size, 0);
  return system;
}

void clear(dense_system& system) {
  std::fill(system.storage.begin(), system.storage.end(), 0.0);
  std::fill(system.b.begin(), system.b.end(), 0.0);
  std::fill(system.ipvt.begin(), system.ipvt.end(), 0);
}

}  // namespace eis
