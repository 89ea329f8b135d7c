// Input files as users and other tools leave them: junk, odd number spellings,
// huge files, the wrong kind of file. Every run must end on its own with the
// exit status, messages and spectrum file that reading "%lf" values implies.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/program_runs.h"
#include "tests/support/spectrum_text.h"

namespace {

using eis::testing::bundled;
using eis::testing::contents_of;
using eis::testing::kPrograms;
using eis::testing::kSingularMessage;
using eis::testing::program;
using eis::testing::put;
using eis::testing::scratch_directory;

constexpr const char* kEarlierRun = "earlier run\n";
// A run that has not ended by then hangs; it is killed and fails its test.
constexpr unsigned kHangSeconds = 120;

// A run, and the spectrum file it left over the one of an earlier run.
struct outcome : eis::testing::outcome {
  bool has_spectrum = false;
  std::string spectrum;
};

// Bytes of every value from a fixed seed, after a first byte that cannot
// start a number.
std::string binary_junk(std::size_t size) {
  std::mt19937 random(20240611);
  std::string junk(size, '\0');
  for (char& byte : junk) byte = static_cast<char>(random() & 0xFF);
  junk[0] = '\xFE';
  return junk;
}

std::string reading_stopped(const char* file, int values) {
  return std::string("warning: ") + file + ": reading stopped at text that is not a number; " +
         std::to_string(values) + (values == 1 ? " value used\n" : " values used\n");
}

std::string with_crlf(const std::string& text) {
  std::string converted;
  for (const char c : text) {
    if (c == '\n') converted += '\r';
    converted += c;
  }
  return converted;
}

// The bundled parameters with parameter `index` spelled as `text`.
std::string parameters_with(int index, const std::string& text) {
  std::istringstream in(bundled("pars.txt"));
  std::string result;
  int i = 0;
  for (std::string value; in >> value; ++i) result += (i == index ? text : value) + "\n";
  return result;
}

class HostileInputs : public ::testing::Test {
 protected:
  std::string in_work(const std::string& name) const { return work_ / name; }

  // Empties the working directory and lays out the two input files.
  void lay_out(const std::string& parameters, const std::string& frequencies) const {
    work_.clear();
    put(in_work("pars.txt"), parameters);
    put(in_work("freq.txt"), frequencies);
  }

  // Runs the program in the working directory over a spectrum file of an
  // earlier run. Checks what holds for every run: it ended by itself and left
  // no file but its spectrum file.
  outcome run(const program& which) const {
    put(in_work(which.spectrum_file), kEarlierRun);
    const std::set<std::string> before = work_.entries();
    outcome result;
    static_cast<eis::testing::outcome&>(result) =
        eis::testing::run_program(which.path, work_.path(), capture_, {.seconds = kHangSeconds});
    EXPECT_EQ(result.signal, 0) << "ended by signal " << result.signal;
    result.spectrum = contents_of(in_work(which.spectrum_file));
    result.has_spectrum = result.spectrum != kEarlierRun;
    EXPECT_EQ(work_.entries(), before) << "files were left behind";
    return result;
  }

  scratch_directory work_{"hostile_inputs_test"};
  scratch_directory capture_{"hostile_inputs_capture"};
};

// A spelling of a number and a plain spelling of the same value: both give
// the same run, as a frequency and as a parameter.
struct spelling_case {
  const char* text;
  const char* same_as;
  bool is_number;           // false: reading stops at it
  int status_as_frequency;  // with 10 before it and 100 after it
};

// clang-format off
const spelling_case kSpellings[] = {
    {"1e999",    "inf",       true,  1},
    {"-1e999",   "-inf",      true,  1},
    {"4.9e-324", "0x1p-1074", true,  1},
    {"1e-400",   "0",         true,  1},
    {"0x1.8p3",  "12",        true,  0},
    {"nan(123)", "nan",       true,  1},
    {"-inf",     "-INF",      true,  1},
    {"infinity", "inf",       true,  1},
    {"+.5",      "0.5",       true,  0},
    {"5.",       "5",         true,  0},
    {".e1",      "x",         false, 0},
};
// clang-format on

// Both programs read through the same code, so one of them is enough here.
TEST_F(HostileInputs, NumberSpellingsReadAsTheirValues) {
  const program& which = kPrograms[0];
  for (const spelling_case& c : kSpellings) {
    SCOPED_TRACE(c.text);
    const auto frequencies = [](const char* text) {
      return std::string("10\n") + text + "\n100\n";
    };
    lay_out(bundled("pars.txt"), frequencies(c.text));
    const outcome as_frequency = run(which);
    EXPECT_EQ(as_frequency.status, c.status_as_frequency);
    EXPECT_EQ(as_frequency.out, "");
    const int values = c.is_number ? 3 : 1;
    const std::string warning = c.is_number ? "" : reading_stopped("freq.txt", 1);
    if (c.status_as_frequency == 0) {
      EXPECT_EQ(as_frequency.err, warning);
      EXPECT_TRUE(eis::testing::is_complete_spectrum(as_frequency.spectrum, values))
          << as_frequency.spectrum;
    } else {
      EXPECT_EQ(as_frequency.err, warning + kSingularMessage);
      EXPECT_FALSE(as_frequency.has_spectrum);
    }
    lay_out(bundled("pars.txt"), frequencies(c.same_as));
    const outcome plain_frequency = run(which);
    EXPECT_EQ(as_frequency.err, plain_frequency.err);
    EXPECT_EQ(as_frequency.spectrum, plain_frequency.spectrum);

    // p1 scales a diffusion coefficient: inf and NaN there still give lines.
    lay_out(parameters_with(1, c.text), "10\n");
    const outcome as_parameter = run(which);
    lay_out(parameters_with(1, c.same_as), "10\n");
    const outcome plain_parameter = run(which);
    EXPECT_EQ(as_parameter.status, plain_parameter.status);
    EXPECT_EQ(as_parameter.err, plain_parameter.err);
    EXPECT_EQ(as_parameter.spectrum, plain_parameter.spectrum);
    if (as_parameter.status == 0) {
      EXPECT_TRUE(eis::testing::is_complete_spectrum(as_parameter.spectrum, 1));
    }
  }
}

// What a run with one hostile file gives. The spectrum file is compared with
// that of the bundled parameters at the frequencies 10 and 100 (`same_as_plain`),
// or else must hold `lines` well-formed lines, or (lines < 0) be unchanged.
struct file_case {
  const char* what;
  std::function<void(const std::string& work, const std::string& elsewhere)> lay_out;
  int status;
  std::string out;
  std::string err;
  bool same_as_plain;
  int lines;
};

const std::string kPlainFrequencies = "10\n100\n";

std::vector<file_case> file_cases() {
  const std::string pars = bundled("pars.txt");
  const auto files = [](std::string parameters, std::string frequencies) {
    return [parameters, frequencies](const std::string& work, const std::string&) {
      put(work + "/pars.txt", parameters);
      put(work + "/freq.txt", frequencies);
    };
  };
  std::string million = "0\n";
  for (int i = 1; i < 1000000; ++i) million += "1\n";
  std::string ten_million_digits(10'000'001, '0');  // 1e10000000
  ten_million_digits[0] = '1';
  std::string long_line;
  while (long_line.size() < 10'000'000) long_line += "1.5 ";
  const std::string is_a_directory = std::strerror(EISDIR);
  const auto does_not_exist = [](const std::string& file) {
    return file + " does not exist\n\n\nPress any key to exit the program...\n";
  };
  const std::string byte_order_mark = "\xEF\xBB\xBF";
  std::string first_three;
  {
    std::istringstream in(pars);
    for (int i = 0; i < 3; ++i) {
      std::string value;
      in >> value;
      first_three += value + "\n";
    }
  }

  return {
      {"binary junk as parameters", files(binary_junk(4096), ""), 0, "",
       reading_stopped("pars.txt", 0), false, 0},
      {"binary junk after a frequency", files(pars, "10\n" + binary_junk(4096)), 0, "",
       reading_stopped("freq.txt", 1), false, 1},
      {"NUL byte among parameters", files(first_three + std::string(1, '\0') + pars, ""), 0, "",
       reading_stopped("pars.txt", 3), false, 0},
      {"NUL byte among frequencies", files(pars, std::string("10\n\0\n100\n", 9)), 0, "",
       reading_stopped("freq.txt", 1), false, 1},
      {"10 MB line of parameters", files(long_line, ""), 0, "",
       "warning: pars.txt holds more than 28 values; only the first 28 are used\n", false, 0},
      {"10 MB of blanks before a frequency", files(pars, std::string(10'000'000, ' ') + "10"), 0,
       "", "", false, 1},
      {"frequency of 10 million digits", files(pars, ten_million_digits), 1, "",
       kSingularMessage, false, -1},
      {"a million frequencies, the first 0", files(pars, million), 1, "",
       std::string("warning: freq.txt holds more than 1000 values; only the first 1000 are "
                   "used\n") +
           kSingularMessage,
       false, -1},
      {"parameter file is a directory",
       [](const std::string& work, const std::string&) {
         EXPECT_EQ(mkdir((work + "/pars.txt").c_str(), 0755), 0);
         put(work + "/freq.txt", kPlainFrequencies);
       },
       2, "", "error: cannot read pars.txt: " + is_a_directory + "\n", false, -1},
      {"frequency file is a directory",
       [pars](const std::string& work, const std::string&) {
         put(work + "/pars.txt", pars);
         EXPECT_EQ(mkdir((work + "/freq.txt").c_str(), 0755), 0);
       },
       2, "", "error: cannot read freq.txt: " + is_a_directory + "\n", false, -1},
      {"empty parameter file", files("", ""), 0, "",
       "warning: pars.txt holds 0 of 28 values; the missing ones are 0\n", false, 0},
      {"parameter file is a symbolic link to a file",
       [pars](const std::string& work, const std::string& elsewhere) {
         put(elsewhere + "/parameters", pars);
         EXPECT_EQ(symlink((elsewhere + "/parameters").c_str(), (work + "/pars.txt").c_str()), 0);
         put(work + "/freq.txt", kPlainFrequencies);
       },
       0, "", "", true, 2},
      {"parameter file is a dangling symbolic link",
       [](const std::string& work, const std::string& elsewhere) {
         EXPECT_EQ(symlink((elsewhere + "/nothing").c_str(), (work + "/pars.txt").c_str()), 0);
         put(work + "/freq.txt", kPlainFrequencies);
       },
       2, does_not_exist("pars.txt"), "", false, -1},
      {"frequency file is a symbolic link to itself",
       [pars](const std::string& work, const std::string&) {
         put(work + "/pars.txt", pars);
         EXPECT_EQ(symlink("freq.txt", (work + "/freq.txt").c_str()), 0);
       },
       2, does_not_exist("freq.txt"),
       "error: cannot open freq.txt: " + std::string(std::strerror(ELOOP)) + "\n", false, -1},
      {"CRLF line ends", files(with_crlf(pars), with_crlf(kPlainFrequencies)), 0, "", "", true, 2},
      {"byte order mark before the parameters", files(byte_order_mark + pars, kPlainFrequencies), 0,
       "", "", true, 2},
      {"byte order mark before CRLF frequencies",
       files(pars, byte_order_mark + with_crlf(kPlainFrequencies)), 0, "", "", true, 2},
      {"two byte order marks before the frequencies",
       files(pars, byte_order_mark + byte_order_mark + kPlainFrequencies), 0, "",
       reading_stopped("freq.txt", 0), false, 0},
      {"non-ASCII text after two frequencies",
       files(pars, kPlainFrequencies + "\xC3\x84nderung 7\n"), 0, "",
       reading_stopped("freq.txt", 2), true, 2},
      {"non-ASCII text after three parameters", files(first_three + "\xCE\xBC 5\n", ""), 0, "",
       reading_stopped("pars.txt", 3), false, 0},
  };
}

// Permissions do not hold back the superuser, who opens every file.
std::vector<file_case> unprivileged_file_cases() {
  if (geteuid() == 0) return {};
  const std::string pars = bundled("pars.txt");
  return {
      {"parameter file without read permission",
       [pars](const std::string& work, const std::string&) {
         put(work + "/pars.txt", pars);
         EXPECT_EQ(chmod((work + "/pars.txt").c_str(), 0200), 0);
         put(work + "/freq.txt", kPlainFrequencies);
       },
       2, "pars.txt does not exist\n\n\nPress any key to exit the program...\n",
       "error: cannot open pars.txt: " + std::string(std::strerror(EACCES)) + "\n", false, -1},
  };
}

TEST_F(HostileInputs, FilesEndInTheirStatusMessagesAndSpectrum) {
  std::vector<file_case> cases = file_cases();
  for (file_case& c : unprivileged_file_cases()) cases.push_back(std::move(c));
  for (const program& which : kPrograms) {
    lay_out(bundled("pars.txt"), kPlainFrequencies);
    const outcome plain = run(which);
    ASSERT_EQ(plain.status, 0) << plain.err;
    for (const file_case& c : cases) {
      SCOPED_TRACE(std::string(which.path) + ": " + c.what);
      work_.clear();
      c.lay_out(work_.path(), capture_.path());
      const outcome result = run(which);
      EXPECT_EQ(result.status, c.status);
      EXPECT_EQ(result.out, c.out);
      EXPECT_EQ(result.err, c.err);
      if (c.same_as_plain) {
        EXPECT_EQ(result.spectrum, plain.spectrum);
      } else if (c.lines >= 0) {
        EXPECT_TRUE(
            eis::testing::is_complete_spectrum(result.spectrum, static_cast<std::size_t>(c.lines)))
            << result.spectrum;
      } else {
        EXPECT_FALSE(result.has_spectrum) << result.spectrum;
      }
    }
  }
}

}  // namespace
