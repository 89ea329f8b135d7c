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
#include <fstream>
#include <iterator>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "tests/support/scratch_files.h"

namespace eis {
namespace {

using testing::contents_of;
using testing::put;

class SpectrumFile : public ::testing::Test {
 protected:
  std::set<std::string> entries() const { return directory_.entries(); }

  testing::scratch_directory directory_{"spectrum_file_test"};
  const std::string target_ = directory_ / "EIS_full.txt";
};

TEST_F(SpectrumFile, WritesOneLinePerFrequencyAndNothingElse) {
  const double z_real[] = {1.0, -0.0, 0x1p-24};
  const double minus_z_imag[] = {0x1p-24, 1e100, -std::numeric_limits<double>::infinity()};
  std::string error;
  ASSERT_TRUE(write_spectrum_file(target_.c_str(), z_real, minus_z_imag, &error)) << error;
  EXPECT_EQ(contents_of(target_),
            "1.000000000000000e+00, 5.960464477539063e-08\n"
            "-0.000000000000000e+00, 1.000000000000000e+100\n"
            "5.960464477539063e-08, -inf\n");
  EXPECT_EQ(entries(), std::set<std::string>{"EIS_full.txt"});
}

TEST_F(SpectrumFile, NoFrequenciesGiveAnEmptyFile) {
  std::string error;
  ASSERT_TRUE(write_spectrum_file(target_.c_str(), {}, {}, &error)) << error;
  ASSERT_TRUE(std::filesystem::is_regular_file(target_));
  EXPECT_EQ(std::filesystem::file_size(target_), 0u);
  EXPECT_EQ(entries(), std::set<std::string>{"EIS_full.txt"});
}

TEST_F(SpectrumFile, ReplacesAnEarlierLongerFileWhole) {
  put(target_, std::string(5000, 'x'));
  const double one[] = {1.0};
  std::string error;
  ASSERT_TRUE(write_spectrum_file(target_.c_str(), one, one, &error)) << error;
  EXPECT_EQ(contents_of(target_), "1.000000000000000e+00, 1.000000000000000e+00\n");
}

// Permissions follow the umask as for any new file, not the private mode of
// a temporary file.
TEST_F(SpectrumFile, NewFileGetsTheUsualPermissions) {
  const mode_t previous = umask(022);
  std::string error;
  const bool written = write_spectrum_file(target_.c_str(), {}, {}, &error);
  umask(previous);
  ASSERT_TRUE(written) << error;
  struct stat status {};
  ASSERT_EQ(stat(target_.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0644u);
}

TEST_F(SpectrumFile, DirectoryInThePlaceOfTheFileFailsAndStaysAsItWas) {
  ASSERT_EQ(mkdir(target_.c_str(), 0755), 0);
  put(target_ + "/inside.txt", "kept");
  const double one[] = {1.0};
  std::string error;
  EXPECT_FALSE(write_spectrum_file(target_.c_str(), one, one, &error));
  EXPECT_NE(error.find(target_), std::string::npos) << error;
  EXPECT_NE(error.find(std::strerror(EISDIR)), std::string::npos) << error;
  EXPECT_TRUE(std::filesystem::is_directory(target_));
  EXPECT_EQ(contents_of(target_ + "/inside.txt"), "kept");
  EXPECT_EQ(entries(), std::set<std::string>{"EIS_full.txt"});
}

TEST_F(SpectrumFile, MissingDirectoryFailsWithTheReason) {
  const std::string target = directory_ / "no_such_directory/EIS_full.txt";
  std::string error;
  EXPECT_FALSE(write_spectrum_file(target.c_str(), {}, {}, &error));
  EXPECT_NE(error.find(target), std::string::npos) << error;
  EXPECT_NE(error.find(std::strerror(ENOENT)), std::string::npos) << error;
}

// A full disk, simulated by a file-size limit in a child process: the write
// fails with EFBIG (SIGXFSZ ignored), and the earlier file keeps its contents.
TEST_F(SpectrumFile, FileSizeLimitFailsAndKeepsTheEarlierFile) {
  put(target_, "earlier run\n");
  const std::vector<double> values(2000, 1.0);
  const pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{4096, 4096};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(10);
    std::string error;
    if (write_spectrum_file(target_.c_str(), values, values, &error)) _exit(11);
    if (error.find(target_) == std::string::npos) _exit(12);
    if (error.find(std::strerror(EFBIG)) == std::string::npos) _exit(13);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0)
      << "10: no limit set, 11: write reported success, 12: message lacks the file name, "
         "13: message lacks the reason";
  EXPECT_EQ(contents_of(target_), "earlier run\n");
  EXPECT_EQ(entries(), std::set<std::string>{"EIS_full.txt"});
}

}  // namespace
}  // namespace eis
