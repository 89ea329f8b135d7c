/*
 * Builds the set of catchable signals that end the process by default, plus two scoped guards: one
 * blocks that set for the calling thread, the other ignores one signal; each restores the prior
 * state when destroyed.
 */
#include "model/files/signal_guards.h"

#include <pthread.h>

namespace eis {

sigset_t termination_signals() {
  static constexpr int kNamedSignals[] = {
      SIGHUP,    SIGINT,  SIGQUIT,   SIGTRAP, SIGUSR1, SIGUSR2, SIGPIPE, SIGALRM, SIGTERM,
#ifdef SIGSTKFLT
      SIGSTKFLT,
#endif
      SIGXCPU,   SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO,
#ifdef SIGPWR
      SIGPWR,
#endif
      SIGSYS,
  };
  sigset_t signals;
  sigemptyset(&signals);
  for (const int signal_number : kNamedSignals) sigaddset(&signals, signal_number);
  // Every real-time signal from SIGRTMIN to SIGRTMAX is added, as each ends the process by
  // default.
  for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number) {
    sigaddset(&signals, signal_number);
  }
  return signals;
}

termination_signals_blocked::termination_signals_blocked() {
  const sigset_t blocked = termination_signals();
  // The prior mask is kept so that the destructor restores it exactly, leaving signals that an
  // enclosing guard blocked still blocked.
  pthread_sigmask(SIG_BLOCK, &blocked, &previous_);
}

termination_signals_blocked::~termination_signals_blocked() {
  pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

signal_ignored::signal_ignored(int signal_number) : signal_number_(signal_number) {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(signal_number_, &ignore, &previous_);
}

signal_ignored::~signal_ignored() { sigaction(signal_number_, &previous_, nullptr); }

}  // namespace eis
