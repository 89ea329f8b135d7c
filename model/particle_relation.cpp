/*
 * The particle-relation row builder, whose body writes no entry into A.
 */
#include "model/row_builders.h"

namespace eis {

void add_particle_relation(const configuration& cfg, const model_coefficients& mc, double** A) {
  (void)cfg;
  (void)mc;
  (void)A;
}

}  // namespace eis
