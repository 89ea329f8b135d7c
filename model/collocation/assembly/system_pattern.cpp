#include "model/collocation/assembly/system_pattern.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <vector>

#include "model/collocation/assembly/assemble_system.h"
#include "model/collocation/parameters.h"
#include "solver/refinement/dense_system.h"

namespace eis {

entry_pattern assembled_pattern(const configuration& cfg) {
  // A signalling NaN: no arithmetic yields one, so every element that still
  // holds it after an assembly was not written.
  const double unwritten = std::bit_cast<double>(std::uint64_t{0x7ff0000000000001});
  dense_system system = make_dense_system(cfg.n);
  std::fill(system.storage.begin(), system.storage.end(), unwritten);
  const std::vector<double> any_parameters(p::count, 0.5);
  assemble_system(cfg, any_parameters.data(), 1.0, system.A.data(), system.b.data());
  return analyse_pattern(system.A, unwritten);
}

}  // namespace eis
