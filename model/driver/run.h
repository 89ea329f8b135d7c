#pragma once

#include "model/collocation/configuration.h"

namespace eis {

// The whole program: reads "pars.txt" and "freq.txt" from the current
// directory, solves the model at every frequency and writes the spectrum file
// of the configuration. Returns the exit status.
int run_program(const configuration& cfg);

}  // namespace eis
