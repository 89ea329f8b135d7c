#include "model/collocation/collocation_grid.h"
#include "model/collocation/configurations/column_scale_profiles.h"
#include "model/collocation/configurations/column_scales.h"

namespace eis {

// Profiles of xi sampled at the 27 collocation nodes, with the substitutes and
// the scales pinned to this configuration's reference solution (see
// column_scale_table).
std::vector<double> n27_column_scales() {
  constexpr int N = 27;
  const pinned_scales pinned{
      .sigma0_at_0 = 0.0001986631732062513,
      .sigma1_at_0 = 0.0006172119344214066,
      .sigma2_at_0 = -0.001797832900489589,
      // The closure rows store 1e4 sigma_4(N-1) = -48.64802161158019 and
      // -1e4 sigma_5(N-1) = 33.13224870648575; the nearest doubles to these
      // scales give exactly those products.
      .sigma4_at_end = -0.004864802161158019,
      .sigma5_at_end = -0.003313224870648575,
      .sigma6_at_end = 0.000965993860522672,
      .sigma7_at_end = 0.0006645962168644673,
      .sigma8_at_end = -0.001328341905256703,
      .sigma16_at_0 = 4.801934794261303,
      .sigma16_at_end = 0.09387426759954104,
      .sigma17_at_end = 1.028831158937384,
      .sigma18_at_0 = 0.02686569272714763,
      .sigma18_at_end = 5.842622073651162,
      .sigma19_at_0 = 0.3673163360647956,
      // scale[0] = 48.39754702130514 is 1e4 sigma_T1 exactly only for this
      // double, one below the nearest double to 0.004839754702130514; the scale
      // constant is what the spectrum is read with, so it decides.
      .sigma_T1 = 0.004839754702130513,
      .sigma_T2 = 0.003307953537151667,
  };
  const std::vector<substitute_range> substitutes = {
      {3, 0, 5, kPotentialSubstitute},        {8, 0, 0, kPotentialSubstitute},
      {8, 5, 22, kPotentialSubstitute},       {9, 0, 0, kPotentialSubstitute},
      {9, 5, 26, kPotentialSubstitute},       {10, 0, 26, kPotentialSubstitute},
      {11, 0, 26, kPotentialSubstitute},      {17, 0, 3, kLastParticleSubstitute},
      {19, 21, 26, kFirstParticleSubstitute},
  };
  return column_scale_table(collocation_grid(N).x, pinned, substitutes);
}

}  // namespace eis
