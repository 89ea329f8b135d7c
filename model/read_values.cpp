#include "model/read_values.h"

namespace eis {

read_result read_values(const char* file_name, double* destination, int capacity) {
  (void)file_name;
  (void)destination;
  (void)capacity;
  return {};
}

}  // namespace eis
