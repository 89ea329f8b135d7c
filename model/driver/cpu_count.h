#pragma once

namespace eis {

// The number of CPUs this process may run on: its affinity mask, so that
// taskset, cpusets and batch schedulers limit it. At least 1.
int usable_cpu_count();

}  // namespace eis
