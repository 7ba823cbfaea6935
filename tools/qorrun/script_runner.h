// Runs parsed qorrun scripts against a loaded driver through the host runtime stand-in, and
// writes what each statement did (readable lines, or one JSON object per line).
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "base/records.h"
#include "tools/qorrun/script_parser.h"

namespace qorrun {

// Exit statuses of a run.
constexpr int kExitOk = 0;
constexpr int kExitExpectationFailed = 1;
constexpr int kExitScriptError = 2;

struct RunOptions {
  bool json = false;
  const DrvReg* driver = nullptr;  // the loaded driver's registration record
};

// Runs the statements in order. Answers kExitOk, kExitExpectationFailed (every statement ran,
// some expectation did not hold; each is reported on err with its line) or kExitScriptError
// (the run stopped at a statement that could not run, reported on err as "line N: ...").
// At the end, snapshots the script left are freed, every declared file is released and
// temporary folders are removed, whatever the outcome. Not thread-safe: one run at a time per
// thread (the host's string stack and error state are the calling thread's).
int runScript(const std::vector<Statement>& statements, const RunOptions& options,
              std::ostream& out, std::ostream& err);

}  // namespace qorrun
