// The parser of qorrun scripts: turns the script text into statements and checks everything
// that can be checked before anything runs (statement forms, declared files, variables set
// before their use), so a script error stops the run before its first statement.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tools/qorrun/operation_statements.h"
#include "tools/qorrun/script_lexer.h"

namespace qorrun {

enum class StatementKind {
  operation,     // a row of the operation table
  rawOperation,  // op F CODE [SLOT ...] [text "A" ...]
  declareFile,   // file F name=... [options]
  record,        // record F "TEXT"
  field,         // field F NAME "TEXT"
  fill,          // fill F "TEXT"
  show,          // show F
  expect,        // expect error|result|text|record|file ...
  builder,       // builder "DRIVERSTRING"
  import,        // import F
  dialog,        // dialog choose "PATH" ["NAME" ...] | dialog cancel | dialog error N
  print,         // print ITEM ...
  tmpdir,        // tmpdir [keep] as NAME
  mkdir,         // mkdir "PATH"
  cat,           // cat "PATH"
  write,         // write "PATH" "BYTES"
  repeat,        // repeat N STATEMENT | repeat STATEMENT until error [max N]
  map,           // map F [FROM [COUNT]]
  help,          // help
  setting,       // set strict (subject: the setting's name)
};

struct Statement {
  int line = 0;
  StatementKind kind = StatementKind::print;
  std::string keyword;
  std::string source;                             // the statement as written
  std::string file;                               // the file it names, "" for none
  const OperationStatement* operation = nullptr;  // kind operation
  std::vector<Token> operands;                    // after the file (op: the code and the slots)
  std::vector<Token> texts;                       // op: the strings after `text`
  std::vector<Token> options;                     // file: name=..., record=..., ...
  std::vector<std::string> flags;  // file: create, oem, ...; tmpdir: keep; expect dialog: what
  // expect: error, result, text, record, file, description or dialog; field: label; dialog: choose,
  // cancel or error
  std::string subject;
  std::string asName;  // the variable set by `as NAME`, "" for none
  // repeat: the statement it runs (one element); operands hold the count (N form) or the
  // limit (until form, none when not given).
  std::vector<Statement> inner;
  bool untilError = false;
};

struct ParseResult {
  std::vector<Statement> statements;
  int errorLine = 0;  // 0: no error
  std::string error;  // what is wrong, without the line number
};

// `presetVariables` are known to the script before its first line (--set NAME=VALUE).
ParseResult parseScript(const std::string& text,
                        const std::vector<std::string>& presetVariables = {});

// A script given a line at a time (the prompt): each line is checked against the files and
// variables of the lines accepted before it and numbered with the count of lines given so
// far, rejected ones included. A line with a mistake is forgotten.
class LineParser {
 public:
  explicit LineParser(const std::vector<std::string>& presetVariables = {});
  ~LineParser();
  LineParser(const LineParser&) = delete;
  LineParser& operator=(const LineParser&) = delete;

  // The line's statement (none for a blank line or a comment), or its error.
  ParseResult parse(const std::string& lineText);
  // The files the lines so far have declared.
  std::vector<std::string> files() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Every statement keyword with a one-line description, in the order `help` lists them.
struct KeywordHelp {
  std::string usage;
  std::string what;
};
std::vector<KeywordHelp> statementHelp();

// Every statement keyword: the operation statements', then the others'.
std::vector<std::string> statementKeywords();

// The known keyword closest to a misspelt one, or "" when none is close.
std::string closestKeyword(const std::string& word);

// The error for a repeat count (or limit) below 0, which would wrap round to one no run
// reaches; the runner gives it for a count from a variable.
std::string negativeRepeatCount(int64_t count);

// The error for map's FROM (`from`) or COUNT operand that is below 0, or a FROM beyond the
// last pointer, or "" when the value fits; the runner checks a value from a variable.
std::string mapOperandProblem(bool from, uint64_t value);

}  // namespace qorrun
