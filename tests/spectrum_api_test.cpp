// The public API against the model computed one point at a time: the same
// bits in every point, whatever the threads and however the points are
// batched, a status per point, and its refusals.
#include <eis/spectrum.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "model/collocation/assembly/system_pattern.h"
#include "model/driver/cpu_count.h"
#include "model/driver/impedance.h"
#include "tests/support/model_fixtures.h"
#include "tests/support/sanitized_build.h"

namespace {

using eis::testing::parameters;

struct model_case {
  eis::model nodes;
  const eis::configuration& cfg;
};

const model_case kModels[] = {{eis::model::n27, eis::testing::n27()},
                              {eis::model::n25, eis::testing::n25()}};

// The first layer's Cf NaN: the order-one set's spectrum holds NaN.
parameters not_finite_parameters() {
  parameters p = eis::testing::order_one_parameters();
  p[19] = NAN;
  return p;
}

const parameters kSets[] = {eis::testing::realistic_parameters(),
                            eis::testing::order_one_parameters(), eis::testing::wide_parameters(),
                            not_finite_parameters()};

// 1e-11 Hz does not settle with the bundled parameters; 0, NaN and negative
// frequencies have no solution.
const std::vector<double> kFrequencies = {1e-11, 0.0, 1.0, NAN, -1.0, 1e3};

std::vector<double> rows_of(const std::vector<parameters>& sets) {
  std::vector<double> rows;
  for (const parameters& p : sets) rows.insert(rows.end(), p.begin(), p.end());
  return rows;
}

// What the programs compute for one point, and the status it maps to.
struct expected_point {
  eis::impedance z;
  eis::point_status status;
};

expected_point solve_alone(const eis::configuration& cfg, const parameters& p, double f) {
  const eis::entry_pattern pattern = eis::assembled_pattern(cfg);
  eis::frequency_workspace work = eis::make_frequency_workspace(cfg, pattern);
  const eis::impedance z = eis::impedance_at(cfg, p, f, work);
  constexpr eis::point_status kStatus[] = {eis::point_status::settled, eis::point_status::unsettled,
                                           eis::point_status::not_finite,
                                           eis::point_status::singular};
  return {z, kStatus[static_cast<int>(z.outcome)]};
}

// The real part is the program's first number; the imaginary part the second
// with its sign reversed: the same bits otherwise. A singular point has no
// value.
void expect_point(std::complex<double> z, eis::point_status status, const expected_point& e) {
  EXPECT_EQ(status, e.status);
  if (e.status == eis::point_status::singular) {
    EXPECT_TRUE(std::isnan(z.real()) && std::isnan(z.imag()));
  } else {
    EXPECT_EQ(std::bit_cast<std::uint64_t>(z.real()), std::bit_cast<std::uint64_t>(e.z.z_real));
    EXPECT_EQ(std::bit_cast<std::uint64_t>(z.imag()),
              std::bit_cast<std::uint64_t>(-e.z.minus_z_imag));
  }
}

TEST(SpectrumApi, EveryPointIsTheModelsOwnWhateverTheThreadsAndBatches) {
  const std::vector<double> batch_rows = rows_of({std::begin(kSets), std::end(kSets)});
  const int all_cpus = eis::usable_cpu_count();
  // One thread, two, every CPU, and more threads than points; under a
  // sanitizer, whose instrumentation makes the non-finite points slow, every
  // CPU alone.
  const std::vector<int> thread_counts =
      eis::testing::kSanitized ? std::vector<int>{all_cpus} : std::vector<int>{1, 2, all_cpus, 100};
  for (const model_case& m : kModels) {
    std::vector<std::vector<expected_point>> expected;
    for (const parameters& p : kSets) {
      expected.emplace_back();
      for (const double f : kFrequencies) expected.back().push_back(solve_alone(m.cfg, p, f));
    }
    ASSERT_EQ(expected[0][0].status, eis::point_status::unsettled);
    ASSERT_EQ(expected[3][2].status, eis::point_status::not_finite);
    for (const int threads : thread_counts) {
      SCOPED_TRACE("N = " + std::to_string(m.cfg.N) + ", " + std::to_string(threads) + " threads");
      const eis::spectrum_options options{.nodes = m.nodes, .threads = threads};
      const eis::spectrum_batch batch = eis::compute_spectra(batch_rows, kFrequencies, options);
      ASSERT_EQ(batch.sets, std::size(kSets));
      ASSERT_EQ(batch.frequencies, kFrequencies.size());
      ASSERT_EQ(batch.z.size(), batch.sets * batch.frequencies);
      ASSERT_EQ(batch.status.size(), batch.z.size());
      for (std::size_t s = 0; s < batch.sets; ++s) {
        const eis::spectrum one = eis::compute_spectrum(kSets[s], kFrequencies, options);
        ASSERT_EQ(one.z.size(), kFrequencies.size());
        for (std::size_t k = 0; k < kFrequencies.size(); ++k) {
          SCOPED_TRACE("set " + std::to_string(s) + ", f = " + std::to_string(kFrequencies[k]));
          const std::size_t at = s * batch.frequencies + k;
          expect_point(batch.z[at], batch.status[at], expected[s][k]);
          expect_point(one.z[k], one.status[k], expected[s][k]);
        }
      }
    }
  }
}

TEST(SpectrumApi, NothingToComputeGivesEmptyResults) {
  const parameters p = eis::testing::realistic_parameters();
  EXPECT_TRUE(eis::compute_spectrum(p, {}).z.empty());
  const eis::spectrum_batch no_sets = eis::compute_spectra({}, kFrequencies);
  EXPECT_EQ(no_sets.sets, 0u);
  EXPECT_EQ(no_sets.frequencies, kFrequencies.size());
  EXPECT_TRUE(no_sets.z.empty() && no_sets.status.empty());
}

// A wrong count is refused with its number, never read past.
TEST(SpectrumApi, WrongCountsAndOptionsAreRefusedByName) {
  const std::vector<double> values(57, 1.0);
  const std::vector<double> f = {1.0};
  const auto message_of = [](auto call) {
    try {
      call();
    } catch (const std::invalid_argument& refused) {
      return std::string(refused.what());
    }
    return std::string("(accepted)");
  };
  const auto single = [&](std::size_t count) {
    return message_of([&] { eis::compute_spectrum(std::span(values).first(count), f); });
  };
  EXPECT_EQ(single(0), "eis::compute_spectrum: 0 parameters given, expected 28 (p0 .. p27)");
  EXPECT_EQ(single(27), "eis::compute_spectrum: 27 parameters given, expected 28 (p0 .. p27)");
  EXPECT_EQ(single(29), "eis::compute_spectrum: 29 parameters given, expected 28 (p0 .. p27)");
  EXPECT_EQ(message_of([&] { eis::compute_spectra(values, f); }),
            "eis::compute_spectra: 57 parameter values given, expected whole sets of 28 (m x 28, "
            "row-major)");
  const std::span<const double> one_set = std::span(values).first(28);
  EXPECT_EQ(message_of([&] { eis::compute_spectrum(one_set, f, {.threads = -1}); }),
            "eis: -1 threads asked for, expected 0 (every CPU) or more");
  EXPECT_EQ(message_of([&] { eis::compute_spectrum(one_set, f, {.nodes = eis::model{7}}); }),
            "eis: unknown model 7, expected eis::model::n27 or eis::model::n25");
}

// What the memory test's program prints, and its exit status.
struct limited_run {
  std::string out;
  int status = -1;
};

// Runs that program, its address space allowed to grow by `megabytes` (-1:
// no limit), on `threads` threads (0: every CPU). A fresh process, so that no
// memory freed before the call can stand in for what the limit keeps from it.
limited_run run_limited(int megabytes = -1, int threads = 0) {
  limited_run run;
  const std::string command = std::string(EIS_LIMITED_SPECTRUM) + " " + std::to_string(megabytes) +
                              " " + std::to_string(threads);
  std::FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  char chunk[4096];
  for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) {
    run.out.append(chunk, got);
  }
  const int status = pclose(pipe);
  if (WIFEXITED(status)) run.status = WEXITSTATUS(status);
  return run;
}

// Threads that cannot get their memory leave their points to the others; the
// call fails, with std::bad_alloc, only where the calling thread alone cannot
// get what it needs. The process goes on either way. The room that one
// thread needs is found first, a megabyte at a time.
TEST(SpectrumApi, MemoryThatCannotBeHadIsBadAllocAndHelpersLeaveTheirWork) {
  if (eis::testing::kSanitized) GTEST_SKIP() << "address-space limits do not apply";
  const limited_run unlimited = run_limited();
  ASSERT_EQ(unlimited.status, 0);
  int one_thread_room = 1;
  while (one_thread_room < 100 && run_limited(one_thread_room, 1).status != 0) ++one_thread_room;
  ASSERT_LT(one_thread_room, 100);
  ASSERT_GT(one_thread_room, 2) << "one thread's arrays fit in two megabytes";
  // Room for the calling thread's arrays, not for a second thread's.
  const limited_run all_threads = run_limited(one_thread_room + 2);
  EXPECT_EQ(all_threads.status, 0);
  EXPECT_EQ(all_threads.out, unlimited.out);
  const limited_run no_room = run_limited(1);
  EXPECT_EQ(no_room.status, 2);
  EXPECT_EQ(no_room.out, "");
}

}  // namespace
