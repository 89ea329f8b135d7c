/*
 * Defines add_closure_rows with a body that ignores every argument and writes nothing.
 */
#include "model/row_builders.h"

namespace eis {

void add_closure_rows(const configuration& cfg, const model_coefficients& mc, double** A,
                      double* b) {
  (void)cfg;
  (void)mc;
  (void)A;
  (void)b;
}

}  // namespace eis
