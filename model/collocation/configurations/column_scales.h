#pragma once

#include <vector>

namespace eis {

// Column scales of the two configurations: one signed, non-zero factor per
// unknown (20 fields of N nodes, then u_T1 and u_T2), indexed like the unknowns.
std::vector<double> n27_column_scales();  // 542 entries
std::vector<double> n25_column_scales();  // 502 entries

}  // namespace eis
