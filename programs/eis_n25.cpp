/*
 * Runs the whole program with the n25 configuration, returning run_program's status.
 */
#include "model/collocation/configurations/program_configurations.h"
#include "model/driver/run.h"

int main() { return eis::run_program(eis::n25_configuration()); }
