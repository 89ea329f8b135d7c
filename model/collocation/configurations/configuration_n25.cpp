/*
 * Builds the 25-node configuration, with n = 502, whose spectrum is read from or written to
 * EIS2_full.txt.
 */
#include "model/collocation/configurations/column_scales.h"
#include "model/collocation/configurations/program_configurations.h"

namespace eis {

configuration n25_configuration() {
  // The scales equal 1e4 sigma_T1 and 1e4 sigma_T2, and the closure entries equal 1e4 sigma_4(N-1)
  // and -1e4 sigma_5(N-1), all from n25_column_scales.
  const configuration_constants k{
      .N = 25,
      .spectrum_file = "EIS2_full.txt",
      .scale = {48.39754728002449, 33.07953583469245},
      .closure_last_matrix_potential = {-48.64802196821987, 33.13224927332027},
  };
  return make_configuration(k, n25_column_scales());
}

}  // namespace eis
