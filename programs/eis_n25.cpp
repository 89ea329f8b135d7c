#include "model/configuration.h"
#include "model/run.h"

int main() { return eis::run_program(eis::n25_configuration()); }
