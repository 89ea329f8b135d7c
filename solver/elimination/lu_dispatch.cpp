// Chooses the kernels at run time, so that one binary runs on any x86-64 and
// uses AVX2 or AVX-512 where the processor has them. All choices give the same
// bits; only the speed differs.

#include "solver/elimination/lu_kernels.h"

namespace eis::lu_kernels {

namespace {

struct supported_sets {
  bool avx2 = false;
  bool avx512 = false;
};

// Asked once per process: __builtin_cpu_init writes the library's own record
// of the processor, which concurrent callers must not do at the same time.
supported_sets detect() {
  supported_sets sets;
#if defined(__x86_64__) && defined(EIS_SOLVER_X86_KERNELS)
  // The checks include the operating system's support for the wider registers.
  __builtin_cpu_init();
  sets.avx2 = __builtin_cpu_supports("avx2");
  sets.avx512 = __builtin_cpu_supports("avx512f");
#endif
  return sets;
}

}  // namespace

bool is_supported(instruction_set isa) {
  static const supported_sets sets = detect();
  switch (isa) {
    case instruction_set::avx512:
      return sets.avx512;
    case instruction_set::avx2:
      return sets.avx2;
    case instruction_set::generic:
      return true;
  }
  return false;
}

instruction_set fastest_supported() {
  static const instruction_set fastest = [] {
    if (is_supported(instruction_set::avx512)) return instruction_set::avx512;
    if (is_supported(instruction_set::avx2)) return instruction_set::avx2;
    return instruction_set::generic;
  }();
  return fastest;
}

const kernel_table& kernels_of(instruction_set isa) {
#if defined(EIS_SOLVER_X86_KERNELS)
  if (isa == instruction_set::avx512) return avx512_kernels();
  if (isa == instruction_set::avx2) return avx2_kernels();
#else
  static_cast<void>(isa);
#endif
  return generic_kernels();
}

}  // namespace eis::lu_kernels
