// A run ended from outside, by SIGTERM, SIGINT, SIGHUP, SIGQUIT or SIGKILL,
// leaves the spectrum file of an earlier run either as it was or replaced by
// the complete new one, never cut short, and no other file beside it.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/program_runs.h"
#include "tests/support/spectrum_text.h"

namespace {

constexpr const char* kProgram = EIS_N27_PROGRAM;
constexpr const char* kSpectrumFile = "EIS_full.txt";
constexpr const char* kEarlierRun = "earlier run\n";
constexpr int kFrequencies = 100;
constexpr int kRandomMomentsPerSignal = 3;

using eis::testing::bundled;
using eis::testing::contents_of;
using eis::testing::put;
using eis::testing::scratch_directory;

// The bundled frequencies, repeated up to kFrequencies.
std::string long_frequency_list() {
  std::istringstream example(bundled("freq.txt"));
  std::vector<std::string> values;
  for (std::string value; example >> value;) values.push_back(value);
  std::string list;
  for (int k = 0; k < kFrequencies; ++k)
    list += values[static_cast<std::size_t>(k) % values.size()] + "\n";
  return list;
}

class InterruptedRun : public ::testing::Test {
 protected:
  void SetUp() override {
    put(work_ / "pars.txt", bundled("pars.txt"));
    put(work_ / "freq.txt", long_frequency_list());
  }

  pid_t start(const eis::testing::run_options& options = {}) const {
    return eis::testing::start_program(kProgram, work_.path(), "", "", options);
  }

  // The spectrum of an uninterrupted run, and how long that run took.
  std::string complete_spectrum(std::chrono::microseconds* duration) const {
    const auto begin = std::chrono::steady_clock::now();
    const pid_t child = start();
    const int status = eis::testing::wait_for(child);
    *duration = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - begin);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    return contents_of(work_ / kSpectrumFile);
  }

  // The files in the working directory: the two input files and the spectrum
  // file, and with `tolerated` also the temporary file of that run, which is
  // then removed.
  void expect_no_other_file(const std::string& tolerated = "") const {
    std::set<std::string> entries = work_.entries();
    if (!tolerated.empty() && entries.erase(tolerated) > 0) {
      std::filesystem::remove(work_ / tolerated);
    }
    EXPECT_EQ(entries, (std::set<std::string>{"pars.txt", "freq.txt", kSpectrumFile}));
  }

  scratch_directory work_{"interrupted_run_test"};
};

// Signals at random moments of a run, some during the writing of the file and
// some after it.
TEST_F(InterruptedRun, EarlierSpectrumIsKeptOrReplacedWholeAtAnyMoment) {
  std::chrono::microseconds run_time{};
  const std::string complete = complete_spectrum(&run_time);
  ASSERT_TRUE(eis::testing::is_complete_spectrum(complete, kFrequencies));

  std::mt19937 random(20240612);
  std::uniform_int_distribution<long> moment(0, run_time.count() * 11 / 10);
  for (const int signal_number : {SIGTERM, SIGINT, SIGKILL}) {
    for (int attempt = 0; attempt < kRandomMomentsPerSignal; ++attempt) {
      SCOPED_TRACE(strsignal(signal_number));
      put(work_ / kSpectrumFile, kEarlierRun);
      const pid_t child = start();
      std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
      kill(child, signal_number);
      const int status = eis::testing::wait_for(child);
      EXPECT_TRUE(WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) == 0));
      const std::string spectrum = contents_of(work_ / kSpectrumFile);
      EXPECT_TRUE(spectrum == kEarlierRun || spectrum == complete)
          << "spectrum file of " << spectrum.size() << " bytes";
      // Only SIGKILL, which nothing can catch, may leave the temporary name
      // that the file has for the moment of its rename.
      expect_no_other_file(signal_number == SIGKILL
                               ? std::string(kSpectrumFile) + "." + std::to_string(child) + ".tmp"
                               : "");
    }
  }
}

// The moment a file cut short could arise, made long and hit every time: the
// signal arrives as the complete file is made durable, a slow step on a busy
// or network disk (strace raises the signal as the sync starts and holds the
// process back as it ends: strace 6.1 drops a signal raised at a delayed
// start). On a
// file system with unnamed files the new file has no name then; without them
// (a preloaded shim refuses O_TMPFILE) it has one, which the signal removes.
TEST_F(InterruptedRun, SignalDuringTheFinalSyncLeavesTheEarlierFileAndNothingElse) {
#ifndef EIS_STRACE
  GTEST_SKIP() << "strace was not found when the tests were configured";
#else
  struct file_system {
    const char* what;
    const char* preload;
  };
  std::vector<file_system> file_systems = {{"with unnamed files", ""}};
#ifdef EIS_NO_UNNAMED_FILES_SHIM
  file_systems.push_back({"without unnamed files", EIS_NO_UNNAMED_FILES_SHIM});
#endif
  for (const file_system& fs : file_systems) {
    for (const int signal_number : {SIGHUP, SIGINT, SIGQUIT, SIGTERM}) {
      SCOPED_TRACE(std::string(strsignal(signal_number)) + ", file system " + fs.what);
      put(work_ / kSpectrumFile, kEarlierRun);
      eis::testing::run_options options;
      options.wrapper = {
          EIS_STRACE, "-qq",
          "-o",       "/dev/null",
          "-e",       "trace=fsync",
          "-e",       "inject=fsync:delay_exit=200000:signal=" + std::to_string(signal_number),
          "-E",       std::string("LD_PRELOAD=") + fs.preload,
          "--"};
      const int status = eis::testing::wait_for(start(options));
      EXPECT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
      if (WIFSIGNALED(status)) {
        EXPECT_EQ(WTERMSIG(status), signal_number);
      }
      const std::string spectrum = contents_of(work_ / kSpectrumFile);
      EXPECT_EQ(spectrum, kEarlierRun) << "spectrum file of " << spectrum.size() << " bytes";
      expect_no_other_file();
    }
  }
#endif
}

// Memory that runs out once the new file exists changes nothing: writing and
// placing the file need no more memory, so the run ends as usual.
TEST_F(InterruptedRun, MemoryRunningOutWhileWritingLeavesNoFile) {
#ifndef EIS_NO_MEMORY_SHIM
  GTEST_SKIP() << "no preloaded shim under the sanitizers";
#else
  std::chrono::microseconds run_time{};
  const std::string complete = complete_spectrum(&run_time);
  const std::string shims[] = {EIS_NO_MEMORY_SHIM,
                               std::string(EIS_NO_UNNAMED_FILES_SHIM) + " " + EIS_NO_MEMORY_SHIM};
  for (const std::string& preload : shims) {
    SCOPED_TRACE(preload);
    put(work_ / kSpectrumFile, kEarlierRun);
    scratch_directory capture{"interrupted_run_capture"};
    const eis::testing::outcome result =
        eis::testing::run_program(kProgram, work_.path(), capture, {.preload = preload});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(contents_of(work_ / kSpectrumFile), complete);
    expect_no_other_file();
  }
#endif
}

}  // namespace
