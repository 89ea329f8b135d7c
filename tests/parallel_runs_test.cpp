// A run computes its frequencies on every CPU it may use. Whatever their
// number, it leaves what a run on one CPU leaves: the same spectrum file, the
// same standard error in the same order, the same status, nothing else.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "tests/support/model_fixtures.h"
#include "tests/support/program_runs.h"

namespace {

using eis::testing::allowed_cpu_count;
using eis::testing::bundled;
using eis::testing::contents_of;
using eis::testing::kPrograms;
using eis::testing::kSanitized;
using eis::testing::kSingularMessage;
using eis::testing::outcome;
using eis::testing::program;
using eis::testing::put;
using eis::testing::run_options;
using eis::testing::scratch_directory;

constexpr const char* kEarlierRun = "earlier run\n";

// `count` frequencies spaced evenly in their logarithm from 1e-3 to 1e4.
std::string log_spaced_frequencies(int count) {
  std::string text;
  for (int k = 0; k < count; ++k) {
    char line[32];
    std::snprintf(line, sizeof line, "%.17g\n", eis::testing::sweep_frequency(k, count));
    text += line;
  }
  return text;
}

// What a run leaves behind.
struct run_record {
  outcome result;
  std::string spectrum;  // the spectrum file, or the earlier run's text it replaces
  std::set<std::string> entries;
};

class ParallelRuns : public ::testing::Test {
 protected:
  run_record run_on(const program& which, const std::string& frequencies, int cpus,
                    run_options options = {}) const {
    work_.clear();
    put(work_ / "pars.txt", bundled("pars.txt"));
    put(work_ / "freq.txt", frequencies);
    put(work_ / which.spectrum_file, kEarlierRun);
    options.cpus = cpus;
    run_record record;
    record.result = eis::testing::run_program(which.path, work_.path(), capture_, options);
    record.spectrum = contents_of(work_ / which.spectrum_file);
    record.entries = work_.entries();
    return record;
  }

  scratch_directory work_{"parallel_runs_test"};
  scratch_directory capture_{"parallel_runs_test_capture"};
};

// Frequencies of 0 and below have no solution: the run stops there. Below
// about 1e-9 Hz, with the bundled parameters, the spectrum is written with a
// warning; one given after a singular frequency is never reported.
TEST_F(ParallelRuns, EveryCpuCountLeavesWhatOneCpuLeaves) {
  struct run_case {
    const char* name;
    std::string frequencies;
    bool singular;
    const char* warnings;  // before the singular message, in frequency order
  };
  std::vector<run_case> cases = {
      {"bundled example", bundled("freq.txt"), false, ""},
      {"one frequency", "2.5\n", false, ""},
      {"singular first", "0\n1\n10\n100\n1000\n", true, ""},
      {"singular in the middle", "1\n10\n0\n100\n1000\n", true, ""},
      {"singular last", "1\n10\n100\n1000\n0\n", true, ""},
      {"two singular", "1\n-1\n10\n0\n100\n", true, ""},
      {"warnings, then singular", "1\n1e-11\n3\n1e-10\n0\n1e-12\n5\n", true,
       "warning: the spectrum at 1e-11 Hz may be inaccurate: its refinement did not settle\n"
       "warning: the spectrum at 1e-10 Hz may be inaccurate: its refinement did not settle\n"},
      // Warned frequencies finish in any order on several threads, and the
      // one right after the singular frequency is computed alongside it.
      {"six warnings in a row, singular, warning",
       "1e-10\n1e-11\n1e-12\n1e-13\n2e-10\n3e-11\n0\n4e-12\n", true,
       "warning: the spectrum at 1e-10 Hz may be inaccurate: its refinement did not settle\n"
       "warning: the spectrum at 1e-11 Hz may be inaccurate: its refinement did not settle\n"
       "warning: the spectrum at 1e-12 Hz may be inaccurate: its refinement did not settle\n"
       "warning: the spectrum at 1e-13 Hz may be inaccurate: its refinement did not settle\n"
       "warning: the spectrum at 2e-10 Hz may be inaccurate: its refinement did not settle\n"
       "warning: the spectrum at 3e-11 Hz may be inaccurate: its refinement did not settle\n"},
  };
  // Minutes under a sanitizer, and nothing the shorter runs do not check.
  if (!kSanitized) cases.push_back({"1000 frequencies", log_spaced_frequencies(1000), false, ""});
  const int all_cpus = allowed_cpu_count();
  for (const program& which : kPrograms) {
    for (const run_case& c : cases) {
      SCOPED_TRACE(std::string(which.path) + ", " + c.name);
      const run_record one = run_on(which, c.frequencies, 1);
      ASSERT_EQ(one.result.status, c.singular ? 1 : 0) << one.result.err;
      EXPECT_EQ(one.result.err, c.singular ? c.warnings + std::string(kSingularMessage) : "");
      if (c.singular) {
        EXPECT_EQ(one.spectrum, kEarlierRun);
      }
      EXPECT_EQ(one.entries, (std::set<std::string>{"pars.txt", "freq.txt", which.spectrum_file}));
      for (const int cpus : {2, all_cpus}) {
        if (cpus > all_cpus) continue;
        SCOPED_TRACE(std::to_string(cpus) + " CPUs");
        const run_record many = run_on(which, c.frequencies, cpus);
        EXPECT_EQ(many.result.status, one.result.status);
        EXPECT_EQ(many.result.signal, 0);
        EXPECT_EQ(many.result.err, one.result.err);
        EXPECT_EQ(many.result.out, one.result.out);
        EXPECT_EQ(many.spectrum, one.spectrum);
        EXPECT_EQ(many.entries, one.entries);
      }
    }
  }
}

// Under an address-space limit that one thread's arrays fit under, but not
// every thread's, the threads that cannot be started or cannot get their
// memory leave their frequencies to the others: the run is the run on one CPU.
TEST_F(ParallelRuns, ThreadsWithoutMemoryLeaveTheirWorkToTheOthers) {
  if (kSanitized) GTEST_SKIP() << "address-space limits do not apply under the sanitizers";
  constexpr rlim_t kMegabytes = 24 << 20;
  const std::string frequencies = bundled("freq.txt");
  for (const program& which : kPrograms) {
    SCOPED_TRACE(which.path);
    const run_record one = run_on(which, frequencies, 1);
    const run_record limited = run_on(which, frequencies, 0, {.address_space = kMegabytes});
    EXPECT_EQ(limited.result.status, 0) << limited.result.err;
    EXPECT_EQ(limited.result.err, one.result.err);
    EXPECT_EQ(limited.spectrum, one.spectrum);
    EXPECT_EQ(limited.entries, one.entries);
  }
}

}  // namespace
