#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "model/collocation/configuration.h"
#include "model/driver/impedance.h"

namespace eis {

// What a sweep does once a point's system has no solution.
enum class on_singular {
  // A run: it writes no spectrum then, so the points after the earliest
  // singular one are not computed (where the non-finite ones take the plain
  // elimination, they are the slowest of all).
  stop,
  // Every point is computed; the singular ones hold no value.
  go_on,
};

// What ended a sweep before its last point.
enum class sweep_stop {
  none,           // every point was computed
  singular,       // the system of point `stopped_at` has no solution
  out_of_memory,  // memory for the arrays of point `stopped_at` could not be obtained
};

// The points of a sweep as a computation that takes them one after the other
// and stops at the first failure leaves them: points[k] for every k before
// stopped_at (all of them where nothing stopped the sweep).
struct sweep_result {
  std::vector<impedance> points;
  sweep_stop stop = sweep_stop::none;
  std::size_t stopped_at = 0;  // the point count where nothing stopped the sweep
};

// A seam for tests, which order what the threads of a sweep do through it:
// the thread that computed point k calls `computed` before it records the
// outcome (a singular one ends a sweep that stops at k unless an earlier
// point already did) and `recorded` after. Calls come from every thread of
// the sweep at once. A run and the API pass none.
class sweep_observer {
 public:
  virtual ~sweep_observer() = default;
  virtual void computed(std::size_t k, solve_outcome outcome) = 0;
  virtual void recorded(std::size_t k, solve_outcome outcome) = 0;
};

// Computes every parameter set of `parameter_sets` (sets of p::count values,
// one after the other) at every frequency of `freq`: point k is set k / F at
// frequency k % F, F the frequency count. The points are handed out one at a
// time on up to `thread_count` threads (the calling thread among them), so
// that the dearer ones (the lowest and highest frequencies, which refine
// longer or need a second factorisation) spread over the threads. Each thread
// has its own workspace, made when it takes its first point; the
// configuration and the parameters are shared and only read. The points are
// the same, bit for bit, whatever the number of threads.
//
// A thread that cannot be started, or cannot get the memory of a point,
// leaves its share to the others; only where the calling thread alone cannot
// get it does the sweep stop for want of memory. Memory for this thread's
// first workspace and for the points themselves is std::bad_alloc.
sweep_result compute_sweep(const configuration& cfg, std::span<const double> parameter_sets,
                           std::span<const double> freq, int thread_count, on_singular policy,
                           sweep_observer* observer = nullptr);

}  // namespace eis
