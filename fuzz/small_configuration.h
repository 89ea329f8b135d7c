#pragma once

#include "model/collocation/configuration.h"

namespace eis::fuzz {

// A configuration of 5 nodes (n = 102) with every column scale 1, so that a
// run of the whole driver takes well under a millisecond per frequency. Its
// spectrum file is "EIS_small.txt".
configuration small_configuration();

}  // namespace eis::fuzz
