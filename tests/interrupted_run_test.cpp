// A run ended from outside, by any signal that ends a process by default,
// leaves the spectrum file of an earlier run either as it was or replaced by
// the complete new one, never cut short, and no other file beside it (but
// for SIGKILL, which may leave the temporary name of the moment of the
// rename).

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <memory>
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

// Every signal whose default action ends the process and that a process can
// catch (but for those of a fault of the program), raised inside each system
// call that writes the new file and puts it in place: strace raises it as the
// call starts, and it is taken as the call ends, so that the moments where a
// file cut short or a stray file could arise are hit every time. On a file
// system with unnamed files the new file has no name until it is linked for
// the rename; without them (a preloaded shim refuses O_TMPFILE) it has one
// from the start, which the signal removes. A signal raised while the file is
// linked and renamed is held back until it is in place.
TEST_F(InterruptedRun, EveryTerminationSignalInEverySystemCallOfTheWriting) {
#ifndef EIS_STRACE
  GTEST_SKIP() << "strace was not found when the tests were configured";
#else
  struct interruption {
    const char* system_call;
    const char* file_system;
    std::string preload;
    bool replaced;  // the signal ends the process only once the new file is in place
  };
  std::vector<interruption> interruptions = {
      {"write", "with unnamed files", "", false},
      {"fsync", "with unnamed files", "", false},
      {"linkat", "with unnamed files", "", true},
      {"rename", "with unnamed files", "", true},
  };
#ifdef EIS_NO_UNNAMED_FILES_SHIM
  for (const char* system_call : {"write", "fsync"}) {
    interruptions.push_back(
        {system_call, "without unnamed files", EIS_NO_UNNAMED_FILES_SHIM, false});
  }
  interruptions.push_back({"rename", "without unnamed files", EIS_NO_UNNAMED_FILES_SHIM, true});
#endif
  const int signals[] = {SIGHUP,  SIGINT,    SIGQUIT, SIGTERM,   SIGUSR1,  SIGUSR2,
                         SIGPIPE, SIGALRM,   SIGXCPU, SIGVTALRM, SIGPROF,  SIGIO,
                         SIGPWR,  SIGSTKFLT, SIGSYS,  SIGTRAP,   SIGRTMIN, SIGRTMAX};
  struct row {
    interruption where;
    int signal_number;
    bool ignored = false;  // the run is started with the signal ignored, as nohup does
  };
  std::vector<row> rows;
  for (const interruption& where : interruptions) {
    for (const int signal_number : signals) rows.push_back({where, signal_number});
  }
#ifdef EIS_NO_UNNAMED_FILES_SHIM
  // A signal that the run was started to ignore stays ignored while the file
  // has a name: the run ends as usual. (Not under the sanitizers, which have
  // no shim, and whose leak check fails a process that ends under strace.)
  const interruption named_write = {"write", "without unnamed files", EIS_NO_UNNAMED_FILES_SHIM,
                                    false};
  for (const int signal_number : {SIGHUP, SIGUSR1})
    rows.push_back({named_write, signal_number, true});
#endif

  // A short run, so that the rows are cheap; they run side by side, each in
  // a directory of its own.
  const std::string frequencies = "1\n10\n100\n";
  put(work_ / "freq.txt", frequencies);
  std::chrono::microseconds run_time{};
  const std::string complete = complete_spectrum(&run_time);
  ASSERT_TRUE(eis::testing::is_complete_spectrum(complete, 3));

  const auto side_by_side =
      static_cast<std::size_t>(std::max(2, eis::testing::allowed_cpu_count()));
  for (std::size_t first = 0; first < rows.size(); first += side_by_side) {
    const std::size_t end = std::min(rows.size(), first + side_by_side);
    std::vector<std::unique_ptr<scratch_directory> > works;
    std::vector<pid_t> children;
    for (std::size_t r = first; r < end; ++r) {
      const scratch_directory& work =
          *works.emplace_back(std::make_unique<scratch_directory>("interrupted_run_test_row"));
      put(work / "pars.txt", bundled("pars.txt"));
      put(work / "freq.txt", frequencies);
      put(work / kSpectrumFile, kEarlierRun);
      const std::string system_call = rows[r].where.system_call;
      eis::testing::run_options options;
      if (rows[r].ignored) {
        options.wrapper = {"env",
                           std::string("--ignore-signal=") + sigabbrev_np(rows[r].signal_number)};
      }
      options.wrapper.insert(
          options.wrapper.end(),
          {EIS_STRACE, "-qq", "-o", "/dev/null", "-e", "trace=" + system_call, "-e",
           "inject=" + system_call + ":signal=" + std::to_string(rows[r].signal_number), "-E",
           "LD_PRELOAD=" + rows[r].where.preload, "--"});
      children.push_back(eis::testing::start_program(kProgram, work.path(), "", "", options));
    }
    for (std::size_t r = first; r < end; ++r) {
      const row& current = rows[r];
      const scratch_directory& work = *works[r - first];
      SCOPED_TRACE(std::string(strsignal(current.signal_number)) +
                   (current.ignored ? " (ignored)" : "") + " in " + current.where.system_call +
                   ", file system " + current.where.file_system);
      const int status = eis::testing::wait_for(children[r - first]);
      const std::string spectrum = contents_of(work / kSpectrumFile);
      if (current.ignored) {
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        EXPECT_EQ(spectrum, complete) << "spectrum file of " << spectrum.size() << " bytes";
      } else {
        EXPECT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
        if (WIFSIGNALED(status)) {
          EXPECT_EQ(WTERMSIG(status), current.signal_number);
        }
        EXPECT_EQ(spectrum, current.where.replaced ? complete : kEarlierRun)
            << "spectrum file of " << spectrum.size() << " bytes";
      }
      EXPECT_EQ(work.entries(), (std::set<std::string>{"pars.txt", "freq.txt", kSpectrumFile}));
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
