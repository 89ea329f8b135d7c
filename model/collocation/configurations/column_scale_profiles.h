#pragma once

#include <vector>

namespace eis {

// A block of nodes of one field whose column scale is a fixed value instead of
// a magnitude of the reference solution.
struct substitute_range {
  int field;
  int first_node;
  int last_node;  // inclusive
  double value;
};

// The substitute values shared by both configurations.
inline constexpr double kPotentialSubstitute = -0.0001;
// 25777 / (8.314 sqrt(pi)) and 15277.5 / (8.314 sqrt(pi)), to the digits the
// particle relation was built with.
inline constexpr double kLastParticleSubstitute = 1749.2320056664;
inline constexpr double kFirstParticleSubstitute = 1036.73398636647;

// Column scales that each configuration pins to its own reference solution,
// signed. Each value stands at the end node named; where two layers meet, the
// value serves the unknowns of both layers at that point.
struct pinned_scales {
  double sigma0_at_0;     // last layer Re C at node 0 = middle layer Re C at node N-1
  double sigma1_at_0;     // last layer Im C at node 0 = middle layer Im C at node N-1
  double sigma2_at_0;     // last layer Re E at node 0 = middle layer Re E at node N-1
  double sigma4_at_end;   // last layer Re M at the outer end
  double sigma5_at_end;   // last layer Im M at the outer end
  double sigma6_at_end;   // first layer Re C at node N-1 = middle layer Re C at node 0
  double sigma7_at_end;   // first layer Im C at node N-1 = middle layer Im C at node 0
  double sigma8_at_end;   // first layer Re E at node N-1 = middle layer Re E at node 0
  double sigma16_at_0;    // last layer Re P
  double sigma16_at_end;  // last layer Re P
  double sigma17_at_end;  // last layer Im P
  double sigma18_at_0;    // first layer Re P
  double sigma18_at_end;  // first layer Re P
  double sigma19_at_0;    // first layer Im P
  double sigma_T1;        // terminal voltage, real part
  double sigma_T2;        // terminal voltage, imaginary part with the sign reversed
};

// The column-scale table of one configuration: 20 fields of N node values,
// then sigma_T1 and sigma_T2. Every field follows a profile of the layer
// coordinate that both configurations share, sampled at `nodes` (the
// configuration's N collocation nodes); then the substitutes and the pinned
// values replace the profile where they stand.
std::vector<double> column_scale_table(const std::vector<double>& nodes,
                                       const pinned_scales& pinned,
                                       const std::vector<substitute_range>& substitutes);

}  // namespace eis
