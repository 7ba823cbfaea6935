// SIGINT and SIGTERM ask the run to stop: the statement that runs ends (a LOCK that waits for
// as long as another program holds the file stops waiting), no further statement starts, and
// the normal end releases every declared file.
#pragma once

namespace qorrun {

// Installs the handlers (and ignores SIGPIPE, so a closed output is a failed write that the
// runner reports rather than the end of the process).
void installStopHandlers();

// The signal that asked the run to stop, 0 when none did.
int stopSignal();
inline bool stopRequested() {
  return stopSignal() != 0;
}

// A descriptor that becomes readable when a stop is requested (-1 before the handlers are
// installed), so that a wait for input can watch for both without a race.
int stopDescriptor();

// Forgets a request (the prompt's Ctrl-C clears the line and goes on).
void clearStopRequest();

// The exit status for a run ended by a signal: 128 + its number.
inline int stopExitStatus(int signal) {
  return 128 + signal;
}

}  // namespace qorrun
