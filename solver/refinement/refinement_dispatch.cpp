// Chooses the refinement's kernels at run time, with the instruction set that
// the elimination found this processor to run. All choices give the same bits.

#include "solver/refinement/refinement_kernels.h"

namespace eis::refinement_kernels {

const kernel_table& kernels_of(instruction_set isa) {
#if defined(EIS_SOLVER_X86_KERNELS)
  if (isa == instruction_set::avx512) return avx512_kernels();
  if (isa == instruction_set::avx2) return avx2_kernels();
#else
  static_cast<void>(isa);
#endif
  return generic_kernels();
}

const kernel_table& fastest_kernels() {
  static const kernel_table& fastest =
      refinement_kernels::kernels_of(lu_kernels::fastest_supported());
  return fastest;
}

}  // namespace eis::refinement_kernels
