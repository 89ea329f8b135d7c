#include "model/collocation/assembly/system_pattern.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <vector>

#include "model/collocation/assembly/assemble_system.h"
#include "model/collocation/parameters.h"

namespace eis {

entry_pattern assembled_pattern(const configuration& cfg, dense_system& scratch) {
  // A signalling NaN: no arithmetic yields one, so every element that still
  // holds it after an assembly was not written.
  const double unwritten = std::bit_cast<double>(std::uint64_t{0x7ff0000000000001});
  std::fill(scratch.storage.begin(), scratch.storage.end(), unwritten);
  const std::vector<double> any_parameters(p::count, 0.5);
  assemble_system(cfg, any_parameters.data(), 1.0, scratch.A.data(), scratch.b.data());
  entry_pattern pattern = analyse_pattern(scratch.A, unwritten);
  std::fill(scratch.storage.begin(), scratch.storage.end(), 0.0);
  std::fill(scratch.b.begin(), scratch.b.end(), 0.0);
  return pattern;
}

entry_pattern assembled_pattern(const configuration& cfg) {
  dense_system scratch = make_dense_system(cfg.n);
  return assembled_pattern(cfg, scratch);
}

}  // namespace eis
