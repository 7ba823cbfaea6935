// The script parser: statement forms, and the script errors found before anything runs,
// each with its line.
#include "tools/qorrun/script_parser.h"

#include <gtest/gtest.h>

namespace qorrun {
namespace {

// Checks what the parser makes of whole scripts and of single prompt lines, without running a
// statement. parseScript takes a complete text and answers either all of its statements or one
// error with its line number. LineParser takes one line per call and carries the declared files,
// the known variables and the line count from call to call. Names matter in both: a file must be
// declared, and a variable set, before a later line may use it. This declaration is put before
// each tested form so that F exists.
constexpr const char* kDeclare = "file F name=\"f.txt\"\n";

TEST(ScriptParser, ParsesTheStatementFamilies) {
  const ParseResult parsed = parseScript(
      "# a comment\n"
      "\n"
      "file F name=\"f.txt\" record=10 create oem nolock keep notrace driver=\"/CLIP=ON\"\n"
      "open F\n"
      "setprop F 0x7303 \"log.txt\"\n"
      "setprop F 29443 2 \"log.txt\"\n"
      "position F as P\n"
      "reset F $P\n"
      "reget F pos=1\n"
      "op F 72 0 text \"29443\" as N\n"
      "expect text $N\n"
      "expect record F \"abc\"\n"
      "tmpdir keep as T\n"
      "print \"folder\" $T 3\n");
  // An errorLine of 0 means success, since real lines count from 1.
  ASSERT_EQ(parsed.errorLine, 0) << parsed.error;
  const std::vector<Statement>& s = parsed.statements;
  // Fourteen lines give twelve statements; the comment and the blank line produce none.
  ASSERT_EQ(s.size(), 12u);
  EXPECT_EQ(s[0].kind, StatementKind::declareFile);
  EXPECT_EQ(s[0].line, 3);
  // Bare words and name=value pairs are kept apart: create, oem, nolock, keep and notrace are
  // flags, while name, record and driver are options.
  EXPECT_EQ(s[0].flags.size(), 5u);
  EXPECT_EQ(s[0].options.size(), 3u);
  EXPECT_EQ(s[1].kind, StatementKind::operation);
  EXPECT_STREQ(s[1].operation->keyword, "open");
  EXPECT_EQ(s[1].file, "F");
  // The optional index of setprop sits between the number and the value.
  EXPECT_EQ(shapeLetter(s[2].operation->shape, s[2].operands.size(), 1), 's');
  // With three operands, the one at index 1 is the optional number. In the statement before, which
  // has only two, the same index is already the string. The operand count therefore has to be
  // passed to shapeLetter.
  EXPECT_EQ(shapeLetter(s[3].operation->shape, s[3].operands.size(), 1), 'n');
  EXPECT_EQ(s[4].asName, "P");
  EXPECT_EQ(s[7].kind, StatementKind::rawOperation);
  // The numbers 72 and 0 come before the word text and are operands; the string after it goes to
  // texts.
  EXPECT_EQ(s[7].operands.size(), 2u);
  EXPECT_EQ(s[7].texts.size(), 1u);
  // For expect record the file name is taken out into file, as for an operation.
  EXPECT_EQ(s[9].file, "F");
  EXPECT_EQ(s[10].flags.size(), 1u);
  EXPECT_EQ(s[11].operands.size(), 3u);
}

TEST(ScriptParser, EveryStatementParsesInItsForms) {
  // Optional operands appear both with and without a value, so a change to a statement's shape
  // that drops one of its forms shows up here.
  const char* forms[] = {
      "open F",
      "share F",
      "close F",
      "release F",
      "create F",
      "remove F",
      "empty F",
      "copy F \"t\"",
      "rename F \"t\"",
      "set F",
      "set F 1",
      "reset F pos=1",
      "next F",
      "previous F",
      "get F 1",
      "get F 1 5",
      "reget F \"\"",
      "add F",
      "add F 3",
      "append F",
      "append F 3",
      "put F",
      "put F 1",
      "put F 1 3",
      "pointer F",
      "position F",
      "bytes F",
      "eof F",
      "lock F",
      "lock F 2",
      "unlock F",
      "flush F",
      "filename F",
      "keynumber F",
      "send F \"CLIP\"",
      "prop F 29443",
      "prop F \"7\" 1",
      "propc F 29458 2",
      "snapshot F",
      "clear F 32",
      "restore F 1 0",
      "freesnapshot F 1",
      // The statements around the operations.
      "op F 63 text pos=1 \"x\"",
      "expect text pos=2",
      "expect file \"a\" has \"b\"",
      "write \"a\" \"b\"",
      "field F Line \"x\"",
      "field F Line 2 \"x\"",
      "fill F \"ab\"",
      "show F",
      "import F",
      "cat \"a\"",
      "mkdir \"d\"",
      "builder \"/CLIP=ON\" as B",
      "dialog choose \"a/b.txt\"",
      "dialog choose \"a\" \"b.txt\" \"c.txt\"",
      "dialog cancel",
      "dialog error 0x3002",
      "expect dialog folder \"\"",
      "expect dialog name \"*.TXT\"",
      "expect description \"\"",
      "expect description F has \"Line\"",
  };
  for (const char* form : forms) {
    // After one operation, so that the expectations have one to check.
    const ParseResult parsed = parseScript(std::string(kDeclare) + "open F\n" + form + "\n");
    // The form is in the message because the reported line would be 3 for nearly all of them.
    EXPECT_EQ(parsed.errorLine, 0) << form << ": " << parsed.error;
  }
}

TEST(ScriptParser, ScriptErrorsNameTheirLine) {
  struct Case {
    const char* script;
    int line;
    const char* message;  // a part of the message
  };
  const Case cases[] = {
      {"frobnicate F\n", 1, "unknown statement 'frobnicate'"},
      {"next G\n", 1, "unknown file G"},
      {"file F\nfile F\n", 2, "declared twice"},
      {"file F\n\n# c\nnext F 3\n", 4, "next F"},
      {"file F\nget F\n", 2, "get F POINTER [LEN]"},
      {"file F\nget F \"x\"\n", 2, "operand 1 is a string"},
      {"file F\nreset F 5\n", 2, "operand 1 is a number"},
      {"file F\nget F $P\n", 2, "unknown variable $P"},
      {"file F\nprint \"$Q\"\n", 2, "unknown variable $Q"},
      {"file F\npointer F as P\nget F $P as Q\nget F $Q\nget F $R\n", 5, "$R"},
      {"file F\nexpect error 0\n", 2, "no earlier operation"},
      {"file F\nopen F\nexpect colour 3\n", 3, "not 'colour'"},
      {"file F\nopen F\nexpect error \"x\"\n", 3, "wrong operands"},
      {"file F\nrecord F \"x\" as X\n", 2, "gives no value for `as`"},
      {"tmpdir\n", 1, "tmpdir needs a variable"},
      {"file F bogus\n", 1, "unknown file flag 'bogus'"},
      {"file F colour=\"red\"\n", 1, "unknown file option: colour="},
      {"file F record=1 record=2\n", 1, "given twice"},
      {"file F record=\"x\"\n", 1, "record= takes a number"},
      {"file F layout=\"A:string(5) B:float\"\n", 1, "layout: unknown type 'float'"},
      {"file F\nop F\n", 2, "needs an operation code"},
      {"file F\nop F 1 text\n", 2, "at least one string"},
      {"file F\nop F 1 \"x\"\n", 2, "numbers before `text`"},
      {"file F\nfield F \"A\" \"x\"\n", 2, "field F LABEL"},
      {"file F\nnext F \"unterminated\n", 2, "unterminated string"},
      {"\"x\"\n", 1, "starts with a keyword"},
      {"dialog\n", 1, "dialog choose"},
      {"dialog choose\n", 1, "dialog choose"},
      {"dialog cancel 3\n", 1, "dialog choose"},
      {"dialog error \"x\"\n", 1, "dialog choose"},
      {"dialog pick \"a\"\n", 1, "not 'pick'"},
      {"expect dialog title \"x\"\n", 1, "expect dialog folder|name"},
      {"expect dialog folder\n", 1, "wrong operands"},
      {"file F\nexpect description \"\"\n", 2, "no earlier operation"},
      {"file F\nopen F\nexpect description G \"\"\n", 3, "unknown file G"},
  };
  for (const Case& c : cases) {
    const ParseResult parsed = parseScript(c.script);
    EXPECT_EQ(parsed.errorLine, c.line) << c.script;
    EXPECT_NE(parsed.error.find(c.message), std::string::npos)
        << c.script << " gave: " << parsed.error;
    // Valid lines before the mistake are dropped too, so a caller cannot run the first half of a
    // broken script.
    EXPECT_TRUE(parsed.statements.empty()) << c.script;
  }
}

// The prompt's lines: each is numbered, a rejected one too, and a rejected line leaves none of
// its names behind, however far its checks got.
TEST(ScriptParser, LineParserNumbersEveryLineAndForgetsARejectedOne) {
  // Names given to the constructor count as set from the first line on.
  LineParser parser({"PRESET"});
  // at() throws on an empty list, so a failed parse ends the test instead of reading past the end.
  EXPECT_EQ(parser.parse("file F name=\"f.txt\"").statements.at(0).line, 1);
  EXPECT_TRUE(parser.parse("").statements.empty());
  const ParseResult rejected = parser.parse("nxt F");
  EXPECT_EQ(rejected.errorLine, 3);
  EXPECT_TRUE(rejected.statements.empty());
  // The inner statement sets $T before the repeat around it is refused.
  EXPECT_EQ(parser.parse("repeat tmpdir as T until error").errorLine, 4);
  // If the name from the refused repeat had stayed, this line would parse, and the variable would
  // have no value when it ran.
  const ParseResult unknown = parser.parse("print $T");
  EXPECT_EQ(unknown.errorLine, 5);
  EXPECT_NE(unknown.error.find("unknown variable $T"), std::string::npos) << unknown.error;
  // G is declared before the `as` it cannot take is refused.
  EXPECT_EQ(parser.parse("file G name=\"g\" as X").errorLine, 6);
  EXPECT_EQ(parser.parse("file G name=\"g\"").errorLine, 0) << "G was left declared";
  const ParseResult next = parser.parse("next F as N");
  ASSERT_EQ(next.errorLine, 0) << next.error;
  EXPECT_EQ(next.statements.at(0).line, 8);
  // N comes from an accepted line and must survive, in contrast to $T above.
  EXPECT_EQ(parser.parse("print $N $PRESET").errorLine, 0);
}

}  // namespace
}  // namespace qorrun
