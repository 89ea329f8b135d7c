#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/model_fixtures.h"
#include "tests/support/program_runs.h"
#include "tests/support/spectrum_text.h"

namespace {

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

// The first `count` parameters of the order-one set, as "pars.txt" holds them.
std::string order_one_parameters(int count = 28) {
  return eis::testing::parameters_text(eis::testing::order_one_parameters(), count);
}

// Each test runs the programs in a fresh working directory; their output is
// captured in a separate directory so that the working one holds only what
// the program leaves there.
class Programs : public ::testing::Test {
 protected:
  std::string in_work(const std::string& name) const { return work_ / name; }
  std::set<std::string> entries() const { return work_.entries(); }

  outcome run(const program& which, const run_options& options = {}) const {
    return eis::testing::run_program(which.path, work_.path(), capture_, options);
  }

  scratch_directory work_{"programs_test"};
  scratch_directory capture_{"programs_test_capture"};
};

// A missing input file fails the run (status 2): a script must not take an
// earlier spectrum file for the result of this run.
TEST_F(Programs, MissingParameterFileIsReportedAndNothingWritten) {
  put(in_work("freq.txt"), "1\n");
  for (const program& which : kPrograms) {
    const outcome result = run(which);
    SCOPED_TRACE(which.path);
    EXPECT_EQ(result.out, "pars.txt does not exist\n\n\nPress any key to exit the program...\n");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(entries(), std::set<std::string>{"freq.txt"});
  }
}

TEST_F(Programs, MissingFrequencyFileIsReportedAndNothingWritten) {
  put(in_work("pars.txt"), order_one_parameters());
  for (const program& which : kPrograms) {
    const outcome result = run(which);
    SCOPED_TRACE(which.path);
    EXPECT_EQ(result.out, "freq.txt does not exist\n\n\nPress any key to exit the program...\n");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(entries(), std::set<std::string>{"pars.txt"});
  }
}

// Each program writes only its own spectrum file, and the other's file is
// neither read nor changed.
TEST_F(Programs, NoFrequenciesGiveAnEmptySpectrumFileOfTheProgramsOwn) {
  put(in_work("pars.txt"), order_one_parameters());
  for (const char* frequencies : {"", "abc\n"}) {
    for (const program& which : kPrograms) {
      std::filesystem::remove(in_work("EIS_full.txt"));
      std::filesystem::remove(in_work("EIS2_full.txt"));
      put(in_work("freq.txt"), frequencies);
      put(in_work(which.other_spectrum_file), "other program's lines\n");
      const outcome result = run(which);
      SCOPED_TRACE(std::string(which.path) + " with freq.txt \"" + frequencies + "\"");
      EXPECT_EQ(result.out, "");
      EXPECT_EQ(result.status, 0);
      EXPECT_EQ(contents_of(in_work(which.spectrum_file)), "");
      EXPECT_TRUE(std::filesystem::is_regular_file(in_work(which.spectrum_file)));
      EXPECT_EQ(contents_of(in_work(which.other_spectrum_file)), "other program's lines\n");
      EXPECT_EQ(entries(),
                (std::set<std::string>{"pars.txt", "freq.txt", "EIS_full.txt", "EIS2_full.txt"}));
    }
  }
}

TEST_F(Programs, WarningsOnStandardErrorForIncompleteInput) {
  const std::pair<std::string, const char*> cases[] = {
      {order_one_parameters(27),
       "warning: pars.txt holds 27 of 28 values; the missing ones are 0\n"},
      {order_one_parameters() + "7\n",
       "warning: pars.txt holds more than 28 values; only the first 28 are used\n"},
      {order_one_parameters(3) + "p3\n",
       "warning: pars.txt: reading stopped at text that is not a number; 3 values used\n"},
      {order_one_parameters() + "garbage\n",
       "warning: pars.txt: reading stopped at text that is not a number; 28 values used\n"},
  };
  put(in_work("freq.txt"), "");
  for (const program& which : kPrograms) {
    for (const auto& [parameters, warning] : cases) {
      SCOPED_TRACE(std::string(which.path) + ", " + warning);
      put(in_work("pars.txt"), parameters);
      const outcome result = run(which);
      EXPECT_EQ(result.err, warning);
      EXPECT_EQ(result.status, 0);
    }
  }
}

// Frequency warnings come before the frequency loop; a zero frequency then
// ends the run with the singular stop, so no solve is needed to see them.
TEST_F(Programs, FrequencyWarningsPrecedeTheRun) {
  put(in_work("pars.txt"), order_one_parameters());
  std::string thousand_zeros;
  for (int i = 0; i < 1000; ++i) thousand_zeros += "0\n";
  const std::pair<std::string, const char*> cases[] = {
      {thousand_zeros + "0\n",
       "warning: freq.txt holds more than 1000 values; only the first 1000 are used\n"},
      {"0 abc 10\n",
       "warning: freq.txt: reading stopped at text that is not a number; 1 value used\n"},
      {thousand_zeros + "junk\n",
       "warning: freq.txt: reading stopped at text that is not a number; 1000 values used\n"},
  };
  for (const program& which : kPrograms) {
    for (const auto& [frequencies, warning] : cases) {
      SCOPED_TRACE(std::string(which.path) + ", " + warning);
      put(in_work("freq.txt"), frequencies);
      const outcome result = run(which);
      EXPECT_EQ(result.err, warning + std::string(kSingularMessage));
      EXPECT_EQ(result.status, 1);
    }
  }
}

TEST_F(Programs, ZeroFrequencyStopsAsSingularAndKeepsTheEarlierFile) {
  put(in_work("pars.txt"), order_one_parameters());
  for (const char* frequencies : {"0\n", "10 100 0 1000\n"}) {
    for (const program& which : kPrograms) {
      SCOPED_TRACE(std::string(which.path) + " with freq.txt \"" + frequencies + "\"");
      put(in_work("freq.txt"), frequencies);
      put(in_work(which.spectrum_file), "earlier run\n");
      const outcome result = run(which);
      EXPECT_EQ(result.err, kSingularMessage);
      EXPECT_EQ(result.out, "");
      EXPECT_EQ(result.status, 1);
      EXPECT_EQ(contents_of(in_work(which.spectrum_file)), "earlier run\n");
      std::filesystem::remove(in_work(which.spectrum_file));
      EXPECT_EQ(entries(), (std::set<std::string>{"pars.txt", "freq.txt"}));
    }
  }
}

TEST_F(Programs, DirectoryInPlaceOfSpectrumFileIsAnError) {
  put(in_work("pars.txt"), order_one_parameters());
  put(in_work("freq.txt"), "");
  for (const program& which : kPrograms) {
    SCOPED_TRACE(which.path);
    ASSERT_EQ(mkdir(in_work(which.spectrum_file).c_str(), 0755), 0);
    put(in_work(which.spectrum_file) + "/inside.txt", "kept");
    const outcome result = run(which);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.err, std::string("error: cannot replace ") + which.spectrum_file + ": " +
                              std::strerror(EISDIR) + "\n");
    EXPECT_TRUE(std::filesystem::is_directory(in_work(which.spectrum_file)));
    EXPECT_EQ(contents_of(in_work(which.spectrum_file) + "/inside.txt"), "kept");
    EXPECT_EQ(entries(), (std::set<std::string>{"pars.txt", "freq.txt", which.spectrum_file}));
    std::filesystem::remove_all(in_work(which.spectrum_file));
  }
}

TEST_F(Programs, UnreadableParameterFileIsAnError) {
  ASSERT_EQ(mkdir(in_work("pars.txt").c_str(), 0755), 0);
  put(in_work("freq.txt"), "");
  for (const program& which : kPrograms) {
    SCOPED_TRACE(which.path);
    const outcome result = run(which);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err,
              std::string("error: cannot read pars.txt: ") + std::strerror(EISDIR) + "\n");
    EXPECT_EQ(entries(), (std::set<std::string>{"pars.txt", "freq.txt"}));
  }
}

// Runs that solve the model at real frequencies.
class ProgramsSolve : public Programs {
 protected:
  static std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  static void expect_spectrum_lines(const std::string& text, std::size_t count) {
    static const std::regex line_form(
        R"(-?[0-9]\.[0-9]{15}e[+-][0-9]{2,3}, -?[0-9]\.[0-9]{15}e[+-][0-9]{2,3})");
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    const std::vector<std::string> lines = lines_of(text);
    EXPECT_EQ(lines.size(), count) << text;
    for (const std::string& line : lines) {
      EXPECT_TRUE(std::regex_match(line, line_form)) << line;
    }
  }
};

TEST_F(ProgramsSolve, FinalLineEndOfFrequencyFileChangesNothing) {
  put(in_work("pars.txt"), order_one_parameters());
  for (const program& which : kPrograms) {
    SCOPED_TRACE(which.path);
    put(in_work("freq.txt"), "0.1\n10\n1000\n");
    const outcome with_line_end = run(which);
    EXPECT_EQ(with_line_end.status, 0) << with_line_end.err;
    EXPECT_EQ(with_line_end.err, "");
    const std::string first = contents_of(in_work(which.spectrum_file));
    expect_spectrum_lines(first, 3);

    put(in_work("freq.txt"), "0.1\n10\n1000");
    const outcome without_line_end = run(which);
    EXPECT_EQ(without_line_end.status, 0) << without_line_end.err;
    EXPECT_EQ(contents_of(in_work(which.spectrum_file)), first);
  }
}

TEST_F(ProgramsSolve, TextInFrequencyFileEndsTheListWithAWarning) {
  put(in_work("pars.txt"), order_one_parameters());
  put(in_work("freq.txt"), "1 abc 10\n");
  for (const program& which : kPrograms) {
    SCOPED_TRACE(which.path);
    const outcome result = run(which);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err,
              "warning: freq.txt: reading stopped at text that is not a number; 1 value used\n");
    expect_spectrum_lines(contents_of(in_work(which.spectrum_file)), 1);
  }
}

TEST_F(ProgramsSolve, MissingParameterIsZeroWithAWarning) {
  put(in_work("pars.txt"), order_one_parameters(27));
  put(in_work("freq.txt"), "10\n");
  for (const program& which : kPrograms) {
    SCOPED_TRACE(which.path);
    const outcome result = run(which);
    EXPECT_EQ(result.err, "warning: pars.txt holds 27 of 28 values; the missing ones are 0\n");
    EXPECT_EQ(result.status, 0);
    expect_spectrum_lines(contents_of(in_work(which.spectrum_file)), 1);
  }
}

// The bundled example, parameters spread over many orders of magnitude: a
// finite spectrum line for every frequency in both programs, byte for byte
// the spectrum stored beside it, so that a change to any part of the model
// shows here.
TEST_F(ProgramsSolve, BundledExampleGivesItsStoredSpectrum) {
  put(in_work("pars.txt"), bundled("pars.txt"));
  put(in_work("freq.txt"), bundled("freq.txt"));
  for (const program& which : kPrograms) {
    SCOPED_TRACE(which.path);
    const outcome result = run(which);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    const std::string text = contents_of(in_work(which.spectrum_file));
    EXPECT_EQ(text, bundled((std::string("expected/") + which.spectrum_file).c_str()));
    expect_spectrum_lines(text, 71);
    for (const std::string& line : lines_of(text)) {
      double re = NAN, im = NAN;
      ASSERT_EQ(std::sscanf(line.c_str(), "%lf, %lf", &re, &im), 2) << line;
      EXPECT_TRUE(std::isfinite(re) && std::isfinite(im)) << line;
    }
  }
}

// At an extreme frequency the system is too ill-conditioned for any
// factorisation to settle its solution: the line is still written, and a
// warning names the frequency; the other lines are as without it.
TEST_F(ProgramsSolve, UnsettledFrequencyIsWrittenWithAWarning) {
  put(in_work("pars.txt"), bundled("pars.txt"));
  for (const program& which : kPrograms) {
    SCOPED_TRACE(which.path);
    put(in_work("freq.txt"), "10\n");
    ASSERT_EQ(run(which).status, 0);
    const std::string alone = contents_of(in_work(which.spectrum_file));

    put(in_work("freq.txt"), "1e-30\n10\n");
    const outcome result = run(which);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err,
              "warning: the spectrum at 1e-30 Hz may be inaccurate: its refinement did not "
              "settle\n");
    const std::string text = contents_of(in_work(which.spectrum_file));
    expect_spectrum_lines(text, 2);
    EXPECT_EQ(lines_of(text)[1] + "\n", alone);
  }
}

// A zero frequency ends the run as singular whatever the parameters: also
// where the elimination alone would meet NaN pivots instead of a zero one.
TEST_F(ProgramsSolve, ZeroFrequencyWithTheBundledParametersStopsAsSingular) {
  put(in_work("pars.txt"), bundled("pars.txt"));
  put(in_work("freq.txt"), "1\n0\n10\n");
  for (const program& which : kPrograms) {
    SCOPED_TRACE(which.path);
    const outcome result = run(which);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, kSingularMessage);
    EXPECT_FALSE(std::filesystem::exists(in_work(which.spectrum_file)));
  }
}

// A spectrum file that outgrows the space left (`ulimit -f`, with SIGXFSZ
// ending the process by default) fails whole: status 2, a clear message, the
// earlier file as it was, and no other file. Under `ulimit -f 0` the message
// cannot be written either where the standard error stream is a file (here):
// the status alone tells, and no SIGXFSZ ends the run. (Not under the
// sanitizers: the thread sanitizer's runtime writes a file of its own before
// the program starts, which that limit ends.)
TEST_F(ProgramsSolve, FullDiskKeepsTheEarlierSpectrumFile) {
  put(in_work("pars.txt"), order_one_parameters());
  std::string frequencies;
  for (int k = 1; k <= 40; ++k) frequencies += std::to_string(k) + "\n";  // 40 lines, > 1 KiB
  put(in_work("freq.txt"), frequencies);
  for (const program& which : kPrograms) {
    for (const rlim_t limit : {rlim_t{1024}, rlim_t{0}}) {
      if (limit == 0 && kSanitized) continue;
      SCOPED_TRACE(std::string(which.path) + ", file-size limit " + std::to_string(limit));
      put(in_work(which.spectrum_file), "earlier run\n");
      const outcome result = run(which, {.file_size = limit});
      EXPECT_EQ(result.signal, 0);
      EXPECT_EQ(result.status, 2);
      EXPECT_EQ(result.err, limit == 0 ? std::string()
                                       : std::string("error: cannot write ") + which.spectrum_file +
                                             ": " + std::strerror(EFBIG) + "\n");
      EXPECT_EQ(contents_of(in_work(which.spectrum_file)), "earlier run\n");
      EXPECT_EQ(entries(), (std::set<std::string>{"pars.txt", "freq.txt", which.spectrum_file}));
      std::filesystem::remove(in_work(which.spectrum_file));
    }
  }
}

// The spectrum file replaces the earlier one with its permission bits, a
// read-only one as well.
TEST_F(Programs, ReplacedSpectrumFileKeepsItsPermissions) {
  put(in_work("pars.txt"), order_one_parameters());
  put(in_work("freq.txt"), "");
  for (const program& which : kPrograms) {
    for (const mode_t mode : {0640u, 0444u}) {
      SCOPED_TRACE(::testing::Message()
                   << which.path << " over a file of mode " << std::oct << mode);
      put(in_work(which.spectrum_file), "earlier run\n");
      ASSERT_EQ(chmod(in_work(which.spectrum_file).c_str(), mode), 0);
      const outcome result = run(which);
      EXPECT_EQ(result.status, 0) << result.err;
      EXPECT_EQ(contents_of(in_work(which.spectrum_file)), "");
      struct stat status {};
      ASSERT_EQ(stat(in_work(which.spectrum_file).c_str(), &status), 0);
      EXPECT_EQ(status.st_mode & 0777, mode);
      EXPECT_EQ(entries(), (std::set<std::string>{"pars.txt", "freq.txt", which.spectrum_file}));
      std::filesystem::remove(in_work(which.spectrum_file));
    }
  }
}

// NaN and infinities are written as they arise, with one warning that counts
// the lines that hold them and names the first frequency of one.
TEST_F(ProgramsSolve, NonFiniteSpectrumIsWrittenWithOneWarning) {
  struct non_finite_case {
    int parameter;
    const char* value;
    std::string frequencies;
    std::size_t lines;
    std::size_t non_finite_lines;
    const char* warning;
  };
  const non_finite_case cases[] = {
      {1, "inf", bundled("freq.txt"), 71, 71,
       "warning: the spectrum is not finite at 71 of 71 frequencies, the first 0.001 Hz\n"},
      // A huge double-layer term overflows at the higher frequencies only.
      {19, "1e300", "0.001\n10\n1000\n1e5\n", 4, 2,
       "warning: the spectrum is not finite at 2 of 4 frequencies, the first 1000 Hz\n"},
  };
  for (const non_finite_case& c : cases) {
    std::vector<std::string> parameters = lines_of(bundled("pars.txt"));
    parameters[static_cast<std::size_t>(c.parameter)] = c.value;
    std::string parameter_text;
    for (const std::string& value : parameters) parameter_text += value + "\n";
    put(in_work("pars.txt"), parameter_text);
    put(in_work("freq.txt"), c.frequencies);
    for (const program& which : kPrograms) {
      SCOPED_TRACE(::testing::Message()
                   << which.path << " with p" << c.parameter << " = " << c.value);
      put(in_work(which.spectrum_file), "earlier run\n");
      const outcome result = run(which);
      EXPECT_EQ(result.status, 0);
      EXPECT_EQ(result.out, "");
      // Unsettled frequencies may be named before it; the warning comes once, last.
      EXPECT_TRUE(result.err.ends_with(c.warning)) << result.err;
      EXPECT_EQ(result.err.find("not finite"), result.err.rfind("not finite")) << result.err;
      const std::string text = contents_of(in_work(which.spectrum_file));
      EXPECT_TRUE(eis::testing::is_complete_spectrum(text, c.lines)) << text;
      std::size_t non_finite = 0;
      for (const std::string& line : lines_of(text)) {
        non_finite +=
            line.find("nan") != std::string::npos || line.find("inf") != std::string::npos;
      }
      EXPECT_EQ(non_finite, c.non_finite_lines) << text;
      EXPECT_EQ(entries(), (std::set<std::string>{"pars.txt", "freq.txt", which.spectrum_file}));
      std::filesystem::remove(in_work(which.spectrum_file));
    }
  }
}

// Memory that runs out is a failure of its own (status 2), never the singular
// stop and never the end of the input: as `ulimit -v` leaves it, too little
// for the system of one frequency (about 12 MB), or enough for that but not
// for reading a 20 MB number. The sanitizers reserve far more address space
// than any limit that would show this.
TEST_F(ProgramsSolve, MemoryRunningOutIsAFailureOfItsOwn) {
  if (kSanitized) GTEST_SKIP() << "address-space limits do not apply under the sanitizers";
  constexpr rlim_t kMegabyte = 1024 * 1024;
  std::string twenty_megabyte_number(20 * kMegabyte, '0');
  twenty_megabyte_number[0] = '1';
  for (const program& which : kPrograms) {
    SCOPED_TRACE(which.path);
    put(in_work("pars.txt"), order_one_parameters());
    put(in_work("freq.txt"), "10\n");
    put(in_work(which.spectrum_file), "earlier run\n");
    ASSERT_EQ(run(which, {.address_space = 24 * kMegabyte}).status, 0) << "24 MB are enough";

    put(in_work(which.spectrum_file), "earlier run\n");
    outcome result = run(which, {.address_space = 8 * kMegabyte});
    EXPECT_EQ(result.status, 2);
    const std::string order = which.path == std::string(EIS_N27_PROGRAM) ? "542" : "502";
    EXPECT_EQ(result.err, "error: not enough memory for the system of order " + order + "\n");
    EXPECT_EQ(contents_of(in_work(which.spectrum_file)), "earlier run\n");
    EXPECT_EQ(entries(), (std::set<std::string>{"pars.txt", "freq.txt", which.spectrum_file}));

    put(in_work("freq.txt"), twenty_megabyte_number);
    result = run(which, {.address_space = 24 * kMegabyte});
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.err,
              std::string("error: cannot read freq.txt: ") + std::strerror(ENOMEM) + "\n");
    EXPECT_EQ(contents_of(in_work(which.spectrum_file)), "earlier run\n");
    EXPECT_EQ(entries(), (std::set<std::string>{"pars.txt", "freq.txt", which.spectrum_file}));
    std::filesystem::remove(in_work(which.spectrum_file));
  }
}

}  // namespace
