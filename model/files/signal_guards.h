#pragma once

#include <signal.h>

namespace eis {

// The signals whose default action ends the process and that a process can
// catch, but for the five that a fault of the program itself raises (SIGSEGV,
// SIGBUS, SIGILL, SIGFPE, SIGABRT), which are left as they are. Users, the
// system and batch systems send them to end a run: SIGHUP, SIGINT, SIGQUIT
// and SIGTERM, SIGUSR1, SIGALRM or SIGXCPU before a job's time is up, SIGPIPE
// from a reader that went away, the real-time signals. A file that exists
// under a temporary name must not outlive them.
sigset_t termination_signals();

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
