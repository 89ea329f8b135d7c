#pragma once

#include "model/collocation/configuration.h"
#include "solver/refinement/compact_system.h"

namespace eis {

// The positions of the entries that the row builders write for this
// configuration. Every builder writes each of its entries at every frequency,
// whatever its value, so the positions are the same for every system of a run.
entry_pattern assembled_pattern(const configuration& cfg);

}  // namespace eis
