#pragma once

#include <vector>

namespace eis {

// Collocation nodes on the unit interval and the derivative matrices of the
// polynomial interpolant through them: x_0 = 0, the zeros of the shifted
// Legendre polynomial of degree N - 2, x_{N-1} = 1. D1 and D2 are N x N,
// row-major: D1[i][j] weights node j in the first derivative at node i.
struct grid {
  int N = 0;
  std::vector<double> x;   // N nodes, ascending
  std::vector<double> D1;  // N * N
  std::vector<double> D2;  // N * N, D2 = D1 D1

  double d1(int i, int j) const { return D1[static_cast<std::size_t>(i * N + j)]; }
  double d2(int i, int j) const { return D2[static_cast<std::size_t>(i * N + j)]; }
};

// The grid of node count N (odd, at least 3). Every value is computed in
// extended precision and rounded once to double. Formed once per
// configuration, never per frequency.
grid collocation_grid(int N);

}  // namespace eis
