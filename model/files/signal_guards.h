#pragma once

#include <signal.h>

namespace eis {

// The signals by which a user or the system asks a process to end. A file
// that exists under a temporary name must not outlive them.
inline constexpr int kTerminationSignals[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM};

// Holds the termination signals back from the calling thread while it lives;
// one that arrives meanwhile is delivered at the end.
class termination_signals_blocked {
 public:
  termination_signals_blocked();
  ~termination_signals_blocked();
  termination_signals_blocked(const termination_signals_blocked&) = delete;
  termination_signals_blocked& operator=(const termination_signals_blocked&) = delete;

 private:
  sigset_t previous_{};
};

// Ignores one signal while it lives, then restores what the process did with
// it before. For SIGXFSZ: a write past the file-size limit then fails with
// EFBIG, which can be reported, instead of ending the process.
class signal_ignored {
 public:
  explicit signal_ignored(int signal_number);
  ~signal_ignored();
  signal_ignored(const signal_ignored&) = delete;
  signal_ignored& operator=(const signal_ignored&) = delete;

 private:
  int signal_number_;
  struct sigaction previous_ {};
};

}  // namespace eis
