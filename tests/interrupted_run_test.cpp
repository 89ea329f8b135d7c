// A run ended from outside at any moment, by SIGTERM, SIGINT or SIGKILL,
// leaves the spectrum file of an earlier run either as it was or replaced by
// the complete new one, never cut short.

#include <dirent.h>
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
constexpr int kRandomMomentsPerSignal = 2;

using eis::testing::bundled;
using eis::testing::contents_of;
using eis::testing::entries_of;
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

bool holds_temporary_file(const std::string& directory) {
  DIR* listing = opendir(directory.c_str());
  if (listing == nullptr) return false;
  bool found = false;
  while (const dirent* entry = readdir(listing)) {
    found |= std::string_view(entry->d_name).ends_with(".tmp");
  }
  closedir(listing);
  return found;
}

class InterruptedRun : public ::testing::Test {
 protected:
  void SetUp() override {
    put(work_ / "pars.txt", bundled("pars.txt"));
    put(work_ / "freq.txt", long_frequency_list());
  }

  pid_t start() const { return eis::testing::start_program(kProgram, work_.path()); }

  // The spectrum of an uninterrupted run, and how long that run took.
  std::string complete_spectrum(std::chrono::microseconds* duration) const {
    const auto begin = std::chrono::steady_clock::now();
    const pid_t child = start();
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, 0), child);
    *duration = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - begin);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    return contents_of(work_ / kSpectrumFile);
  }

  // After the run has ended, killed or not: the earlier file as it was, or
  // the complete spectrum. A killed run may leave its temporary file, named
  // after the spectrum file and the process, beside it.
  void expect_earlier_or_complete(const std::string& complete, pid_t child) const {
    const std::string spectrum = contents_of(work_ / kSpectrumFile);
    EXPECT_TRUE(spectrum == kEarlierRun || spectrum == complete)
        << "spectrum file of " << spectrum.size() << " bytes";
    std::set<std::string> entries = work_.entries();
    entries.erase(std::string(kSpectrumFile) + "." + std::to_string(child) + ".tmp");
    EXPECT_EQ(entries, (std::set<std::string>{"pars.txt", "freq.txt", kSpectrumFile}));
    for (const std::string& name : work_.entries()) {
      if (name.ends_with(".tmp")) std::filesystem::remove(work_ / name);
    }
  }

  scratch_directory work_{"interrupted_run_test"};
};

TEST_F(InterruptedRun, EarlierSpectrumIsKeptOrReplacedWhole) {
  std::chrono::microseconds run_time{};
  const std::string complete = complete_spectrum(&run_time);
  ASSERT_TRUE(eis::testing::is_complete_spectrum(complete, kFrequencies));

  std::mt19937 random(20240612);
  // Moments up to a little past the end of an uninterrupted run, so that
  // some fall into the writing of the file and some after it.
  std::uniform_int_distribution<long> moment(0, run_time.count() * 11 / 10);
  for (const int signal_number : {SIGTERM, SIGINT, SIGKILL}) {
    for (int attempt = 0; attempt <= kRandomMomentsPerSignal; ++attempt) {
      // The last attempt waits for the temporary file and kills the run while
      // it writes, where a file cut short could arise.
      const bool while_writing = attempt == kRandomMomentsPerSignal;
      SCOPED_TRACE(std::string(strsignal(signal_number)) +
                   (while_writing ? " while writing" : " at a random moment"));
      put(work_ / kSpectrumFile, kEarlierRun);
      const pid_t child = start();
      if (while_writing) {
        int status = 0;
        bool ended = false;
        while (!ended && !holds_temporary_file(work_.path())) {
          ended = waitpid(child, &status, WNOHANG) == child;
        }
        if (ended) {
          EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
          expect_earlier_or_complete(complete, child);
          continue;
        }
      } else {
        std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
      }
      kill(child, signal_number);
      int status = 0;
      ASSERT_EQ(waitpid(child, &status, 0), child);
      EXPECT_TRUE(WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) == 0));
      expect_earlier_or_complete(complete, child);
    }
  }
}

}  // namespace
