// The lexer of qorrun scripts: splits one script line into words, numbers, strings, variable
// references and key=value options.
//
// Lexical rules: tokens are separated by blanks (spaces or tabs); a line whose first non-blank
// character is '#' is a comment, and so is the rest of a line from a '#' that follows a blank.
// Strings are "..." with the escapes \\ \" \r \n \t \0 \xHH and \$; inside a string $NAME or
// ${NAME} stands for the value of variable NAME when the statement runs. Numbers are decimal
// (optional minus) or 0x hexadecimal. $NAME outside a string is a variable reference.
// WORD=VALUE (no blanks around '=') is an option whose value is any other kind of token.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qorrun {

// A piece of a string token: literal bytes, or the name of a variable to expand.
struct StringPart {
  bool isVariable = false;
  std::string bytes;  // the literal bytes, or the variable's name
};

enum class TokenKind { word, number, string, variable, option };

struct Token {
  TokenKind kind = TokenKind::word;
  std::string text;               // word, variable name or option key
  uint64_t number = 0;            // a number's value (two's complement when negative)
  std::vector<StringPart> parts;  // a string's pieces
  std::vector<Token> value;       // an option's value: exactly one token
  size_t begin = 0, end = 0;      // where the token stands in the statement's source text
};

struct LexResult {
  std::vector<Token> tokens;  // empty for a blank or comment line
  std::string error;          // empty when the line is well-formed
  std::string source;         // the statement's text: from its first token to its last
};

// Lexes one line (without its line end; a trailing CR is ignored).
LexResult lexLine(const std::string& line);

// Parses a whole text as a number by the script's number rules; answers false when it is not
// one (used for variables holding texts, e.g. a property answer, where a number is expected).
bool parseNumber(const std::string& text, uint64_t* value);

// True when the string has no variable parts; its bytes are then the concatenation.
bool isLiteral(const Token& token);
std::string literalBytes(const Token& token);

}  // namespace qorrun
