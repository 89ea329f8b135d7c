// The whole driver on a pair of fuzzed input files, with the small
// configuration of 5 nodes. Each input runs in a process of its own, because
// the singular stop ends the process; it works in a directory that holds
// the two files and a spectrum file of an earlier run. The run must end with
// status 0 and a complete spectrum file (one well-formed line per frequency
// read), or with the singular stop (status 1) and the earlier file unchanged;
// standard error holds only warnings before that, and one that counts the lines
// that are not finite exactly where there are such lines. Both input files
// exist and can be read, so status 2 (an input, output or memory failure)
// is a fault here.
//
// Input: "pars.txt", a byte '|', then "freq.txt", cut to its first
// kMaxFrequencyBytes bytes so that no input asks for many frequencies.

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/small_configuration.h"
#include "model/files/read_values.h"
#include "tests/support/spectrum_text.h"

namespace {

constexpr std::size_t kMaxFrequencyBytes = 512;
constexpr unsigned kChildSecondsLimit = 20;
constexpr int kMaxFrequencies = 1000;
constexpr int kParameterCount = 28;
constexpr std::string_view kEarlierRun = "earlier run\n";
constexpr std::string_view kSingularMessage = "The matrix A is numerically singular";

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "run_fuzzer: %s\n", what.c_str());
  std::abort();
}

struct sandbox {
  std::string work;    // the child's working directory
  std::string errors;  // the child's standard error
  const char* spectrum_file = eis::fuzz::small_configuration().spectrum_file;
};

const sandbox& the_sandbox() {
  static const sandbox box = [] {
    std::string pattern = std::filesystem::temp_directory_path() / "run_fuzzer.XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) fail("cannot create a temporary directory");
    sandbox made;
    made.work = pattern + "/work";
    made.errors = pattern + "/stderr";
    return made;
  }();
  return box;
}

void put(const std::string& path, std::string_view contents) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
  if (!out.flush()) fail("cannot write " + path);
}

std::string contents_of(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::set<std::string> entries_of(const std::string& directory) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// The child: the small driver in the work directory, nothing to read on standard
// input, standard output discarded.
[[noreturn]] void run_driver(const sandbox& box) {
  alarm(kChildSecondsLimit);
  const int null_device = open("/dev/null", O_RDWR);
  const int errors = open(box.errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (null_device < 0 || errors < 0 || chdir(box.work.c_str()) != 0) _exit(120);
  dup2(null_device, STDIN_FILENO);
  dup2(null_device, STDOUT_FILENO);
  dup2(errors, STDERR_FILENO);
  // Leaks are the sanitizer test suite's and valgrind's to find; the check at
  // exit would take most of the time of a run.
  setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
  execl(EIS_SMALL_DRIVER, EIS_SMALL_DRIVER, static_cast<char*>(nullptr));
  _exit(121);
}

// Standard error before the end of the run holds whole warning lines only.
bool only_warnings(std::string_view text) {
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    if (end == std::string_view::npos || text.substr(0, 9) != "warning: ") return false;
    text.remove_prefix(end + 1);
  }
  return true;
}

int frequency_count(const std::string& path) {
  std::vector<double> values(kMaxFrequencies);
  return eis::read_values(path.c_str(), values).count;
}

// The warning about lines that are not finite, as it must appear for this
// spectrum: "" where every line is finite.
std::string expected_non_finite_warning(std::string_view spectrum, int count) {
  int non_finite = 0;
  while (!spectrum.empty()) {
    const std::size_t end = spectrum.find('\n');
    const std::string_view line = spectrum.substr(0, end);
    non_finite +=
        line.find("nan") != std::string_view::npos || line.find("inf") != std::string_view::npos;
    spectrum.remove_prefix(end == std::string_view::npos ? spectrum.size() : end + 1);
  }
  if (non_finite == 0) return "";
  return "warning: the spectrum is not finite at " + std::to_string(non_finite) + " of " +
         std::to_string(count) + " frequencies, the first ";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const sandbox& box = the_sandbox();
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t separator = input.find('|');
  const std::string_view parameters = input.substr(0, separator);
  const std::string_view frequencies = separator == std::string_view::npos
                                           ? std::string_view()
                                           : input.substr(separator + 1, kMaxFrequencyBytes);

  std::filesystem::remove_all(box.work);
  std::filesystem::create_directory(box.work);
  const std::string spectrum_path = box.work + "/" + box.spectrum_file;
  put(box.work + "/pars.txt", parameters);
  put(box.work + "/freq.txt", frequencies);
  put(spectrum_path, kEarlierRun);
  const std::set<std::string> expected_entries = {"pars.txt", "freq.txt", box.spectrum_file};

  // Read here as well, so that the fuzzer sees the coverage of reading.
  std::vector<double> pars(kParameterCount);
  eis::read_values((box.work + "/pars.txt").c_str(), pars);
  const int count = frequency_count(box.work + "/freq.txt");

  std::fflush(nullptr);
  const pid_t child = fork();
  if (child < 0) fail("cannot fork");
  if (child == 0) run_driver(box);
  int status = 0;
  // libFuzzer's timer signal interrupts the wait.
  pid_t waited = -1;
  do {
    waited = waitpid(child, &status, 0);
  } while (waited < 0 && errno == EINTR);
  if (waited != child) fail("lost the child");
  const std::string errors = contents_of(box.errors);
  if (!WIFEXITED(status)) {
    fail("the driver did not exit normally (signal " + std::to_string(WTERMSIG(status)) +
         "); stderr:\n" + errors);
  }
  const std::string spectrum = contents_of(spectrum_path);
  switch (WEXITSTATUS(status)) {
    case 0:
      if (!only_warnings(errors)) fail("status 0 with stderr:\n" + errors);
      if (!eis::testing::is_complete_spectrum(spectrum, static_cast<std::size_t>(count))) {
        fail("incomplete spectrum file for " + std::to_string(count) + " frequencies:\n" +
             spectrum);
      }
      if (const std::string warning = expected_non_finite_warning(spectrum, count);
          warning.empty() ? errors.find("not finite") != std::string::npos
                          : errors.find(warning) == std::string::npos) {
        fail("the warning about lines that are not finite does not fit the spectrum; stderr:\n" +
             errors);
      }
      break;
    case 1: {
      const std::string_view text = errors;
      if (!text.ends_with(kSingularMessage) ||
          !only_warnings(text.substr(0, text.size() - kSingularMessage.size()))) {
        fail("status 1 with stderr:\n" + errors);
      }
      if (spectrum != kEarlierRun) fail("the singular stop changed the earlier spectrum file");
      break;
    }
    default:
      fail("status " + std::to_string(WEXITSTATUS(status)) + " with stderr:\n" + errors);
  }
  if (entries_of(box.work) != expected_entries) fail("the run left other files behind");
  return 0;
}
