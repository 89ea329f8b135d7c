#include "model/collocation/collocation_grid.h"
#include "model/collocation/configurations/column_scale_profiles.h"
#include "model/collocation/configurations/column_scales.h"

namespace eis {

// Profiles of xi sampled at the 25 collocation nodes, with the substitutes and
// the scales pinned to this configuration's reference solution (see
// column_scale_table).
std::vector<double> n25_column_scales() {
  constexpr int N = 25;
  const pinned_scales pinned{
      .sigma0_at_0 = 0.0001986643723059589,
      .sigma1_at_0 = 0.00061721168409777,
      .sigma2_at_0 = -0.001797832922356999,
      // The closure rows store 1e4 sigma_4(N-1) = -48.64802196821987 and
      // -1e4 sigma_5(N-1) = 33.13224927332027; the nearest doubles to these
      // scales give exactly those products.
      .sigma4_at_end = -0.004864802196821987,
      .sigma5_at_end = -0.003313224927332027,
      .sigma6_at_end = 0.0009659950615392172,
      .sigma7_at_end = 0.0006645959896222854,
      .sigma8_at_end = -0.001328341923297323,
      .sigma16_at_0 = 4.801934922426786,
      .sigma16_at_end = 0.09387427011498406,
      .sigma17_at_end = 1.028831171319402,
      .sigma18_at_0 = 0.02686558839791282,
      .sigma18_at_end = 5.842622192216506,
      .sigma19_at_0 = 0.3673165127379474,
      .sigma_T1 = 0.004839754728002449,
      .sigma_T2 = 0.003307953583469245,
  };
  const std::vector<substitute_range> substitutes = {
      {3, 0, 4, kPotentialSubstitute},        {8, 0, 0, kPotentialSubstitute},
      {8, 5, 20, kPotentialSubstitute},       {9, 0, 0, kPotentialSubstitute},
      {9, 4, 24, kPotentialSubstitute},       {10, 0, 24, kPotentialSubstitute},
      {11, 0, 24, kPotentialSubstitute},      {17, 0, 3, kLastParticleSubstitute},
      {19, 19, 24, kFirstParticleSubstitute},
  };
  return column_scale_table(collocation_grid(N).x, pinned, substitutes);
}

}  // namespace eis
