#pragma once

// Running the built programs in a scratch directory, for the end-to-end tests.

#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/sanitized_build.h"
#include "tests/support/scratch_files.h"

namespace eis::testing {

struct program {
  const char* path;
  const char* spectrum_file;
  const char* other_spectrum_file;
};

inline constexpr program kPrograms[] = {
    {EIS_N27_PROGRAM, "EIS_full.txt", "EIS2_full.txt"},
    {EIS_N25_PROGRAM, "EIS2_full.txt", "EIS_full.txt"},
};

inline constexpr const char* kSingularMessage = "The matrix A is numerically singular";

// A file of the bundled example.
inline std::string bundled(const char* name) {
  return contents_of(std::string(EIS_EXAMPLES_DIR) + "/" + name);
}

struct run_options {
  rlim_t file_size = RLIM_INFINITY;      // as `ulimit -f`: a write past it raises SIGXFSZ
  rlim_t address_space = RLIM_INFINITY;  // as `ulimit -v`: allocations past it fail
  unsigned seconds = 0;                  // a run still going then is a hang: SIGALRM ends it
  // A command that runs the program, such as strace with its options; the
  // program's path follows its words.
  std::vector<std::string> wrapper = {};
  std::string preload = "";  // LD_PRELOAD of the program
  int cpus = 0;              // run on this many of the CPUs allowed here (0: all)
};

// The number of CPUs this process may run on.
inline int allowed_cpu_count() {
  cpu_set_t mask;
  return sched_getaffinity(0, sizeof mask, &mask) == 0 ? CPU_COUNT(&mask) : 1;
}

// Keeps the first `count` CPUs of this process's affinity mask; false where it
// has fewer.
inline bool restrict_to_cpus(int count) {
  cpu_set_t allowed;
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return false;
  cpu_set_t kept;
  CPU_ZERO(&kept);
  for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < count; ++cpu) {
    if (CPU_ISSET(cpu, &allowed)) {
      CPU_SET(cpu, &kept);
      ++taken;
    }
  }
  return CPU_COUNT(&kept) == count && sched_setaffinity(0, sizeof kept, &kept) == 0;
}

// Starts the program in `work` with standard input from /dev/null (so that the
// wait after a missing input file ends at once) and standard output and error
// into the named files, /dev/null where a name is empty. It dumps no core.
inline pid_t start_program(const char* path, const std::string& work,
                           const std::string& out_path = "", const std::string& err_path = "",
                           const run_options& options = {}) {
  const pid_t child = fork();
  if (child != 0) return child;
  auto open_output = [](const std::string& name) {
    return open(name.empty() ? "/dev/null" : name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  };
  const int in = open("/dev/null", O_RDONLY);
  const int out = open_output(out_path);
  const int err = open_output(err_path);
  if (in < 0 || out < 0 || err < 0 || chdir(work.c_str()) != 0) _exit(127);
  dup2(in, STDIN_FILENO);
  dup2(out, STDOUT_FILENO);
  dup2(err, STDERR_FILENO);
  const auto set_limit = [](int resource, rlim_t value) {
    const rlimit limit{value, value};
    if (setrlimit(resource, &limit) != 0) _exit(126);
  };
  set_limit(RLIMIT_CORE, 0);
  if (options.file_size != RLIM_INFINITY) set_limit(RLIMIT_FSIZE, options.file_size);
  if (options.address_space != RLIM_INFINITY) set_limit(RLIMIT_AS, options.address_space);
  if (options.seconds != 0) alarm(options.seconds);
  if (!options.preload.empty()) setenv("LD_PRELOAD", options.preload.c_str(), 1);
  if (options.cpus != 0 && !restrict_to_cpus(options.cpus)) _exit(126);
  std::vector<char*> command;
  for (const std::string& word : options.wrapper)
    command.push_back(const_cast<char*>(word.c_str()));
  command.push_back(const_cast<char*>(path));
  command.push_back(nullptr);
  execvp(command[0], command.data());
  _exit(127);
}

// Waits for a started program, retrying when a signal interrupts the wait.
inline int wait_for(pid_t child) {
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

struct outcome {
  std::string out;
  std::string err;
  int status = -1;  // exit status, or -1 when the program did not exit normally
  int signal = 0;   // the signal that ended it, if one did
};

// Runs the program in `work` to its end, its output captured in `capture`.
inline outcome run_program(const char* path, const std::string& work,
                           const scratch_directory& capture, const run_options& options = {}) {
  const pid_t child = start_program(path, work, capture / "stdout", capture / "stderr", options);
  const int status = child > 0 ? wait_for(child) : 0;
  outcome result;
  if (child > 0 && WIFEXITED(status)) result.status = WEXITSTATUS(status);
  if (child > 0 && WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  result.out = contents_of(capture / "stdout");
  result.err = contents_of(capture / "stderr");
  return result;
}

}  // namespace eis::testing
