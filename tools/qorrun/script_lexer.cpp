// The script lexer: one line in, tokens out.
#include "tools/qorrun/script_lexer.h"

#include <limits>

namespace qorrun {

namespace {

// Turns one script line into a list of tokens, or into one error message and no tokens. lexLine
// skips blanks, stops at the end or at a '#' standing where a token would start, and hands each
// token to a Lexer, whose cursor `at` moves only forward. Lexer::token reads a plain token through
// simple, then a second one when a word is followed directly by '='. Failures return false up the
// chain, with the reason kept in `error`. parseNumber, isLiteral and literalBytes also work on
// their own, outside a Lexer.
bool isBlank(char c) {
  return c == ' ' || c == '\t';
}
bool isNameStart(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}
bool isNameChar(char c) {
  return isNameStart(c) || (c >= '0' && c <= '9');
}
int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

struct Lexer {
  explicit Lexer(const std::string& text) : line(text) {}
  // A reference, so the string must outlive the Lexer; lexLine passes a local copy that does.
  const std::string& line;
  size_t at = 0;
  std::string error;

  bool atEnd() const { return at >= line.size(); }
  char peek() const { return atEnd() ? '\0' : line[at]; }
  // A token ends at a blank or the end of the line.
  bool atTokenEnd() const { return atEnd() || isBlank(line[at]); }

  // Keeps the first reason given and answers false, so a caller can write `return fail(...)`.
  bool fail(const std::string& what) {
    if (error.empty()) error = what;
    return false;
  }

  std::string name() {
    const size_t start = at;
    while (!atEnd() && isNameChar(line[at])) ++at;
    return line.substr(start, at - start);
  }

  // Takes the whole run up to the next blank, so 12ab is refused as one bad number rather than
  // read as 12 followed by a word.
  bool number(Token* token) {
    const size_t start = at;
    while (!atTokenEnd()) ++at;
    const std::string text = line.substr(start, at - start);
    if (!parseNumber(text, &token->number)) return fail("bad number '" + text + "'");
    token->kind = TokenKind::number;
    return true;
  }

  void appendLiteral(std::vector<StringPart>& parts, char c) {
    // A variable part closes the literal before it: "a$B c" gives the parts a, variable B, and a
    // blank with c, while neighbouring literal characters share one part.
    if (parts.empty() || parts.back().isVariable) parts.push_back({false, ""});
    parts.back().bytes += c;
  }

  bool string(Token* token) {
    token->kind = TokenKind::string;
    ++at;  // the opening quote
    for (;;) {
      if (atEnd()) return fail("unterminated string");
      const char c = line[at++];
      if (c == '"') break;
      if (c == '$') {
        if (peek() == '{') {
          ++at;
          std::string variable = name();
          if (variable.empty() || peek() != '}') return fail("bad ${NAME} in a string");
          ++at;
          token->parts.push_back({true, variable});
        } else if (isNameStart(peek())) {
          token->parts.push_back({true, name()});
        } else {
          // A '$' that starts no name stands for itself, so "$5" keeps both characters.
          appendLiteral(token->parts, c);
        }
        continue;
      }
      if (c != '\\') {
        appendLiteral(token->parts, c);
        continue;
      }
      if (atEnd()) return fail("unterminated string");
      const char e = line[at++];
      switch (e) {
        case '\\':
          appendLiteral(token->parts, '\\');
          break;
        case '"':
          appendLiteral(token->parts, '"');
          break;
        case '$':
          appendLiteral(token->parts, '$');
          break;
        case 'r':
          appendLiteral(token->parts, '\r');
          break;
        case 'n':
          appendLiteral(token->parts, '\n');
          break;
        case 't':
          appendLiteral(token->parts, '\t');
          break;
        case '0':
          appendLiteral(token->parts, '\0');
          break;
        case 'x': {
          const int high = at < line.size() ? hexDigit(line[at]) : -1;
          const int low = at + 1 < line.size() ? hexDigit(line[at + 1]) : -1;
          if (high < 0 || low < 0) return fail("\\x needs two hexadecimal digits");
          at += 2;
          appendLiteral(token->parts, static_cast<char>(high * 16 + low));
          break;
        }
        default:
          return fail(std::string("unknown escape \\") + e);
      }
    }
    if (!atTokenEnd()) return fail("a blank must follow a string");
    return true;
  }

  // Any token but an option (an option's value is one of these).
  bool simple(Token* token) {
    const char c = peek();
    if (c == '"') return string(token);
    if (c == '-' || (c >= '0' && c <= '9')) return number(token);
    if (c == '$') {
      ++at;
      token->kind = TokenKind::variable;
      token->text = name();
      if (token->text.empty() || !atTokenEnd()) return fail("bad variable reference");
      return true;
    }
    if (isNameStart(c)) {
      token->kind = TokenKind::word;
      token->text = name();
      // A word may stop at '=', since token() decides whether it is an option key; any other
      // character touching it is an error.
      if (!atTokenEnd() && peek() != '=') {
        return fail(std::string("unexpected character '") + peek() + "' after a word");
      }
      return true;
    }
    return fail(std::string("unexpected character '") + c + "'");
  }

  bool token(Token* token) {
    if (!simple(token)) return false;
    if (token->kind != TokenKind::word || peek() != '=') return true;
    ++at;
    Token value;
    if (atTokenEnd()) return fail("option " + token->text + "= has no value");
    if (!simple(&value)) return false;
    // simple() lets a word stop at '=', so a=b=c arrives here with the second '=' unread and is
    // refused.
    if (value.kind == TokenKind::word && peek() == '=') return fail("bad option value");
    token->kind = TokenKind::option;
    token->value.push_back(std::move(value));
    return true;
  }
};

}  // namespace

bool parseNumber(const std::string& text, uint64_t* value) {
  size_t at = 0;
  const bool negative = !text.empty() && text[0] == '-';
  if (negative) ++at;
  unsigned base = 10;
  if (text.size() > at + 1 && text[at] == '0' && (text[at + 1] == 'x' || text[at + 1] == 'X')) {
    base = 16;
    at += 2;
  }
  // Refuses an empty text, a lone minus and a bare 0x, which leave no digit to read.
  if (at >= text.size()) return false;
  uint64_t magnitude = 0;
  for (; at < text.size(); ++at) {
    const int digit = hexDigit(text[at]);
    if (digit < 0 || static_cast<unsigned>(digit) >= base) return false;
    // Tests before multiplying, so the product cannot wrap: with 1844674407370955161 read in base
    // 10, a next digit 5 gives the largest 64-bit value and passes, while 6 is refused.
    if (magnitude > (std::numeric_limits<uint64_t>::max() - digit) / base) return false;
    magnitude = magnitude * base + digit;
  }
  if (negative) {
    // Down to the most negative 64-bit value.
    if (magnitude > uint64_t{1} << 63) return false;
    // Two's complement negation: -1 becomes 0xFFFFFFFFFFFFFFFF, and a caller gets the sign back by
    // casting to int64_t.
    magnitude = ~magnitude + 1;
  }
  *value = magnitude;
  return true;
}

bool isLiteral(const Token& token) {
  for (const StringPart& part : token.parts) {
    if (part.isVariable) return false;
  }
  return true;
}

std::string literalBytes(const Token& token) {
  std::string bytes;
  for (const StringPart& part : token.parts) bytes += part.bytes;
  return bytes;
}

LexResult lexLine(const std::string& text) {
  std::string line = text;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  LexResult result;
  Lexer lexer(line);
  size_t first = 0;
  for (;;) {
    while (!lexer.atEnd() && isBlank(lexer.peek())) ++lexer.at;
    if (lexer.atEnd() || lexer.peek() == '#') break;
    // Places count from the first token, so leading blanks do not matter: in "  next F" the word F
    // begins at 5, its place in source.
    if (result.tokens.empty()) first = lexer.at;
    Token token;
    token.begin = lexer.at - first;
    if (!lexer.token(&token)) {
      result.error = lexer.error;
      result.tokens.clear();
      return result;
    }
    token.end = lexer.at - first;
    result.tokens.push_back(std::move(token));
    result.source = line.substr(first, lexer.at - first);
  }
  return result;
}

}  // namespace qorrun
