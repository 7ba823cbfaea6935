// The script parser: statement forms and the checks made before a script runs.
#include "tools/qorrun/script_parser.h"

#include <algorithm>
#include <cctype>
#include <set>
#include <sstream>

#include "tools/qorrun/layout_syntax.h"

namespace qorrun {

namespace {

// Turns script text into checked statements and stops at the first mistake. Each line is lexed,
// then dispatched on its first word to a method that checks the operands and fills a Statement;
// repeat sends its body back through the same dispatch. The parser carries the declared files, the
// variables set so far and whether an operation has been seen from line to line, so a name must be
// introduced before it is used. A whole script is parsed in one call, while the line parser keeps
// that state between calls and restores it after a refused line.
constexpr const char* kFileFlags[] = {"create", "oem", "nolock", "keep", "notrace", "handles"};
// Each of these is written WORD=VALUE. `record` takes a number and the others a text; `key` and
// `memo` may be given more than once.
constexpr const char* kFileOptions[] = {"name",   "record", "driver", "owner",
                                        "layout", "key",    "memo"};

// Compares contents, since each entry is turned into a string comparison. The list must be an
// array of C strings that the loop can range over.
bool isOneOf(const std::string& word, const auto& list) {
  for (const char* entry : list) {
    if (word == entry) return true;
  }
  return false;
}

// The answer carries its article so that it can be set straight into a message after "not" or
// "is".
const char* kindName(const Token& token) {
  switch (token.kind) {
    case TokenKind::word:
      return "a word";
    case TokenKind::number:
      return "a number";
    case TokenKind::string:
      return "a string";
    case TokenKind::variable:
      return "a variable";
    case TokenKind::option:
      return "an option";
  }
  return "a token";
}

// State shared by all statements of a script. Names enter `files` and `variables` only once the
// statement that introduces them has passed its checks, so a statement can refer only to what
// earlier ones set up.
struct Parser {
  ParseResult result;
  std::set<std::string> files;
  std::set<std::string> variables;
  // Set by an operation, `op` or `import`, also inside a repeat, and never cleared while parsing
  // goes on. Most subjects of `expect` need it.
  bool hadOperation = false;
  // Counts from 1 once a line is being parsed; 0 in the result's errorLine means that there is no
  // error.
  int line = 0;

  // Keeps the first error only, so a caller may add a general message after a precise one without
  // hiding it. The answer is always false, which lets callers write `return fail(...)` or
  // `condition || fail(...)`.
  bool fail(const std::string& what) {
    if (result.errorLine == 0) {
      result.errorLine = line;
      result.error = what;
    }
    return false;
  }

  // Sets the error itself; callers only pass the false on.
  bool variableKnown(const std::string& name) {
    if (variables.count(name)) return true;
    return fail("unknown variable $" + name + " (no earlier statement sets it with `as " + name +
                "`)");
  }

  // Every variable a token refers to must have been set by an earlier statement.
  bool checkVariables(const Token& token) {
    switch (token.kind) {
      case TokenKind::variable:
        return variableKnown(token.text);
      case TokenKind::string:
        for (const StringPart& part : token.parts) {
          if (part.isVariable && !variableKnown(part.bytes)) return false;
        }
        return true;
      case TokenKind::option:
        // An option has exactly one value token, so `pos=$P` is checked by looking at the variable
        // behind the key.
        return checkVariables(token.value[0]);
      default:
        return true;
    }
  }

  // A variable counts as a number here and as a text in isTextOperand, because what it holds is
  // not known until the script runs.
  bool isNumberOperand(const Token& t) {
    return t.kind == TokenKind::number || t.kind == TokenKind::variable;
  }
  bool isTextOperand(const Token& t) {
    return t.kind == TokenKind::string || t.kind == TokenKind::variable;
  }

  // A text, or pos=N for the position text of pointer N.
  bool isPositionOperand(const Token& t) {
    return isTextOperand(t) ||
           (t.kind == TokenKind::option && t.text == "pos" && isNumberOperand(t.value[0]));
  }

  // Success also proves that the line has more than `at` tokens. Callers that ask for token 1 rely
  // on this when they take the operands from tokens.begin() + 2.
  bool fileOperand(const std::vector<Token>& tokens, size_t at, Statement* s) {
    if (at >= tokens.size() || tokens[at].kind != TokenKind::word) {
      return fail("'" + s->keyword + "' needs a file name");
    }
    s->file = tokens[at].text;
    if (!files.count(s->file)) return fail("unknown file " + s->file + " (declare it with `file`)");
    return true;
  }

  // Checks the operands against the shape in the statement's table row; s->operation must be set
  // before the call. The number of operands is tested first, then each one by its shape letter.
  bool operation(const std::vector<Token>& tokens, Statement* s) {
    const OperationStatement* row = s->operation;
    if (!fileOperand(tokens, 1, s)) return false;
    s->operands.assign(tokens.begin() + 2, tokens.end());
    const size_t count = s->operands.size();
    if (count < requiredOperands(row->shape) || count > allOperands(row->shape)) {
      return fail(std::string("wrong number of operands: ") + row->usage);
    }
    for (size_t i = 0; i < count; ++i) {
      const Token& t = s->operands[i];
      bool fits = false;
      // The letters are n for a number, s for a text, k for a number or a text, and p for a
      // position; a variable fits all four. Any other letter leaves `fits` false, so the operand
      // is refused.
      switch (shapeLetter(row->shape, count, i)) {
        case 'n':
          fits = isNumberOperand(t);
          break;
        case 's':
          fits = isTextOperand(t);
          break;
        case 'k':
          fits = isNumberOperand(t) || t.kind == TokenKind::string;
          break;
        case 'p':
          fits = isPositionOperand(t);
          break;
      }
      if (!fits) {
        // Operands are numbered from 1 after the file name: in `KEYWORD F A B`, A is operand 1.
        return fail(std::string("operand ") + std::to_string(i + 1) + " is " + kindName(t) +
                    ", which does not fit: " + row->usage);
      }
    }
    return true;
  }

  // Reads numbers up to the word `text` and position operands after it. With `op F 5 7 text "A"`,
  // the operands become 5 and 7, the loop stops at index 4, and "A" goes to the texts.
  bool rawOperation(const std::vector<Token>& tokens, Statement* s) {
    if (!fileOperand(tokens, 1, s)) return false;
    size_t at = 2;
    for (; at < tokens.size(); ++at) {
      const Token& t = tokens[at];
      if (t.kind == TokenKind::word && t.text == "text") break;
      if (!isNumberOperand(t)) {
        return fail(std::string("op takes numbers before `text`, not ") + kindName(t));
      }
      s->operands.push_back(t);
    }
    // Catches `op F` as well as `op F text "A"`, where the first loop stops before it has stored a
    // number.
    if (s->operands.empty()) return fail("op needs an operation code: op F CODE [SLOT ...]");
    // `at` is short of the end only when the loop stopped at `text`; the inner loop steps over
    // that word first.
    if (at < tokens.size()) {
      for (++at; at < tokens.size(); ++at) {
        if (!isPositionOperand(tokens[at])) {
          return fail(std::string("op takes strings after `text`, not ") + kindName(tokens[at]));
        }
        s->texts.push_back(tokens[at]);
      }
      if (s->texts.empty()) return fail("`text` needs at least one string");
    }
    return true;
  }

  // Words are taken as flags and WORD=VALUE tokens as options. The name is registered last, so a
  // declaration with a mistake does not make the file known.
  bool declareFile(const std::vector<Token>& tokens, Statement* s) {
    if (tokens.size() < 2 || tokens[1].kind != TokenKind::word) {
      return fail("file needs a name: file F name=\"PATH\" [options]");
    }
    s->file = tokens[1].text;
    if (files.count(s->file)) return fail("file " + s->file + " is declared twice");
    std::set<std::string> seen;
    for (size_t at = 2; at < tokens.size(); ++at) {
      const Token& t = tokens[at];
      if (t.kind == TokenKind::word) {
        if (!isOneOf(t.text, kFileFlags)) return fail("unknown file flag '" + t.text + "'");
        s->flags.push_back(t.text);
        continue;
      }
      if (t.kind != TokenKind::option || !isOneOf(t.text, kFileOptions)) {
        return fail(std::string("unknown file option: ") +
                    (t.kind == TokenKind::option ? t.text + "=" : kindName(t)));
      }
      // `key` and `memo` skip the test for duplicates and never enter `seen`. For the others,
      // insert answers false in `.second` when the option was already given.
      const bool repeatable = t.text == "key" || t.text == "memo";
      if (!repeatable && !seen.insert(t.text).second) return fail(t.text + "= is given twice");
      const Token& value = t.value[0];
      // The conditional picks the test by option: `record` must be a number operand, every other
      // option a text operand. A variable passes both.
      if (t.text == "record" ? !isNumberOperand(value) : !isTextOperand(value)) {
        return fail(t.text + "= takes " + (t.text == "record" ? "a number" : "a string"));
      }
      // A literal layout is checked now, so its mistakes stop the script before it runs.
      if (t.text == "layout" && value.kind == TokenKind::string && isLiteral(value)) {
        // The plan is dropped after the check; only the error text matters here. A layout given by
        // a variable, or with a variable inside the string, has no known bytes yet and passes
        // unchecked.
        LayoutSpec plan;
        std::string error;
        if (!parseLayout(literalBytes(value), &plan, &error)) return fail("layout: " + error);
      }
      s->options.push_back(t);
    }
    files.insert(s->file);
    return true;
  }

  // Normalises the forms of each subject: an optional file name moves to s->file and words such as
  // `has` move to the flags, so that the operands left are the values to compare with.
  bool expect(const std::vector<Token>& tokens, Statement* s) {
    if (tokens.size() < 2 || tokens[1].kind != TokenKind::word) {
      return fail(
          "expect needs what to check: error, result, text, record, file, description or dialog");
    }
    s->subject = tokens[1].text;
    s->operands.assign(tokens.begin() + 2, tokens.end());
    // This is a reference, not a copy: after an erase below, `o` shows the shortened list and o[0]
    // is a different token.
    const auto& o = s->operands;
    bool fits = false;
    if (s->subject == "error" || s->subject == "result") {
      fits = o.size() == 1 && isNumberOperand(o[0]);
    } else if (s->subject == "text") {
      fits = o.size() == 1 &&
             (isPositionOperand(o[0]) || (o[0].kind == TokenKind::word && o[0].text == "null"));
    } else if (s->subject == "record") {
      // `expect record F "T"` has two operands; F goes to s->file and is erased, which leaves "T"
      // for the test below. With `expect record "T"`, s->file stays empty.
      if (o.size() == 2 && o[0].kind == TokenKind::word) {
        s->file = o[0].text;
        if (!files.count(s->file)) return fail("unknown file " + s->file);
        s->operands.erase(s->operands.begin());
      }
      fits = s->operands.size() == 1 && isTextOperand(s->operands[0]);
    } else if (s->subject == "file") {
      // expect file "PATH" "BYTES" (the whole file) or expect file "PATH" has "BYTES".
      if (o.size() == 3 && o[1].kind == TokenKind::word && o[1].text == "has") {
        // In `expect file "P" has "B"` the word at index 1 is removed, so both forms end with the
        // path and the bytes as two operands.
        s->flags.push_back("has");
        s->operands.erase(s->operands.begin() + 1);
      }
      fits =
          s->operands.size() == 2 && isTextOperand(s->operands[0]) && isTextOperand(s->operands[1]);
    } else if (s->subject == "description") {
      // expect description [F] [has] "TEXT": the description the last import of F wrote.
      if (!o.empty() && o[0].kind == TokenKind::word && o[0].text != "has") {
        s->file = o[0].text;
        if (!files.count(s->file)) return fail("unknown file " + s->file);
        s->operands.erase(s->operands.begin());
      }
      // By now the file name has been erased, so operand 0 is whatever followed it. The emptiness
      // test comes first because `expect description F` leaves nothing.
      if (!s->operands.empty() && s->operands[0].kind == TokenKind::word &&
          s->operands[0].text == "has") {
        s->flags.push_back("has");
        s->operands.erase(s->operands.begin());
      }
      fits = s->operands.size() == 1 && isTextOperand(s->operands[0]);
    } else if (s->subject == "dialog") {
      // expect dialog folder "F" or expect dialog name "N": the last request shown.
      if (o.size() == 2 && o[0].kind == TokenKind::word &&
          (o[0].text == "folder" || o[0].text == "name")) {
        // The word chosen is stored as the flag. Two operands were required, so one is left at
        // index 0 after the erase.
        s->flags.push_back(o[0].text);
        s->operands.erase(s->operands.begin());
        fits = isTextOperand(s->operands[0]);
      }
    } else {
      return fail("expect checks error, result, text, record, file, description or dialog, not '" +
                  s->subject + "'");
    }
    if (!fits) {
      return fail(
          "wrong operands: expect error N | expect result N | expect text \"T\" | "
          "expect text null | expect record [F] \"T\" | expect file \"PATH\" [has] \"BYTES\" | "
          "expect description [F] [has] \"T\" | expect dialog folder|name \"T\"");
    }
    // `file` and `dialog` are exempt, so they may be checked before any operation has run. For the
    // other subjects only the order of the lines counts, not which file the operation used.
    if (s->subject != "file" && s->subject != "dialog" && !hadOperation) {
      return fail("expect " + s->subject + " has no earlier operation to check");
    }
    return true;
  }

  // dialog choose "PATH" ["NAME" ...] | dialog cancel | dialog error N: one scripted answer
  // of the open-file dialog.
  bool dialog(const std::vector<Token>& tokens, Statement* s) {
    constexpr const char* usage =
        "wrong operands: dialog choose \"PATH\" [\"NAME\" ...] | dialog cancel | dialog error N";
    if (tokens.size() < 2 || tokens[1].kind != TokenKind::word) return fail(usage);
    s->subject = tokens[1].text;
    s->operands.assign(tokens.begin() + 2, tokens.end());
    const auto& o = s->operands;
    // `choose` needs at least the path; the names after it are optional and must be texts too.
    if (s->subject == "choose") {
      if (o.empty()) return fail(usage);
      for (const Token& t : o) {
        if (!isTextOperand(t)) return fail(usage);
      }
      return true;
    }
    // When operands are left over, fail records the usage and its false becomes the answer of the
    // whole expression.
    if (s->subject == "cancel") return o.empty() || fail(usage);
    if (s->subject == "error") return (o.size() == 1 && isNumberOperand(o[0])) || fail(usage);
    return fail("dialog answers choose, cancel or error, not '" + s->subject + "'");
  }

  // Statements of the form KEYWORD F followed by texts (count of them).
  bool fileAndTexts(const std::vector<Token>& tokens, Statement* s, size_t count,
                    const char* usage) {
    if (!fileOperand(tokens, 1, s)) return false;
    s->operands.assign(tokens.begin() + 2, tokens.end());
    if (s->operands.size() != count) return fail(std::string("wrong operands: ") + usage);
    for (const Token& t : s->operands) {
      if (!isTextOperand(t)) return fail(std::string("wrong operands: ") + usage);
    }
    return true;
  }

  // The form without a file: operands start right after the keyword, and their number must match
  // exactly.
  bool texts(const std::vector<Token>& tokens, Statement* s, size_t count, const char* usage) {
    s->operands.assign(tokens.begin() + 1, tokens.end());
    if (s->operands.size() != count) return fail(std::string("wrong operands: ") + usage);
    for (const Token& t : s->operands) {
      if (!isTextOperand(t)) return fail(std::string("wrong operands: ") + usage);
    }
    return true;
  }

  static bool isWord(const Token& t, const char* word) {
    return t.kind == TokenKind::word && t.text == word;
  }

  // repeat N STATEMENT, or repeat STATEMENT until error [max N]: the statement is parsed as
  // if it stood alone (its `as NAME` included).
  bool repeat(std::vector<Token> tokens, Statement* s) {
    constexpr const char* usage =
        "wrong operands: repeat N STATEMENT | repeat STATEMENT until error [max N]";
    s->kind = StatementKind::repeat;
    const size_t n = tokens.size();
    std::vector<Token> body;
    // At least three tokens means that at least one is left for the body.
    if (n >= 3 && isNumberOperand(tokens[1])) {
      s->operands.push_back(tokens[1]);
      body.assign(tokens.begin() + 2, tokens.end());
    } else {
      // 0 stands for "no ending found". In `repeat next F until error max 5` there are 7 tokens,
      // `until` is at 7 - 4 = 3, and the body is tokens 1 and 2. The minimum lengths of 4 and 6
      // keep a found place at 2 or more.
      size_t untilAt = 0;
      if (n >= 4 && isWord(tokens[n - 2], "until") && isWord(tokens[n - 1], "error")) {
        untilAt = n - 2;
      } else if (n >= 6 && isWord(tokens[n - 4], "until") && isWord(tokens[n - 3], "error") &&
                 isWord(tokens[n - 2], "max") && isNumberOperand(tokens[n - 1])) {
        untilAt = n - 4;
        s->operands.push_back(tokens[n - 1]);
      }
      // Refuses the line when neither ending matched. Past this point the body has at least one
      // token, which the uses of body[0], front() and back() below depend on.
      if (untilAt < 2) return fail(usage);
      s->untilError = true;
      body.assign(tokens.begin() + 1, tokens.begin() + static_cast<std::ptrdiff_t>(untilAt));
    }
    // statement() hands over to repeat before its own check of variables, so the count or maximum
    // is checked here; the body is checked by the nested call.
    for (const Token& t : s->operands) {
      if (!checkVariables(t)) return false;
      // A negative literal is stored in two's complement, so the cast brings back its sign: -1 is
      // held as 2^64 - 1 and shows as -1 again. 0 is accepted, and a count in a variable cannot be
      // judged yet.
      if (t.kind == TokenKind::number && static_cast<int64_t>(t.number) < 0) {
        return fail(negativeRepeatCount(static_cast<int64_t>(t.number)));
      }
    }
    // This has to come before the nested call, which would register the file name. A nested repeat
    // makes the same test on its own body.
    if (isWord(body[0], "file")) return fail("repeat cannot declare a file");
    Statement inner;
    inner.line = s->line;
    // Token places count from the line's first token; this statement's source starts at its
    // own first token, which is further in when it is itself repeated.
    const size_t start = body.front().begin - tokens[0].begin;
    // Must be taken before the body is moved away in the next step. It ends with the body's last
    // token, so an `until error` ending is left out while an `as NAME` of the body stays in.
    inner.source = s->source.substr(start, body.back().end - body.front().begin);
    if (!statement(std::move(body), &inner)) return false;
    // The kind is known only after the body has been parsed. A nested repeat is refused here too,
    // even when it repeats an operation.
    if (s->untilError && inner.kind != StatementKind::operation &&
        inner.kind != StatementKind::rawOperation) {
      return fail("repeat ... until error needs an operation statement, not '" + inner.keyword +
                  "'");
    }
    s->inner.push_back(std::move(inner));
    return true;
  }

  // FROM and COUNT are both optional, and each may be a number or a variable.
  bool map(const std::vector<Token>& tokens, Statement* s) {
    s->kind = StatementKind::map;
    if (!fileOperand(tokens, 1, s)) return false;
    s->operands.assign(tokens.begin() + 2, tokens.end());
    bool ok = s->operands.size() <= 2;
    for (const Token& t : s->operands) ok = ok && isNumberOperand(t);
    if (!ok) return fail("wrong operands: map F [FROM [COUNT]]");
    for (size_t i = 0; i < s->operands.size(); ++i) {
      const Token& t = s->operands[i];
      // Only literals have a value to check at this point; a variable is passed over.
      if (t.kind != TokenKind::number) continue;
      if (std::string problem = mapOperandProblem(i == 0, t.number); !problem.empty()) {
        return fail(problem);
      }
    }
    return true;
  }

  // Parses one statement, alone or as the body of a repeat. `tokens` must not be empty: parseLine
  // skips blank lines and repeat makes sure of its body. Variables are checked before any form is
  // tried, and what the statement introduces for later lines is recorded at the end.
  bool statement(std::vector<Token> tokens, Statement* s) {
    if (tokens[0].kind != TokenKind::word) {
      return fail(std::string("a statement starts with a keyword, not ") + kindName(tokens[0]));
    }
    s->keyword = tokens[0].text;
    // Has to come before `as` is stripped: in `repeat 3 STATEMENT as X` the name belongs to the
    // inner statement, which finds it in its own turn.
    if (s->keyword == "repeat") return repeat(std::move(tokens), s);
    // `as` counts only as the last token but one. The two tokens are cut off, so the branches
    // below see `tmpdir keep as T` as two tokens, with T already in asName.
    if (tokens.size() >= 3 && tokens[tokens.size() - 2].kind == TokenKind::word &&
        tokens[tokens.size() - 2].text == "as") {
      if (tokens.back().kind != TokenKind::word) return fail("`as` needs a variable name");
      s->asName = tokens.back().text;
      tokens.resize(tokens.size() - 2);
    }
    // The statement's own `as` name is not yet among the variables, so a statement cannot use the
    // value it is about to set for the first time.
    for (const Token& t : tokens) {
      if (!checkVariables(t)) return false;
    }
    const std::string& k = s->keyword;
    bool ok = false;
    // Set by the branches whose statements give a value: the operations, `op`, `builder` and
    // `tmpdir`.
    bool takesAs = false;
    // Tested ahead of the operation table, because `set` is an operation keyword too and would
    // take `strict` as a file name.
    if (k == "set" && tokens.size() == 2 && tokens[1].kind == TokenKind::word &&
        tokens[1].text == "strict" && files.count("strict") == 0) {
      // A file declared as `strict` keeps `set strict` its SET statement.
      s->kind = StatementKind::setting;
      s->subject = "strict";
      ok = true;
    } else if ((s->operation = findOperationStatement(k)) != nullptr) {
      s->kind = StatementKind::operation;
      ok = operation(tokens, s);
      takesAs = true;
    } else if (k == "op") {
      s->kind = StatementKind::rawOperation;
      ok = rawOperation(tokens, s);
      takesAs = true;
    } else if (k == "file") {
      s->kind = StatementKind::declareFile;
      ok = declareFile(tokens, s);
    } else if (k == "record") {
      s->kind = StatementKind::record;
      ok = fileAndTexts(tokens, s, 1, "record F \"TEXT\"");
    } else if (k == "fill") {
      s->kind = StatementKind::fill;
      ok = fileAndTexts(tokens, s, 1, "fill F \"TEXT\"");
    } else if (k == "field") {
      s->kind = StatementKind::field;
      constexpr const char* usage = "field F LABEL [ELEMENT] \"TEXT\"";
      // Four tokens are `field F LABEL "TEXT"` and five add ELEMENT. The test also makes tokens[2]
      // and begin() + 3 valid below.
      if (tokens.size() < 4 || tokens.size() > 5 || tokens[2].kind != TokenKind::word) {
        return fail(std::string("wrong operands: ") + usage);
      }
      s->subject = tokens[2].text;
      if (!fileOperand(tokens, 1, s)) return false;
      s->operands.assign(tokens.begin() + 3, tokens.end());
      // The text is the last operand in both forms; with two operands, the first is the element
      // number.
      ok = isTextOperand(s->operands.back()) &&
           (s->operands.size() == 1 || isNumberOperand(s->operands[0]));
      if (!ok) return fail(std::string("wrong operands: ") + usage);
    } else if (k == "show") {
      s->kind = StatementKind::show;
      ok = fileAndTexts(tokens, s, 0, "show F");
    } else if (k == "import") {
      s->kind = StatementKind::import;
      ok = fileAndTexts(tokens, s, 0, "import F");
    } else if (k == "dialog") {
      s->kind = StatementKind::dialog;
      ok = dialog(tokens, s);
    } else if (k == "expect") {
      s->kind = StatementKind::expect;
      ok = expect(tokens, s);
    } else if (k == "builder") {
      s->kind = StatementKind::builder;
      ok = texts(tokens, s, 1, "builder \"DRIVERSTRING\"");
      takesAs = true;
    } else if (k == "mkdir") {
      s->kind = StatementKind::mkdir;
      ok = texts(tokens, s, 1, "mkdir \"PATH\"");
    } else if (k == "write") {
      s->kind = StatementKind::write;
      ok = texts(tokens, s, 2, "write \"PATH\" \"BYTES\"");
    } else if (k == "cat") {
      s->kind = StatementKind::cat;
      ok = texts(tokens, s, 1, "cat \"PATH\"");
    } else if (k == "print") {
      s->kind = StatementKind::print;
      s->operands.assign(tokens.begin() + 1, tokens.end());
      ok = true;
      // `print` alone is accepted. A bare word is refused, so a text has to be quoted and a
      // variable needs its `$`.
      for (const Token& t : s->operands) {
        if (!isTextOperand(t) && t.kind != TokenKind::number) {
          return fail(std::string("print takes strings, numbers and variables, not ") +
                      kindName(t));
        }
      }
    } else if (k == "tmpdir") {
      s->kind = StatementKind::tmpdir;
      takesAs = true;
      // The name is required, because without it the script would have no way to refer to the
      // folder.
      if (s->asName.empty()) return fail("tmpdir needs a variable: tmpdir [keep] as NAME");
      ok = tokens.size() == 1 ||
           (tokens.size() == 2 && tokens[1].kind == TokenKind::word && tokens[1].text == "keep");
      if (!ok) return fail("wrong operands: tmpdir [keep] as NAME");
      if (tokens.size() == 2) s->flags.push_back("keep");
    } else if (k == "map") {
      ok = map(tokens, s);
    } else if (k == "help") {
      s->kind = StatementKind::help;
      ok = tokens.size() == 1 || fail("help takes no operands");
    } else {
      // The suggestion only goes into the message; a misspelt keyword is never run as the one it
      // resembles.
      const std::string close = closestKeyword(k);
      return fail("unknown statement '" + k + "'" +
                  (close.empty() ? "" : " (did you mean '" + close + "'?)"));
    }
    if (!ok) return false;
    // A name after a statement that gives no value is an error, so no later line can refer to a
    // variable that would never be set.
    if (!s->asName.empty() && !takesAs) return fail("'" + k + "' gives no value for `as`");
    // `repeat` returned earlier, so its body has already passed through here and set the flag.
    if (s->kind == StatementKind::operation || s->kind == StatementKind::rawOperation ||
        s->kind == StatementKind::import) {
      hadOperation = true;
    }
    if (!s->asName.empty()) variables.insert(s->asName);
    return true;
  }
};

// The statements that are not rows of the operation table, with what each does.
constexpr std::pair<const char*, const char*> kOtherStatements[] = {
    {"file F name=\"PATH\" [record=N] [driver=\"STR\"] [...]", "declare a file"},
    {"op F CODE [SLOT ...] [text \"A\" ...]", "run any operation code"},
    {"record F \"TEXT\"", "fill the record buffer with TEXT and blanks"},
    {"fill F \"TEXT\"", "fill the record buffer with repetitions of TEXT"},
    {"field F LABEL [ELEMENT] \"TEXT\"", "write one field of the record buffer"},
    {"show F", "print the record buffer"},
    {"map F [FROM [COUNT]]", "list the records of F's file: where each lies and how it ends"},
    {"repeat N STATEMENT", "run a statement N times"},
    {"repeat STATEMENT until error [max N]", "run a statement until it answers an error"},
    {"expect error|result|text|record|file ...", "check the last operation (or a file)"},
    {"import F", "import the file into a dictionary description and print it"},
    {"dialog choose|cancel|error ...", "queue an answer of the open-file dialog"},
    {"builder \"DRIVERSTRING\"", "run the driver string builder"},
    {"print ITEM ...", "print texts, numbers and variables"},
    {"tmpdir [keep] as T", "make a temporary folder"},
    {"mkdir \"PATH\", write \"PATH\" \"BYTES\", cat \"PATH\"",
     "make a folder, write a file, print a file"},
    {"set strict", "end the run at the first error that no expect checks"},
    {"help", "this list"},
};

// What each operation statement does, for `help`.
constexpr std::pair<const char*, const char*> kOperationHelp[] = {
    {"open", "open the file (MODE: access + sharing code, default 0x22)"},
    {"share", "open the file shared (default 0x42)"},
    {"close", "close the file"},
    {"release", "release the declaration's driver state"},
    {"create", "create (or empty) the file"},
    {"remove", "remove the file"},
    {"empty", "remove every record"},
    {"copy", "copy the file to TARGET"},
    {"rename", "rename the file to TARGET"},
    {"set", "start sequential reading at the first record (or at POINTER)"},
    {"reset", "start sequential reading at a position text"},
    {"next", "read the next record"},
    {"previous", "read the record before"},
    {"get", "read the record at POINTER"},
    {"reget", "read the record at a position text"},
    {"add", "add the record buffer as a new last record"},
    {"append", "add without making it the current record"},
    {"put", "rewrite the current record (or the one at POINTER)"},
    {"pointer", "the current record's pointer"},
    {"position", "the current record's position text"},
    {"bytes", "the bytes of the current record (or of the file)"},
    {"eof", "whether sequential reading is at the end"},
    {"lock", "lock the file (waiting at most SECONDS)"},
    {"unlock", "unlock the file"},
    {"flush", "write buffered lines to the disk"},
    {"filename", "the file's name"},
    {"keynumber", "the key number"},
    {"send", "send a driver command or switch"},
    {"prop", "read a property"},
    {"propc", "read a property (combined)"},
    {"setprop", "set a property"},
    {"snapshot", "save the file's state"},
    {"restore", "restore a saved state"},
    {"freesnapshot", "free a saved state"},
    {"clear", "clear the record buffer"},
};

// Edits from one word to the other: insertions, deletions, substitutions and swaps of two
// neighbouring letters.
size_t editDistance(const std::string& a, const std::string& b) {
  // d[i][j] holds the edits between the first i letters of `a` and the first j letters of `b`. The
  // extra row and column stand for the empty word, from which j letters take j insertions.
  std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
  for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    for (size_t j = 1; j <= b.size(); ++j) {
      // The three choices drop a letter of `a`, insert one of `b`, or pair the two letters, which
      // costs 1 only when they differ.
      d[i][j] =
          std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] != b[j - 1])});
      // A swap of neighbours costs 1 instead of 2 substitutions. For "nxet" and "next", d[3][3]
      // becomes d[1][1] + 1 = 1, and the equal last letter keeps it at 1. The bounds protect the
      // steps back by two.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  return d[a.size()][b.size()];
}

}  // namespace

// Lists the operations in the order of their table, then the other statements. The two lists of
// help texts are matched by keyword, so an operation without an entry is still listed, with an
// empty description.
std::vector<KeywordHelp> statementHelp() {
  std::vector<KeywordHelp> list;
  for (const OperationStatement* row : operationStatements()) {
    std::string what;
    for (const auto& [keyword, text] : kOperationHelp) {
      if (std::string_view(keyword) == row->keyword) what = text;
    }
    list.push_back({row->usage, what});
  }
  for (const auto& [usage, what] : kOtherStatements) list.push_back({usage, what});
  return list;
}

// Only builds the message; the caller has already found that the count is negative.
std::string negativeRepeatCount(int64_t count) {
  return "repeat takes a count of 0 or more, not " + std::to_string(count);
}

// Answers an empty string when the value is acceptable. FROM may be 0 to 4294967295, so 4294967296
// is refused, while COUNT is limited only by the sign test.
std::string mapOperandProblem(bool from, uint64_t value) {
  // A negative value would wrap round: FROM to a pointer past the file, COUNT to no limit.
  const char* name = from ? "FROM" : "COUNT";
  // Tested before the upper limit, so that -1 is reported as -1 and not as a huge number above the
  // maximum.
  if (static_cast<int64_t>(value) < 0) {
    return std::string("map takes a ") + name + " of 0 or more, not " +
           std::to_string(static_cast<int64_t>(value));
  }
  if (from && value > UINT32_MAX) {
    return "map takes a FROM of at most " + std::to_string(UINT32_MAX) + ", not " +
           std::to_string(value);
  }
  return "";
}

// The words after the table's keywords repeat the branches of Parser::statement. A new branch
// needs its word here as well, or closestKeyword cannot suggest it.
std::vector<std::string> statementKeywords() {
  std::vector<std::string> keywords;
  for (const OperationStatement* row : operationStatements()) keywords.push_back(row->keyword);
  for (const char* other :
       {"op", "file", "record", "fill", "field", "show", "map", "repeat", "expect", "import",
        "dialog", "builder", "print", "tmpdir", "mkdir", "write", "cat", "help"}) {
    keywords.push_back(other);
  }
  return keywords;
}

std::string closestKeyword(const std::string& word) {
  const std::vector<std::string> keywords = statementKeywords();
  // Keywords are lower case: a word in capitals (NEXT) is the keyword itself.
  std::string lower = word;
  // The cast to unsigned char is needed because tolower is undefined for negative values, which a
  // plain char beyond ASCII can have.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // Close enough to be a slip of the keyboard: at most one edit in four letters, and two at most.
  std::string best;
  // One more than the edits allowed, as the test below is a strict "less than". A word of 3
  // letters gives 3 / 4 = 0, raised to 1, so the limit is 2; a word of 8 letters allows 2 edits
  // and the limit is 3.
  size_t bestDistance = std::min<size_t>(2, std::max<size_t>(1, word.size() / 4)) + 1;
  for (const std::string& keyword : keywords) {
    const size_t distance = editDistance(lower, keyword);
    // Each match tightens the limit, so the nearest keyword wins and, among equals, the one listed
    // first. If none is near enough, `best` stays empty.
    if (distance < bestDistance) {
      best = keyword;
      bestDistance = distance;
    }
  }
  return best;
}

namespace {

// One line into `parser`: its statement (if the line has one) is added to the result, or the
// result's error is set; false on an error.
bool parseLine(Parser& parser, const std::string& lineText) {
  LexResult lexed = lexLine(lineText);
  if (!lexed.error.empty()) return parser.fail(lexed.error);
  // A blank or comment line is a success that adds no statement, though the caller has counted it.
  if (lexed.tokens.empty()) return true;
  Statement statement;
  statement.line = parser.line;
  statement.source = lexed.source;
  if (!parser.statement(std::move(lexed.tokens), &statement)) return false;
  // Reached only by a statement that passed every check, so the list never holds a half-filled
  // one.
  parser.result.statements.push_back(std::move(statement));
  return true;
}

}  // namespace

ParseResult parseScript(const std::string& text, const std::vector<std::string>& presetVariables) {
  Parser parser;
  parser.variables.insert(presetVariables.begin(), presetVariables.end());
  std::istringstream lines(text);
  std::string lineText;
  while (std::getline(lines, lineText)) {
    ++parser.line;
    if (!parseLine(parser, lineText)) break;
  }
  if (parser.result.errorLine != 0) parser.result.statements.clear();
  // A member of a local object is not moved by a plain return, so the move is written out to avoid
  // copying the statements.
  return std::move(parser.result);
}

// Adds nothing to Parser; it gives the nested type a definition here, out of sight of users of the
// class.
struct LineParser::State : Parser {};

LineParser::LineParser(const std::vector<std::string>& presetVariables)
    : state_(std::make_unique<State>()) {
  state_->variables.insert(presetVariables.begin(), presetVariables.end());
}

// Defined here because destroying the unique_ptr needs the complete State type.
LineParser::~LineParser() = default;

std::vector<std::string> LineParser::files() const {
  // The names come from a set, so they are in sorted order and without duplicates.
  return {state_->files.begin(), state_->files.end()};
}

// Parses one line against the names left by the earlier calls. The line number goes up for refused
// and blank lines too, so it counts calls and not accepted statements.
ParseResult LineParser::parse(const std::string& lineText) {
  Parser& parser = *state_;
  ++parser.line;
  // A line with a mistake leaves no file or variable behind (a repeated statement's `as NAME`
  // is known before the repeat around it is refused).
  const std::set<std::string> files = parser.files;
  const std::set<std::string> variables = parser.variables;
  const bool hadOperation = parser.hadOperation;
  // An errorLine left from a refused line would make fail() ignore a new error, so each call
  // starts with a fresh result.
  parser.result = ParseResult();
  if (!parseLine(parser, lineText)) {
    parser.files = files;
    parser.variables = variables;
    parser.hadOperation = hadOperation;
    parser.result.statements.clear();
  }
  return std::move(parser.result);
}

}  // namespace qorrun
