// The script lexer: strings with escapes and variables, numbers, options, comments, and the
// mistakes it must refuse.
#include "tools/qorrun/script_lexer.h"

#include <gtest/gtest.h>

namespace qorrun {
namespace {

using namespace std::string_literals;

// Runs single script lines through lexLine and checks the tokens, their decoded values and the
// error text. A string token is a list of parts, literal bytes or variable names, and an option
// token holds its value as a nested token. A line is accepted or refused as a whole: an error
// comes with an empty token list.
TEST(ScriptLexer, StringEscapesGiveTheirBytes) {
  const LexResult lexed = lexLine(R"(record F "a\\b\"c\r\n\t\0\x41\xff\$")");
  ASSERT_EQ(lexed.error, "");
  ASSERT_EQ(lexed.tokens.size(), 3u);
  EXPECT_EQ(lexed.tokens[2].kind, TokenKind::string);
  // The s suffix keeps the zero byte in the expected text; a plain literal would end there. The A
  // after it is the decoded \x41.
  EXPECT_EQ(literalBytes(lexed.tokens[2]), "a\\b\"c\r\n\t\0A\xff$"s);
}

TEST(ScriptLexer, NumbersInDecimalAndHexadecimal) {
  struct Case {
    const char* text;
    uint64_t value;
  };
  // Negative numbers are held in the unsigned field as two's complement, so -5 becomes 2^64 - 5.
  // The last two rows are the limits: the largest unsigned and the smallest signed 64-bit value.
  const Case cases[] = {{"0", 0},
                        {"12", 12},
                        {"-5", static_cast<uint64_t>(-5)},
                        {"0x1F", 31},
                        {"-0x10", static_cast<uint64_t>(-16)},
                        {"18446744073709551615", UINT64_MAX},
                        {"-9223372036854775808", uint64_t{1} << 63}};
  for (const Case& c : cases) {
    const LexResult lexed = lexLine(c.text);
    ASSERT_EQ(lexed.error, "") << c.text;
    ASSERT_EQ(lexed.tokens.size(), 1u) << c.text;
    EXPECT_EQ(lexed.tokens[0].kind, TokenKind::number) << c.text;
    EXPECT_EQ(lexed.tokens[0].number, c.value) << c.text;
  }
}

TEST(ScriptLexer, VariablesInsideStrings) {
  const LexResult lexed = lexLine(R"(print "$T/demo.txt ${N}x $ a$1")");
  ASSERT_EQ(lexed.error, "");
  const std::vector<StringPart>& parts = lexed.tokens[1].parts;
  // The two variables split the text into four parts: T, the bytes up to the next variable, N, and
  // the remainder. The braces in ${N}x keep the x out of the name.
  ASSERT_EQ(parts.size(), 4u);
  EXPECT_TRUE(parts[0].isVariable);
  EXPECT_EQ(parts[0].bytes, "T");
  EXPECT_EQ(parts[1].bytes, "/demo.txt ");
  EXPECT_TRUE(parts[2].isVariable);
  EXPECT_EQ(parts[2].bytes, "N");
  // A '$' that starts no name stays a literal '$'.
  EXPECT_EQ(parts[3].bytes, "x $ a$1");
  EXPECT_FALSE(isLiteral(lexed.tokens[1]));
}

TEST(ScriptLexer, OptionsVariablesAndComments) {
  const LexResult lexed = lexLine("  reset F pos=3 name=\"x\" pos=$P $V   # the rest is a comment");
  ASSERT_EQ(lexed.error, "");
  ASSERT_EQ(lexed.tokens.size(), 6u);
  EXPECT_EQ(lexed.tokens[2].kind, TokenKind::option);
  EXPECT_EQ(lexed.tokens[2].text, "pos");
  EXPECT_EQ(lexed.tokens[2].value[0].number, 3u);
  EXPECT_EQ(lexed.tokens[3].value[0].kind, TokenKind::string);
  EXPECT_EQ(lexed.tokens[4].value[0].kind, TokenKind::variable);
  EXPECT_EQ(lexed.tokens[5].kind, TokenKind::variable);
  EXPECT_EQ(lexed.tokens[5].text, "V");
  // The source text is kept without the leading blanks, the comment and the blanks before it.
  EXPECT_EQ(lexed.source, "reset F pos=3 name=\"x\" pos=$P $V");

  EXPECT_TRUE(lexLine("   # only a comment").tokens.empty());
  EXPECT_TRUE(lexLine("").tokens.empty());
  // A carriage return left over from a CR LF line end adds no token.
  EXPECT_EQ(lexLine("next F\r").tokens.size(), 2u);
}

TEST(ScriptLexer, RefusesMalformedLines) {
  // The two long numbers lie just outside what fits: one exceeds 2^64 - 1, the other is one below
  // -2^63. "next F#x" is refused because '#' directly after a word starts no comment.
  const char* bad[] = {
      "record F \"open",   "record F \"bad \\q\"",
      "record F \"\\x4\"", "record F \"ab\"c",
      "get F 12ab",        "get F 0x",
      "get F -",           "get F 99999999999999999999",
      "get F 0xg",         "file F name=",
      "file F a=b=c",      "next F#x",
      "next F $",          "next @",
      "print \"${X\"",     "get F -9223372036854775809",
  };
  for (const char* line : bad) {
    const LexResult lexed = lexLine(line);
    EXPECT_NE(lexed.error, "") << line;
    EXPECT_TRUE(lexed.tokens.empty()) << line;
  }
}

TEST(ScriptLexer, ParseNumberOfWholeTexts) {
  uint64_t value = 0;
  EXPECT_TRUE(parseNumber("29443", &value));
  EXPECT_EQ(value, 29443u);
  EXPECT_FALSE(parseNumber("", &value));
  EXPECT_FALSE(parseNumber("12 ", &value));
  // The literal has two bytes, '1' and a zero byte. Without the s suffix it would arrive as "1",
  // which is a valid number.
  EXPECT_FALSE(parseNumber("1\0"s, &value));
}

}  // namespace
}  // namespace qorrun
