#pragma once

#include <vector>

#include "solver/elimination/factor_structure.h"
#include "solver/refinement/page_array.h"

namespace eis {

// The arrays of one frequency: A as n row pointers into one block, b and ipvt.
// Made once per run and zero-filled again before every frequency, so memory
// does not grow with the number of frequencies. The block is mapped zero and
// its pages touched where first written (page_array.h).
struct dense_system {
  dense_system() = default;
  // A copy would keep row pointers into the original's storage; moving keeps
  // the storage itself, and the pointers with it.
  dense_system(const dense_system&) = delete;
  dense_system& operator=(const dense_system&) = delete;
  dense_system(dense_system&&) = default;
  dense_system& operator=(dense_system&&) = default;

  int n = 0;
  page_array storage;      // the n rows of A, one after another
  std::vector<double*> A;  // row pointers into storage
  std::vector<double> b;
  std::vector<int> ipvt;
  // Where the factors that the elimination leaves in A may be non-zero, as
  // the elimination reports it.
  factor_structure structure;
};

dense_system make_dense_system(int n);

// Sets A, b and ipvt to zeros (+0) again. Where `structure` describes the
// factors in A, only what the elimination may have written is cleared;
// otherwise all of A.
void clear(dense_system& system);

}  // namespace eis
