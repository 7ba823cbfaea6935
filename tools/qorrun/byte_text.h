// Renderings of byte strings for the runner's output: the readable form (printable ASCII as
// is, everything else escaped so the text can be pasted back into a script) and JSON strings
// (byte b becomes the code point U+00b, written as UTF-8).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qorrun {

// The bytes between double quotes, with \\ \" \r \n \t and \xHH for every other byte outside
// 0x20..0x7e.
std::string quoteReadable(std::string_view bytes);

// A record for the readable output: quoted as above with its trailing blanks cut off and
// counted (`"abc" +5 blanks`), so that long space-padded buffers stay on one line.
std::string quoteRecord(std::string_view bytes);

// A JSON string literal (quotes included) for the bytes: each byte is one code point.
std::string jsonString(std::string_view bytes);

// One JSON object on one line, built key by key in the order given.
struct JsonLine {
  std::string body;

  void key(const char* name);
  void number(const char* name, uint64_t value);
  void signedNumber(const char* name, int64_t value);
  void text(const char* name, std::string_view bytes);
  void null(const char* name);
  void boolean(const char* name, bool value);
  std::string str() const { return "{" + body + "}"; }
};

// The decimal text of an unsigned or a signed number.
std::string decimal(uint64_t value);
std::string decimalSigned(int64_t value);

}  // namespace qorrun
