// Runs parsed qorrun scripts against a loaded driver through the host runtime stand-in, and
// writes what each statement did (readable lines, or one JSON object per line).
#pragma once

#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "base/records.h"
#include "tools/qorrun/byte_text.h"
#include "tools/qorrun/script_parser.h"

namespace qorrun {

// Exit statuses of a run.
constexpr int kExitOk = 0;
constexpr int kExitExpectationFailed = 1;
constexpr int kExitScriptError = 2;
// The output's reader has gone (a closed pipe): the conventional status of a process ended by
// SIGPIPE, 128 + 13, reached after every file is released.
constexpr int kExitReaderGone = 141;

// The exit status for a write of the runner's own output that failed with `error` (an errno,
// 0 when unknown): a reader that has gone ends the run quietly; any other failure (a full
// disk) is reported on err and answers kExitScriptError.
int outputFailureStatus(int error, std::ostream& err);

struct RunOptions {
  bool json = false;
  const DrvReg* driver = nullptr;  // the loaded driver's registration record
  std::string scriptName = "-";    // messages read SCRIPTNAME:LINE: what
  // Variables the script starts with (--set NAME=VALUE), as texts.
  std::vector<std::pair<std::string, std::string>> variables;
  TextForm textForm = TextForm::ascii;  // how the readable output shows bytes beyond ASCII
  bool lockProgress = false;  // a timed LOCK shows how long it has waited on standard error
  bool interactive = false;   // a script error is reported and the session goes on
  // Shows `help`'s readable list a screen at a time; answers false when it did not (null: no
  // paging, as in a script).
  bool (*pageText)(const std::string& text) = nullptr;
  // The first statement that answers an error no `expect error` checks ends the run (exit 1);
  // `set strict` in the script turns it on too.
  bool strict = false;
  bool progress = false;  // a long map or repeat shows a progress line on standard error
};

// A run fed one statement at a time (the interactive prompt; runScript uses it too). The
// destructor tidies up as finish() does if finish() was not called.
class Session {
 public:
  Session(const RunOptions& options, std::ostream& out, std::ostream& err);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Runs one statement. Answers false when the run must end: a script error (unless
  // interactive), a failed write of the output, a memory failure or a stop request.
  bool run(const Statement& statement);
  // Tidies up (snapshots, files, temporary folders), then reports what ended the run; answers
  // the exit status: a stop signal's 128 + N first, then 2, 1 or 0 as runScript documents.
  int finish();
  // Whether the run cannot go on (its output failed, memory ran out, a script error).
  bool broken() const { return status_ != kExitOk; }

 private:
  struct Runner;
  std::unique_ptr<Runner> runner_;
  int status_ = 0;
  bool finished_ = false;
};

// Runs the statements in order. Answers kExitOk, kExitExpectationFailed (some expectation did
// not hold, each reported on err with its line, or a statement answered an error that no
// `expect error` right after it checked; with strict the first such statement ends the run)
// or kExitScriptError
// (the run stopped at a statement that could not run, reported on err as "NAME:N: ...", or
// its output could not be written, or memory ran out).
// At the end, snapshots the script left are freed, every declared file is released and
// temporary folders are removed, whatever the outcome. Not thread-safe: one run at a time per
// thread (the host's string stack and error state are the calling thread's).
int runScript(const std::vector<Statement>& statements, const RunOptions& options,
              std::ostream& out, std::ostream& err);

}  // namespace qorrun
