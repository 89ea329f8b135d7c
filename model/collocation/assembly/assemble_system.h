#pragma once

#include "model/collocation/configuration.h"

namespace eis {

// Fills the non-zero entries of the zero-filled A (n row pointers) and b of
// frequency f from the 28 parameters pars.
void assemble_system(const configuration& cfg, const double* pars, double f, double** A, double* b);

}  // namespace eis
