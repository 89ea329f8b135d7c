#include "model/files/signal_guards.h"

#include <pthread.h>

namespace eis {

termination_signals_blocked::termination_signals_blocked() {
  sigset_t blocked;
  sigemptyset(&blocked);
  for (const int signal_number : kTerminationSignals) sigaddset(&blocked, signal_number);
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
