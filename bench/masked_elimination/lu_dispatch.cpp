// Chooses the kernels at run time, so that one binary runs on any x86-64 and
// uses AVX2 or AVX-512 where the processor has them. All choices give the same
// bits; only the speed differs.

#include "bench/masked_elimination/lu_kernels.h"

namespace eis::masked::lu_kernels {

bool is_supported(instruction_set isa) {
#if defined(__x86_64__) && defined(EIS_SOLVER_X86_KERNELS)
  // The checks include the operating system's support for the wider registers.
  __builtin_cpu_init();
  switch (isa) {
    case instruction_set::avx512:
      return __builtin_cpu_supports("avx512f");
    case instruction_set::avx2:
      return __builtin_cpu_supports("avx2");
    case instruction_set::generic:
      return true;
  }
  return false;
#else
  return isa == instruction_set::generic;
#endif
}

instruction_set fastest_supported() {
  if (is_supported(instruction_set::avx512)) return instruction_set::avx512;
  if (is_supported(instruction_set::avx2)) return instruction_set::avx2;
  return instruction_set::generic;
}

void back_substitute(instruction_set isa, int n, double* const* A, double* b) {
#if defined(EIS_SOLVER_X86_KERNELS)
  if (isa == instruction_set::avx512) return back_substitute_avx512(n, A, b);
  if (isa == instruction_set::avx2) return back_substitute_avx2(n, A, b);
#else
  static_cast<void>(isa);
#endif
  back_substitute_generic(n, A, b);
}

}  // namespace eis::masked::lu_kernels
