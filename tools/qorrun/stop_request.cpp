// The stop request: one flag set from the signal handler, read between statements.
#include "tools/qorrun/stop_request.h"

#include <signal.h>

#include "host/os_file.h"

namespace qorrun {

namespace {

volatile sig_atomic_t requested = 0;

void onStopSignal(int signal) {
  requested = signal;
  __OsCancelWaits(1);
}

}  // namespace

void installStopHandlers() {
  struct sigaction action {};
  action.sa_handler = onStopSignal;
  sigemptyset(&action.sa_mask);
  // Writes of the output go on after the signal; the prompt waits for input with poll,
  // which a signal always interrupts.
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  signal(SIGPIPE, SIG_IGN);
}

int stopSignal() {
  return requested;
}

void clearStopRequest() {
  requested = 0;
  __OsCancelWaits(0);
}

}  // namespace qorrun
