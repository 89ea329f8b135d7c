/*
 * Builds the 27-node configuration, with n = 542, whose spectrum is read from or written to
 * EIS_full.txt.
 */
#include "model/collocation/configurations/column_scales.h"
#include "model/collocation/configurations/program_configurations.h"

namespace eis {

configuration n27_configuration() {
  // These constants must stay equal to 1e4 times the pinned sigma_T1, sigma_T2 and sigma_4 values,
  // and -1e4 times sigma_5, from n27_column_scales.
  const configuration_constants k{
      .N = 27,
      .spectrum_file = "EIS_full.txt",
      .scale = {48.39754702130514, 33.07953537151667},
      .closure_last_matrix_potential = {-48.64802161158019, 33.13224870648575},
  };
  return make_configuration(k, n27_column_scales());
}

}  // namespace eis
