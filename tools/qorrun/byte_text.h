// Renderings of byte strings for the runner's output: the readable form (printable ASCII as
// is, everything else escaped so the text can be pasted back into a script) and JSON strings
// (byte b becomes the code point U+00b, written as UTF-8).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qorrun {

// How the readable form shows bytes beyond ASCII: escaped, or, for a terminal whose locale is
// UTF-8, each valid UTF-8 sequence of a visible character as it is (control characters,
// direction and line-separator marks and invalid sequences stay escaped byte by byte).
enum class TextForm { ascii, utf8 };

// The bytes between double quotes, with \\ \" \r \n \t and \xHH for every other byte outside
// 0x20..0x7e (in the utf8 form, but for the sequences it shows as they are).
std::string quoteReadable(std::string_view bytes, TextForm form = TextForm::ascii);

// A record for the readable output: quoted as above with its trailing blanks cut off and
// counted (`"abc" +5 blanks`), so that long space-padded buffers stay on one line.
std::string quoteRecord(std::string_view bytes, TextForm form = TextForm::ascii);

// Text without quotes (`print`, `cat`): printable bytes, tabs and, in the utf8 form, the
// sequences it shows as they are; every other byte escaped as above.
std::string plainText(std::string_view bytes, TextForm form = TextForm::ascii);

// Whether the bytes are valid UTF-8 (no overlong forms, surrogates or code points past
// U+10FFFF).
bool isUtf8(std::string_view bytes);

// The form the readable output takes under the current LC_CTYPE locale.
TextForm localeTextForm();

// A JSON string literal (quotes included) for the bytes: each byte is one code point.
std::string jsonString(std::string_view bytes);

// One JSON object on one line, built key by key in the order given.
struct JsonLine {
  std::string body;

  void key(const char* name);
  void number(const char* name, uint64_t value);
  void signedNumber(const char* name, int64_t value);
  void text(const char* name, std::string_view bytes);
  // `name` as text() writes it, then the same bytes losslessly for a reader that wants UTF-8:
  // nameUtf8, the bytes as a JSON string of the characters they encode, when they are valid
  // UTF-8, else nameHex, two lower-case hex digits per byte.
  void bytes(const char* name, std::string_view bytes);
  void null(const char* name);
  // An array of byte strings.
  void texts(const char* name, const std::vector<std::string>& items);
  void boolean(const char* name, bool value);
  std::string str() const { return "{" + body + "}"; }
};

// The decimal text of an unsigned or a signed number.
std::string decimal(uint64_t value);
std::string decimalSigned(int64_t value);

}  // namespace qorrun
