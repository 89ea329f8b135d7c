// The sweep's threads finish their frequencies in any order; what the sweep
// leaves is what one thread, taking them in order, would leave.
#include "model/driver/frequency_sweep.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <vector>

#include "tests/support/model_fixtures.h"

namespace eis {
namespace {

// Holds the thread of one frequency until another frequency's thread has
// reached a given point: the frequency `held` records its outcome only once
// the frequency `first` has recorded its own, and `first` records only once
// `held` is computed, so that both are computed side by side and the later
// one is recorded last.
class recording_order : public sweep_observer {
 public:
  recording_order(int first, int held) : first_(first), held_(held) {}

  void computed(int k, solve_outcome) override {
    std::unique_lock lock(mutex_);
    computed_.insert(k);
    changed_.notify_all();
    if (k == first_) wait_until(lock, [&] { return computed_.contains(held_); });
    if (k == held_) wait_until(lock, [&] { return recorded_.contains(first_); });
  }

  void recorded(int k, solve_outcome) override {
    const std::lock_guard lock(mutex_);
    recorded_.insert(k);
    changed_.notify_all();
  }

  // False where a wait ran out: the sweep did not compute both frequencies
  // side by side.
  bool ordered() const { return ordered_; }

 private:
  template <typename Condition>
  void wait_until(std::unique_lock<std::mutex>& lock, Condition condition) {
    if (!changed_.wait_for(lock, std::chrono::seconds(10), condition)) ordered_ = false;
  }

  const int first_;
  const int held_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::set<int> computed_;
  std::set<int> recorded_;
  bool ordered_ = true;
};

// Two singular frequencies computed side by side, the earlier one recorded
// first: the sweep ends at the earlier one, as a sweep on one thread would.
TEST(FrequencySweep, EarliestSingularFrequencyEndsTheSweepWhicheverIsRecordedLast) {
  const std::vector<double> freq = {10.0, 0.0, 0.0};
  for (const configuration* cfg : {&testing::n27(), &testing::n25()}) {
    SCOPED_TRACE("N = " + std::to_string(cfg->N));
    recording_order order(1, 2);
    const sweep_result result =
        compute_sweep(*cfg, testing::realistic_parameters(), freq, 3, &order);
    EXPECT_TRUE(order.ordered()) << "the two singular frequencies were not computed side by side";
    EXPECT_EQ(result.stop, sweep_stop::singular);
    EXPECT_EQ(result.stopped_at, 1);
    ASSERT_EQ(result.points.size(), 1u);
    EXPECT_EQ(result.points[0].outcome, solve_outcome::settled);
  }
}

}  // namespace
}  // namespace eis
