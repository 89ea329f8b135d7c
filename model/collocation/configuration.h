#pragma once

#include <vector>

#include "model/collocation/collocation_grid.h"

namespace eis {

// Everything that tells the two programs apart. Formed once before the first
// frequency and only read afterwards.
struct configuration {
  int N = 0;  // collocation nodes per field
  int n = 0;  // order of the system, 20 N + 2
  const char* spectrum_file = nullptr;
  double scale[2] = {0.0, 0.0};  // 1e4 times the column scales of the terminal voltage
  grid nodes;                    // collocation grid of N nodes
  std::vector<double> sigma;     // column scale of every unknown, n entries, none zero
  // Stored entries of the two closure rows (the unscaled weights 1e4 times the
  // column scales), entered as these constants:
  //   row n-2: [u_4(N-1), u_10(0), u_T1];  row n-1: [u_5(N-1), u_11(0), u_T2].
  double closure[2][3] = {{0.0, 0.0, 0.0}, {0.0, 0.0, 0.0}};
};

// The constants that a configuration is made of.
struct configuration_constants {
  int N = 0;
  const char* spectrum_file = nullptr;
  double scale[2] = {0.0, 0.0};
  // Stored closure entries on u_4(N-1) (row n-2) and u_5(N-1) (row n-1).
  double closure_last_matrix_potential[2] = {0.0, 0.0};
};

// Builds a configuration: its grid is computed here, once.
configuration make_configuration(const configuration_constants& k, std::vector<double> sigma);

}  // namespace eis
