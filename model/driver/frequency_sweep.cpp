#include "model/driver/frequency_sweep.h"

#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <limits>
#include <mutex>
#include <new>
#include <optional>
#include <utility>

#include "model/collocation/assembly/system_pattern.h"
#include "model/collocation/parameters.h"

namespace eis {

namespace {

// No point: the end of the points, or what an earlier failure cut off.
constexpr std::size_t kNoPoint = std::numeric_limits<std::size_t>::max();

// The state that the threads of one sweep share. Each point is written by the
// one thread that computes it, and read only after every thread has been
// joined.
//
// A thread that cannot get the memory its point needs gives the point back
// and stops. Once every helper is joined, and its arrays are free, the
// calling thread computes what was given back, and only a failure then ends
// the sweep for want of memory: memory running out in a helper costs the
// sweep that helper, not its points.
class sweep {
 public:
  sweep(const configuration& cfg, std::span<const double> parameter_sets,
        std::span<const double> freq, on_singular policy, const entry_pattern& pattern,
        std::vector<impedance>& points, int helper_count, sweep_observer* observer)
      : cfg_(cfg),
        parameter_sets_(parameter_sets),
        freq_(freq),
        policy_(policy),
        pattern_(pattern),
        points_(points),
        observer_(observer),
        first_failure_(points.size()),
        first_memory_failure_(points.size()) {
    // Each thread gives back one point at the most.
    given_back_.reserve(static_cast<std::size_t>(helper_count) + 1);
  }

  // Takes points until none is left before the earliest failure found so
  // far. A helper thread (without `given` workspace) makes one of its own
  // before it takes its first point.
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
      const std::size_t k = take();
      if (k == kNoPoint) return;
      try {
        compute(k, *workspace);
      } catch (const std::bad_alloc&) {
        const std::lock_guard lock(given_back_mutex_);
        given_back_.push_back(k);
        return;
      }
    }
  }

  // The calling thread, once the helpers are joined: the points given back,
  // then those that no thread took, in ascending order. Memory that this
  // thread alone cannot get now ends the sweep.
  void finish(frequency_workspace& workspace) noexcept {
    std::sort(given_back_.begin(), given_back_.end());
    const auto compute_alone = [&](std::size_t k) {
      try {
        compute(k, workspace);
        return true;
      } catch (const std::bad_alloc&) {
        lower_to(first_memory_failure_, k);
        lower_to(first_failure_, k);
        return false;
      }
    };
    for (const std::size_t k : given_back_) {
      if (k >= first_failure_.load() || !compute_alone(k)) return;
    }
    for (std::size_t k = take(); k != kNoPoint; k = take()) {
      if (!compute_alone(k)) return;
    }
  }

  // The earliest point at which the sweep failed, and how.
  sweep_stop stop(std::size_t* stopped_at) const {
    *stopped_at = first_failure_.load();
    if (*stopped_at == points_.size()) return sweep_stop::none;
    return first_memory_failure_.load() == *stopped_at ? sweep_stop::out_of_memory
                                                       : sweep_stop::singular;
  }

 private:
  static void lower_to(std::atomic<std::size_t>& bound, std::size_t k) {
    std::size_t current = bound.load();
    while (k < current && !bound.compare_exchange_weak(current, k)) {
    }
  }

  bool nothing_left() const {
    return next_.load(std::memory_order_relaxed) >= first_failure_.load(std::memory_order_relaxed);
  }

  // The next point to compute, or kNoPoint.
  std::size_t take() {
    const std::size_t k = next_.fetch_add(1, std::memory_order_relaxed);
    return k < first_failure_.load(std::memory_order_relaxed) ? k : kNoPoint;
  }

  // Point k: parameter set k / F at frequency k % F.
  void compute(std::size_t k, frequency_workspace& workspace) {
    const std::size_t set = k / freq_.size();
    const std::span<const double> pars = parameter_sets_.subspan(set * p::count, p::count);
    points_[k] = impedance_at(cfg_, pars, freq_[k % freq_.size()], workspace);
    const solve_outcome outcome = points_[k].outcome;
    if (observer_ != nullptr) observer_->computed(k, outcome);
    if (outcome == solve_outcome::singular && policy_ == on_singular::stop) {
      lower_to(first_failure_, k);
    }
    if (observer_ != nullptr) observer_->recorded(k, outcome);
  }

  const configuration& cfg_;
  std::span<const double> parameter_sets_;
  std::span<const double> freq_;
  on_singular policy_;
  const entry_pattern& pattern_;
  std::vector<impedance>& points_;
  sweep_observer* observer_;
  std::atomic<std::size_t> next_{0};
  std::atomic<std::size_t> first_failure_;
  std::atomic<std::size_t> first_memory_failure_;
  std::mutex given_back_mutex_;
  std::vector<std::size_t> given_back_;
};

void* help(void* shared) {
  static_cast<sweep*>(shared)->work(nullptr);
  return nullptr;
}

// A helper thread and the stack it runs on. The sweep maps the stacks itself
// and unmaps each once its thread is joined: the C library keeps the stacks
// it makes for later threads, and they would go on counting against an
// address-space limit while this thread computes the points given back. They
// are small (a point's arrays are on the heap), with a page at their foot that
// faults, as the library's own stacks have.
struct helper {
  pthread_t thread;
  void* stack;
};

constexpr std::size_t kHelperStackBytes = std::size_t{1} << 20;

// Starts up to `count` helper threads on `shared`. A thread that cannot be
// started leaves its share to those that could.
void start_helpers(sweep& shared, int count, std::vector<helper>& helpers) {
  try {
    helpers.reserve(static_cast<std::size_t>(count));
  } catch (const std::bad_alloc&) {
    return;
  }
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  for (int started = 0; started < count; ++started) {
    void* const stack = mmap(nullptr, kHelperStackBytes, PROT_READ | PROT_WRITE,
                             MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (stack == MAP_FAILED) return;
    pthread_attr_t attributes;
    pthread_t thread;
    bool running = false;
    if (mprotect(stack, page, PROT_NONE) == 0 && pthread_attr_init(&attributes) == 0) {
      running = pthread_attr_setstack(&attributes, stack, kHelperStackBytes) == 0 &&
                pthread_create(&thread, &attributes, help, &shared) == 0;
      pthread_attr_destroy(&attributes);
    }
    if (!running) {
      munmap(stack, kHelperStackBytes);
      return;
    }
    helpers.push_back({thread, stack});
  }
}

void join_helpers(const std::vector<helper>& helpers) {
  for (const helper& h : helpers) {
    pthread_join(h.thread, nullptr);
    munmap(h.stack, kHelperStackBytes);
  }
}

}  // namespace

sweep_result compute_sweep(const configuration& cfg, std::span<const double> parameter_sets,
                           std::span<const double> freq, int thread_count, on_singular policy,
                           sweep_observer* observer) {
  sweep_result result;
  const std::size_t count = parameter_sets.size() / p::count * freq.size();
  if (count == 0) return result;
  result.points.resize(count);
  // This thread's arrays come first: a sweep that cannot make even one set
  // fails for want of memory, as a sweep on one CPU does. The pattern is
  // found in this thread's system, which then takes the first point, and the
  // helpers start as soon as they can make workspaces of their own: memory
  // that this thread then misses for a point is had once they are joined.
  dense_system system = make_dense_system(cfg.n);
  const entry_pattern pattern = assembled_pattern(cfg, system);
  frequency_workspace workspace = make_frequency_workspace(pattern, std::move(system));
  const auto threads = static_cast<std::size_t>(std::max(thread_count, 1));
  const int helper_count = static_cast<int>(std::min(threads, count)) - 1;
  sweep shared(cfg, parameter_sets, freq, policy, pattern, result.points, helper_count, observer);

  std::vector<helper> helpers;
  start_helpers(shared, helper_count, helpers);
  shared.work(&workspace);
  join_helpers(helpers);
  shared.finish(workspace);

  result.stop = shared.stop(&result.stopped_at);
  result.points.resize(result.stopped_at);
  return result;
}

}  // namespace eis
