#pragma once

#include <span>
#include <vector>

#include "model/collocation/configuration.h"
#include "model/driver/impedance.h"

namespace eis {

// What ended a sweep before its last frequency.
enum class sweep_stop {
  none,           // every frequency was computed
  singular,       // the system of frequency `stopped_at` has no solution
  out_of_memory,  // memory for the arrays of frequency `stopped_at` could not be obtained
};

// The spectrum of a run's frequencies, as a run that computes them one after
// the other and stops at the first failure leaves it: points[k] for every k
// before stopped_at (all of them where nothing stopped the sweep).
struct sweep_result {
  std::vector<impedance> points;
  sweep_stop stop = sweep_stop::none;
  int stopped_at = 0;  // the frequency count where nothing stopped the sweep
};

// A seam for tests, which order what the threads of a sweep do through it:
// the thread that computed frequency k calls `computed` before it records
// the outcome (a singular one ends the sweep at k unless an earlier frequency
// already did) and `recorded` after. Calls come from every thread of the
// sweep at once. A run passes none.
class sweep_observer {
 public:
  virtual ~sweep_observer() = default;
  virtual void computed(int k, solve_outcome outcome) = 0;
  virtual void recorded(int k, solve_outcome outcome) = 0;
};

// Computes every frequency of `freq` on up to `thread_count` threads (the
// calling thread among them), handing the frequencies out one at a time, so
// that the dearer ones (the lowest and highest, which refine longer or need a
// second factorisation) spread over the threads. Each thread has its own
// workspace, made when it takes its first frequency; the configuration and
// the parameters are shared and only read. The points are the same, bit for
// bit, whatever the number of threads. A thread that cannot be started leaves
// its share to the others.
sweep_result compute_sweep(const configuration& cfg, std::span<const double> pars,
                           std::span<const double> freq, int thread_count,
                           sweep_observer* observer = nullptr);

}  // namespace eis
