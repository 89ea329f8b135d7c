#pragma once

#include <signal.h>

#include "model/files/signal_guards.h"

namespace eis {

// While armed, a termination signal (termination_signals) removes the named
// file and then ends the process as it would have without the handler. Only
// the signals whose action is the default one are taken over: one that the
// process ignores (as under nohup) stays ignored, and one that it handles
// stays handled. One object at a time may be armed in a process.
class removal_on_signal {
 public:
  removal_on_signal() = default;
  ~removal_on_signal() { disarm(); }
  removal_on_signal(const removal_on_signal&) = delete;
  removal_on_signal& operator=(const removal_on_signal&) = delete;

  // Both with the termination signals blocked (termination_signals_blocked),
  // so that no handler runs while its file name changes. path must be shorter
  // than PATH_MAX.
  void arm(const char* path);
  void disarm();

 private:
  // Indexed by the signal number.
  bool armed_ = false;
  bool installed_[NSIG] = {};
  struct sigaction previous_[NSIG] = {};
};

}  // namespace eis
