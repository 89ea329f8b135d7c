// The driver with the small configuration, as a program of its own: the whole
// driver fuzzer runs it for every input.

#include "fuzz/small_configuration.h"
#include "model/driver/run.h"

int main() { return eis::run_program(eis::fuzz::small_configuration()); }
