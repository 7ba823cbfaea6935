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

// The utf8 form shows what a UTF-8 terminal would draw truly; every other byte keeps its escape.
TEST(ByteText, Utf8FormShowsOnlyValidVisibleSequences) {
  const struct {
    std::string bytes;
    std::string shown;
  } cases[] = {
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
       "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\""},
      {"bad\xe9x", R"("bad\xe9x")"},                  // a Latin-1 byte
      {"\xc0\xaf", R"("\xc0\xaf")"},                  // overlong '/'
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},          // a surrogate
      {"\xf4\x90\x80\x80", R"("\xf4\x90\x80\x80")"},  // past U+10FFFF
      {"ab\xc3", R"("ab\xc3")"},                      // cut at the end
      {"\xc2\x85", R"("\xc2\x85")"},                  // a C1 control
      {"\xe2\x80\xae"
       "evil",
       R"("\xe2\x80\xaeevil")"},  // right-to-left override
      {"\x01\t\"\\", R"("\x01\t\"\\")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(quoteReadable(c.bytes, TextForm::utf8), c.shown) << c.shown;
  }
  EXPECT_EQ(quoteReadable("caf\xc3\xa9"), R"("caf\xc3\xa9")");
  EXPECT_EQ(quoteRecord("\xc3\xa9  ", TextForm::utf8), "\"\xc3\xa9\" +2 blanks");
  EXPECT_EQ(plainText("a\t\"\xc3\xa9\xff\n", TextForm::utf8), "a\t\"\xc3\xa9\\xff\\n");
}

TEST(ByteText, JsonBytesAddTheUtf8OrTheHexForm) {
  JsonLine json;
  json.bytes("text", "caf\xc3\xa9\n\x01");
  json.bytes("record",
             "\xe9\x00"
             "a"s);
  EXPECT_EQ(json.str(),
            "{\"text\":\"caf\xc3\x83\xc2\xa9\\n\\u0001\",\"textUtf8\":\"caf\xc3\xa9\\n\\u0001\","
            "\"record\":\"\xc3\xa9\\u0000a\",\"recordHex\":\"e90061\"}");
  EXPECT_TRUE(isUtf8(""));
  EXPECT_FALSE(isUtf8("\xef\xbf"));
}

}  // namespace
}  // namespace qorrun
