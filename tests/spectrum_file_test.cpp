#include "model/files/spectrum_file.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/scratch_files.h"

namespace eis {
namespace {

using testing::contents_of;
using testing::put;

constexpr spectrum_file_step kWritten = spectrum_file_step::none;

// The permission bits and the setuid, setgid and sticky bits.
mode_t mode_bits(const std::string& path) {
  struct stat status {};
  EXPECT_EQ(lstat(path.c_str(), &status), 0) << path;
  return status.st_mode & 07777;
}

class SpectrumFile : public ::testing::Test {
 protected:
  std::set<std::string> entries() const { return directory_.entries(); }

  testing::scratch_directory directory_{"spectrum_file_test"};
  const std::string target_ = directory_ / "EIS_full.txt";
};

TEST_F(SpectrumFile, WritesOneLinePerFrequencyAndNothingElse) {
  const double z_real[] = {1.0, -0.0, 0x1p-24};
  const double minus_z_imag[] = {0x1p-24, 1e100, -std::numeric_limits<double>::infinity()};
  const spectrum_file_result result = write_spectrum_file(target_.c_str(), z_real, minus_z_imag);
  ASSERT_EQ(result.failed_step, kWritten) << std::strerror(result.error_number);
  EXPECT_EQ(contents_of(target_),
            "1.000000000000000e+00, 5.960464477539063e-08\n"
            "-0.000000000000000e+00, 1.000000000000000e+100\n"
            "5.960464477539063e-08, -inf\n");
  EXPECT_EQ(entries(), std::set<std::string>{"EIS_full.txt"});
}

// Lines are written in blocks: a thousand lines, the longest there are, cross
// several block ends and must come out whole and in order.
TEST_F(SpectrumFile, ManyLongLinesComeOutWholeAndInOrder) {
  std::vector<double> z_real(1000), minus_z_imag(1000);
  std::string expected;
  for (std::size_t i = 0; i < z_real.size(); ++i) {
    z_real[i] = -1.2345678901234567e-300 * static_cast<double>(i + 1);
    minus_z_imag[i] = -9.87654321e+300 / static_cast<double>(i + 1);
    char line[128];
    std::snprintf(line, sizeof line, "%.15e, %.15e\n", z_real[i], minus_z_imag[i]);
    expected += line;
  }
  ASSERT_EQ(write_spectrum_file(target_.c_str(), z_real, minus_z_imag).failed_step, kWritten);
  EXPECT_EQ(contents_of(target_), expected);
}

TEST_F(SpectrumFile, NoFrequenciesGiveAnEmptyFile) {
  ASSERT_EQ(write_spectrum_file(target_.c_str(), {}, {}).failed_step, kWritten);
  ASSERT_TRUE(std::filesystem::is_regular_file(target_));
  EXPECT_EQ(std::filesystem::file_size(target_), 0u);
  EXPECT_EQ(entries(), std::set<std::string>{"EIS_full.txt"});
}

TEST_F(SpectrumFile, ReplacesAnEarlierLongerFileWhole) {
  put(target_, std::string(5000, 'x'));
  const double one[] = {1.0};
  ASSERT_EQ(write_spectrum_file(target_.c_str(), one, one).failed_step, kWritten);
  EXPECT_EQ(contents_of(target_), "1.000000000000000e+00, 1.000000000000000e+00\n");
}

// A new file gets the permissions that the umask gives any new file, not the
// private mode of a temporary file; a file that replaces another keeps the
// other's permission bits, a read-only one included (the directory, not the
// file, decides whether it may be replaced); a symbolic link is replaced by a
// regular file of the usual permissions, and what it pointed to is untouched.
// The setuid, setgid and sticky bits of the file replaced are not carried
// over: a spectrum is no program to run with its owner's rights.
TEST_F(SpectrumFile, PermissionsOfTheFileReplacedOrOfANewFile) {
  const mode_t previous_umask = umask(022);
  const double one[] = {1.0};
  ASSERT_EQ(write_spectrum_file(target_.c_str(), one, one).failed_step, kWritten);
  EXPECT_EQ(mode_bits(target_), 0644u);

  const std::pair<mode_t, mode_t> replaced_and_new[] = {
      {0640, 0640}, {0600, 0600},  {0444, 0444},  {0755, 0755},
      {0604, 0604}, {02755, 0755}, {01644, 0644}, {04755, 0755},
  };
  for (const auto& [replaced, expected] : replaced_and_new) {
    SCOPED_TRACE(::testing::Message() << std::oct << replaced);
    ASSERT_EQ(chmod(target_.c_str(), replaced), 0);
    ASSERT_EQ(mode_bits(target_), replaced) << "a mode this file system does not keep";
    ASSERT_EQ(write_spectrum_file(target_.c_str(), one, one).failed_step, kWritten);
    EXPECT_EQ(mode_bits(target_), expected);
    EXPECT_EQ(contents_of(target_), "1.000000000000000e+00, 1.000000000000000e+00\n");
  }

  const std::string elsewhere = directory_ / "elsewhere.txt";
  put(elsewhere, "pointed to\n");
  ASSERT_EQ(chmod(elsewhere.c_str(), 0600), 0);
  std::filesystem::remove(target_);
  ASSERT_EQ(symlink(elsewhere.c_str(), target_.c_str()), 0);
  ASSERT_EQ(write_spectrum_file(target_.c_str(), one, one).failed_step, kWritten);
  umask(previous_umask);
  EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(target_)));
  EXPECT_EQ(mode_bits(target_), 0644u);
  EXPECT_EQ(contents_of(elsewhere), "pointed to\n");
  EXPECT_EQ(entries(), (std::set<std::string>{"EIS_full.txt", "elsewhere.txt"}));
}

struct failure_case {
  const char* what;
  spectrum_file_step step;
  int error_number;
};

TEST_F(SpectrumFile, FailuresNameTheStepAndTheReasonAndLeaveNothing) {
  const double one[] = {1.0};
  const std::string missing_directory = directory_ / "no_such_directory/EIS_full.txt";
  const spectrum_file_result missing = write_spectrum_file(missing_directory.c_str(), one, one);
  EXPECT_EQ(missing.failed_step, spectrum_file_step::create);
  EXPECT_EQ(missing.error_number, ENOENT);

  ASSERT_EQ(mkdir(target_.c_str(), 0755), 0);
  put(target_ + "/inside.txt", "kept");
  const spectrum_file_result directory = write_spectrum_file(target_.c_str(), one, one);
  EXPECT_EQ(directory.failed_step, spectrum_file_step::replace);
  EXPECT_EQ(directory.error_number, EISDIR);
  EXPECT_TRUE(std::filesystem::is_directory(target_));
  EXPECT_EQ(contents_of(target_ + "/inside.txt"), "kept");
  EXPECT_EQ(entries(), std::set<std::string>{"EIS_full.txt"});

  EXPECT_STREQ(step_name(spectrum_file_step::create), "create");
  EXPECT_STREQ(step_name(spectrum_file_step::write), "write");
  EXPECT_STREQ(step_name(spectrum_file_step::replace), "replace");
}

// A full disk, simulated by a file-size limit in a child process whose
// SIGXFSZ does what it does by default, end the process: the write fails with
// EFBIG instead, the earlier file keeps its contents, and SIGXFSZ is as it was
// afterwards.
TEST_F(SpectrumFile, FileSizeLimitFailsAndKeepsTheEarlierFile) {
  put(target_, "earlier run\n");
  const std::vector<double> values(2000, 1.0);
  const pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    std::signal(SIGXFSZ, SIG_DFL);
    const rlimit limit{4096, 4096};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(10);
    const spectrum_file_result result = write_spectrum_file(target_.c_str(), values, values);
    if (result.failed_step != spectrum_file_step::write) _exit(11);
    if (result.error_number != EFBIG) _exit(12);
    struct sigaction after {};
    if (sigaction(SIGXFSZ, nullptr, &after) != 0 || after.sa_handler != SIG_DFL) _exit(13);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0)
      << "10: no limit set, 11: not the write failed, 12: not EFBIG, 13: SIGXFSZ not restored";
  EXPECT_EQ(contents_of(target_), "earlier run\n");
  EXPECT_EQ(entries(), std::set<std::string>{"EIS_full.txt"});
}

}  // namespace
}  // namespace eis
