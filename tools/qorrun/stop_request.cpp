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
  action.sa_flags = 0;  // no SA_RESTART: a blocked read of the script returns at once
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
