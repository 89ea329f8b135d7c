#include "model/files/removal_on_signal.h"

#include <limits.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

namespace eis {

namespace {

// The file that the handler removes. A signal handler receives nothing but
// the signal number, so the name it needs must live where the handler can
// reach it: this is the one piece of global mutable state of the program. The
// name is read only by the handler, and only while the flag says it is whole:
// the thread that writes it blocks the signals, but another thread of the
// process may take one meanwhile.
char g_file_to_remove[PATH_MAX];
std::atomic<bool> g_file_named{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the handler reads the flag");

extern "C" void remove_file_and_end(int signal_number) {
  // unlink, sigaction and raise are async-signal-safe, as are lock-free
  // atomics. The raised signal is held until the handler returns, and then
  // ends the process by default.
  if (g_file_named.load(std::memory_order_acquire)) unlink(g_file_to_remove);
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  sigaction(signal_number, &default_action, nullptr);
  raise(signal_number);
}

}  // namespace

void removal_on_signal::arm(const char* path) {
  disarm();
  std::strncpy(g_file_to_remove, path, sizeof g_file_to_remove - 1);
  g_file_to_remove[sizeof g_file_to_remove - 1] = '\0';
  g_file_named.store(true, std::memory_order_release);
  struct sigaction removal {};
  removal.sa_handler = remove_file_and_end;
  removal.sa_mask = termination_signals();
  removal.sa_flags = SA_RESTART;
  for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
    if (sigismember(&removal.sa_mask, signal_number) != 1) continue;
    struct sigaction current {};
    if (sigaction(signal_number, nullptr, &current) != 0 || current.sa_handler != SIG_DFL) continue;
    installed_[signal_number] = sigaction(signal_number, &removal, &previous_[signal_number]) == 0;
  }
  armed_ = true;
}

void removal_on_signal::disarm() {
  if (!armed_) return;
  for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
    if (installed_[signal_number]) sigaction(signal_number, &previous_[signal_number], nullptr);
    installed_[signal_number] = false;
  }
  g_file_named.store(false, std::memory_order_release);
  armed_ = false;
}

}  // namespace eis
