// Renderings of byte strings: the readable form and JSON strings, whose every byte must come
// back as the code point of the same number.
#include "tools/qorrun/byte_text.h"

#include <gtest/gtest.h>

namespace qorrun {
namespace {

using namespace std::string_literals;

// Decodes a JSON string literal holding only code points up to U+00FF back into bytes.
bool decodeJsonBytes(const std::string& literal, std::string* bytes) {
  if (literal.size() < 2 || literal.front() != '"' || literal.back() != '"') return false;
  for (size_t i = 1; i + 1 < literal.size(); ++i) {
    const auto c = static_cast<unsigned char>(literal[i]);
    if (c < 0x20 || c == '"') return false;  // must have been escaped
    if (c == '\\') {
      const char e = literal[++i];
      const std::string simple = "\\\"/bfnrt";
      const std::string value = "\\\"/\b\f\n\r\t";
      if (simple.find(e) != std::string::npos) {
        *bytes += value[simple.find(e)];
      } else if (e == 'u') {
        *bytes += static_cast<char>(std::stoi(literal.substr(i + 1, 4), nullptr, 16));
        i += 4;
      } else {
        return false;
      }
    } else if (c >= 0x80) {
      // Two-byte UTF-8 of U+0080..U+00FF only.
      if ((c & 0xfe) != 0xc2) return false;
      const auto next = static_cast<unsigned char>(literal[++i]);
      if ((next & 0xc0) != 0x80) return false;
      *bytes += static_cast<char>(((c & 0x03) << 6) | (next & 0x3f));
    } else {
      *bytes += static_cast<char>(c);
    }
  }
  return true;
}

TEST(ByteText, JsonStringsCarryEveryByteAsItsCodePoint) {
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  const std::string literal = jsonString(all);
  std::string back;
  ASSERT_TRUE(decodeJsonBytes(literal, &back)) << literal;
  EXPECT_EQ(back, all);
  EXPECT_EQ(jsonString("a\"b\\"), "\"a\\\"b\\\\\"");
  EXPECT_EQ(jsonString("\xe9"), "\"\xc3\xa9\"");
}

TEST(ByteText, ReadableFormEscapesWhatIsNotPrintable) {
  EXPECT_EQ(quoteReadable("a\"\\\r\n\t\0\x7f\xff ~"s), "\"a\\\"\\\\\\r\\n\\t\\x00\\x7f\\xff ~\"");
  EXPECT_EQ(quoteRecord("hello     "), "\"hello\" +5 blanks");
  EXPECT_EQ(quoteRecord(" x"), "\" x\"");
  EXPECT_EQ(quoteRecord("   "), "\"\" +3 blanks");
}

TEST(ByteText, JsonLineKeepsTheKeyOrder) {
  JsonLine json;
  json.number("line", 3);
  json.text("stmt", "next");
  json.null("text");
  json.signedNumber("error", -1);
  json.boolean("ok", true);
  EXPECT_EQ(json.str(), R"({"line":3,"stmt":"next","text":null,"error":-1,"ok":true})");
}

}  // namespace
}  // namespace qorrun
