// The interactive prompt: statements typed on a terminal run as they are entered.
#pragma once

#include <string>
#include <vector>

#include "tools/qorrun/script_runner.h"

namespace qorrun {

// Whether this build edits the prompt's lines (libedit) or reads plain lines.
bool promptEditsLines();

// Reads statements from the terminal until Ctrl-D (or SIGTERM), running each one when it is
// entered; a mistake is reported and the session goes on. Ctrl-C clears the line being
// typed, or ends the statement that runs (a LOCK that waits). The end is a script's end:
// every file is released, and the exit status is the run's.
int runInteractive(RunOptions options, const std::vector<std::string>& presetNames);

}  // namespace qorrun
