#pragma once

#include "model/collocation/configuration.h"
#include "solver/refinement/compact_system.h"
#include "solver/refinement/dense_system.h"

namespace eis {

// The positions of the entries that the row builders write for this
// configuration. Every builder writes each of its entries at every frequency,
// whatever its value, so the positions are the same for every system of a run.
// They are found in `scratch`, a system of the configuration's order, which
// is left zero-filled: it can go on to hold the run's first system.
entry_pattern assembled_pattern(const configuration& cfg, dense_system& scratch);

// The same in a system of its own.
entry_pattern assembled_pattern(const configuration& cfg);

}  // namespace eis
