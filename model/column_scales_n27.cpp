/*
 * Returns 542 column scales, each 1.0: one per unknown, 20 fields of 27 nodes plus u_T1 and u_T2.
 */
#include "model/column_scales.h"

namespace eis {

std::vector<double> n27_column_scales() { return std::vector<double>(542, 1.0); }

}  // namespace eis
