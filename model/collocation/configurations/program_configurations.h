#pragma once

#include "model/collocation/configuration.h"

namespace eis {

// eis_n27: 27 nodes, n = 542, writes "EIS_full.txt".
configuration n27_configuration();
// eis_n25: 25 nodes, n = 502, writes "EIS2_full.txt".
configuration n25_configuration();

}  // namespace eis
