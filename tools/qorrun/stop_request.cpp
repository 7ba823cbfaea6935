// The stop request: one flag set from the signal handler, read between statements.
#include "tools/qorrun/stop_request.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include "host/file_statements.h"

namespace qorrun {

namespace {

volatile sig_atomic_t requested = 0;
int wakeUp[2] = {-1, -1};  // the handler writes a byte to [1]; waits poll [0] as well

void onStopSignal(int signal) {
  const int saved = errno;
  requested = signal;
  __OsCancelWaits(1);
  if (wakeUp[1] >= 0 && write(wakeUp[1], "", 1) < 0) {
    // full: a byte is already there to wake the wait
  }
  errno = saved;
}

}  // namespace

void installStopHandlers() {
  if (wakeUp[0] < 0 && pipe2(wakeUp, O_CLOEXEC | O_NONBLOCK) != 0) wakeUp[0] = wakeUp[1] = -1;
  struct sigaction action {};
  action.sa_handler = onStopSignal;
  sigemptyset(&action.sa_mask);
  // Writes of the output go on after the signal (the run stops between statements); the
  // prompt watches stopDescriptor() while it waits for a key.
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  signal(SIGPIPE, SIG_IGN);
}

int stopSignal() {
  return requested;
}

int stopDescriptor() {
  return wakeUp[0];
}

void clearStopRequest() {
  requested = 0;
  __OsCancelWaits(0);
  char drained[64];
  while (wakeUp[0] >= 0 && read(wakeUp[0], drained, sizeof drained) > 0) {
  }
}

}  // namespace qorrun
