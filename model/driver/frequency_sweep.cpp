#include "model/driver/frequency_sweep.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <mutex>
#include <new>
#include <optional>
#include <utility>

#include "model/collocation/assembly/system_pattern.h"

namespace eis {

namespace {

// The state that the threads of one sweep share. Each point is written by the
// one thread that computes its frequency, and read only after every thread
// has been joined.
//
// A thread that cannot get the memory its frequency needs gives the frequency
// back and stops. Once every helper is joined, and its arrays are free, the
// calling thread computes what was given back, and only a failure then ends
// the sweep for want of memory: memory running out in a helper costs the run
// that helper, not its spectrum.
class sweep {
 public:
  sweep(const configuration& cfg, std::span<const double> pars, std::span<const double> freq,
        const entry_pattern& pattern, std::vector<impedance>& points, int helper_count,
        sweep_observer* observer)
      : cfg_(cfg),
        pars_(pars),
        freq_(freq),
        pattern_(pattern),
        points_(points),
        observer_(observer),
        first_failure_(static_cast<int>(freq.size())),
        first_memory_failure_(static_cast<int>(freq.size())) {
    // Each thread gives back one frequency at the most.
    given_back_.reserve(static_cast<std::size_t>(helper_count) + 1);
  }

  // Takes frequencies until none is left before the earliest failure found
  // so far. A helper thread (without `given` workspace) makes one of its own
  // before it takes its first frequency.
  void work(frequency_workspace* given) noexcept {
    std::optional<frequency_workspace> own;
    frequency_workspace* workspace = given;
    if (workspace == nullptr) {
      try {
        if (!nothing_left()) workspace = &own.emplace(make_frequency_workspace(cfg_, pattern_));
      } catch (const std::bad_alloc&) {
        return;
      }
    }
    for (;;) {
      const int k = take();
      if (k < 0) return;
      try {
        compute(k, *workspace);
      } catch (const std::bad_alloc&) {
        const std::lock_guard lock(given_back_mutex_);
        given_back_.push_back(k);
        return;
      }
    }
  }

  // The calling thread, once the helpers are joined: the frequencies given
  // back, then those that no thread took, in ascending order. Memory that
  // this thread alone cannot get now ends the sweep.
  void finish(frequency_workspace& workspace) noexcept {
    std::sort(given_back_.begin(), given_back_.end());
    const auto compute_alone = [&](int k) {
      try {
        compute(k, workspace);
        return true;
      } catch (const std::bad_alloc&) {
        lower_to(first_memory_failure_, k);
        lower_to(first_failure_, k);
        return false;
      }
    };
    for (const int k : given_back_) {
      if (k >= first_failure_.load() || !compute_alone(k)) return;
    }
    for (int k = take(); k >= 0; k = take()) {
      if (!compute_alone(k)) return;
    }
  }

  // The earliest frequency at which the sweep failed, and how.
  sweep_stop stop(int* stopped_at) const {
    *stopped_at = first_failure_.load();
    if (*stopped_at == static_cast<int>(freq_.size())) return sweep_stop::none;
    return first_memory_failure_.load() == *stopped_at ? sweep_stop::out_of_memory
                                                       : sweep_stop::singular;
  }

 private:
  static void lower_to(std::atomic<int>& bound, int k) {
    int current = bound.load();
    while (k < current && !bound.compare_exchange_weak(current, k)) {
    }
  }

  bool nothing_left() const {
    return next_.load(std::memory_order_relaxed) >= first_failure_.load(std::memory_order_relaxed);
  }

  // The next frequency to compute, or -1.
  int take() {
    const int k = next_.fetch_add(1, std::memory_order_relaxed);
    return k < first_failure_.load(std::memory_order_relaxed) ? k : -1;
  }

  void compute(int k, frequency_workspace& workspace) {
    const auto index = static_cast<std::size_t>(k);
    points_[index] = impedance_at(cfg_, pars_, freq_[index], workspace);
    const solve_outcome outcome = points_[index].outcome;
    if (observer_ != nullptr) observer_->computed(k, outcome);
    if (outcome == solve_outcome::singular) lower_to(first_failure_, k);
    if (observer_ != nullptr) observer_->recorded(k, outcome);
  }

  const configuration& cfg_;
  std::span<const double> pars_;
  std::span<const double> freq_;
  const entry_pattern& pattern_;
  std::vector<impedance>& points_;
  sweep_observer* observer_;
  std::atomic<int> next_{0};
  std::atomic<int> first_failure_;
  std::atomic<int> first_memory_failure_;
  std::mutex given_back_mutex_;
  std::vector<int> given_back_;
};

void* help(void* shared) {
  static_cast<sweep*>(shared)->work(nullptr);
  return nullptr;
}

// Starts up to `count` helper threads on `shared`. Their stacks are small
// (a frequency's arrays are on the heap): the default of several megabytes
// each, reserved per thread and kept by the C library after the thread ends,
// would count against an address-space limit in place of the arrays. A thread
// that cannot be started leaves its share to those that could.
void start_helpers(sweep& shared, int count, std::vector<pthread_t>& helpers) {
  constexpr std::size_t kHelperStackBytes = std::size_t{1} << 20;
  try {
    helpers.reserve(static_cast<std::size_t>(count));
  } catch (const std::bad_alloc&) {
    return;
  }
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return;
  pthread_attr_setstacksize(&attributes, kHelperStackBytes);
  for (int started = 0; started < count; ++started) {
    pthread_t helper;
    if (pthread_create(&helper, &attributes, help, &shared) != 0) break;
    helpers.push_back(helper);
  }
  pthread_attr_destroy(&attributes);
}

}  // namespace

sweep_result compute_sweep(const configuration& cfg, std::span<const double> pars,
                           std::span<const double> freq, int thread_count,
                           sweep_observer* observer) {
  sweep_result result;
  const auto count = static_cast<int>(freq.size());
  result.stopped_at = count;
  if (count == 0) return result;
  result.points.resize(freq.size());
  // This thread's arrays come first: a run that cannot make even one set
  // fails for want of memory, as a run on one CPU does. The pattern is found
  // in this thread's system, which then takes the first frequency, and the
  // helpers start as soon as they can make workspaces of their own: memory
  // that this thread then misses for a frequency is had once they are joined.
  dense_system system = make_dense_system(cfg.n);
  const entry_pattern pattern = assembled_pattern(cfg, system);
  frequency_workspace workspace = make_frequency_workspace(pattern, std::move(system));
  const int helper_count = std::max(std::min(thread_count, count) - 1, 0);
  sweep shared(cfg, pars, freq, pattern, result.points, helper_count, observer);

  std::vector<pthread_t> helpers;
  start_helpers(shared, helper_count, helpers);
  shared.work(&workspace);
  for (const pthread_t helper : helpers) pthread_join(helper, nullptr);
  shared.finish(workspace);

  result.stop = shared.stop(&result.stopped_at);
  result.points.resize(static_cast<std::size_t>(result.stopped_at));
  return result;
}

}  // namespace eis
