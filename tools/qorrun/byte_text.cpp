// Readable and JSON renderings of byte strings.
#include "tools/qorrun/byte_text.h"

#include <langinfo.h>

#include <cstdio>
#include <cstring>

namespace qorrun {

namespace {

// Turns raw bytes into text for output, either in a readable quoted form or as JSON, and builds
// one-line JSON objects from such pieces. Both quoting functions walk the bytes once, let a shared
// helper handle the escapes they have in common, and differ only in how they write the remaining
// bytes. The JSON object methods each write a key first and then the value, so separators are
// decided in one place.
void appendHex(std::string& out, const char* prefix, unsigned value, int digits) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%s%0*x", prefix, digits, value);
  out += buffer;
}

// The escapes the readable and the JSON form share; answers false for a byte it leaves to the
// caller.
bool appendSharedEscape(std::string& out, unsigned char b) {
  switch (b) {
    case '\\':
      out += "\\\\";
      return true;
    case '"':
      out += "\\\"";
      return true;
    case '\r':
      out += "\\r";
      return true;
    case '\n':
      out += "\\n";
      return true;
    case '\t':
      out += "\\t";
      return true;
    default:
      return false;
  }
}

// The length of the valid UTF-8 sequence of two or more bytes at bytes[at] (0 when there is
// none), and the code point it encodes.
size_t utf8Sequence(std::string_view bytes, size_t at, uint32_t* codePoint) {
  const auto lead = static_cast<unsigned char>(bytes[at]);
  size_t length = 0;
  uint32_t value = 0;
  uint32_t smallest = 0;
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2, value = lead & 0x1f, smallest = 0x80;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3, value = lead & 0x0f, smallest = 0x800;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4, value = lead & 0x07, smallest = 0x10000;
  } else {
    return 0;
  }
  if (bytes.size() - at < length) return 0;
  for (size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(bytes[at + i]);
    if ((next & 0xc0) != 0x80) return 0;
    value = (value << 6) | (next & 0x3f);
  }
  if (value < smallest || value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff)) return 0;
  *codePoint = value;
  return length;
}

// Characters shown escaped even in the utf8 form: C1 controls, and marks that reorder or break
// the line as a terminal shows it, so what is shown is what the bytes hold.
bool hiddenCharacter(uint32_t c) {
  return c < 0xa0 || c == 0x200e || c == 0x200f || (c >= 0x2028 && c <= 0x202e) ||
         (c >= 0x2066 && c <= 0x2069) || c == 0xfeff;
}

// The visible UTF-8 sequence at bytes[at] that the form shows as it is: its length, else 0.
size_t shownSequence(std::string_view bytes, size_t at, TextForm form) {
  if (form != TextForm::utf8) return 0;
  uint32_t c = 0;
  const size_t length = utf8Sequence(bytes, at, &c);
  return length != 0 && !hiddenCharacter(c) ? length : 0;
}

// Readable bytes: `quoted` escapes the quote and the backslash and shows tabs as \t.
std::string readable(std::string_view bytes, TextForm form, bool quoted) {
  std::string out;
  for (size_t i = 0; i < bytes.size(); ++i) {
    const char c = bytes[i];
    const auto b = static_cast<unsigned char>(c);
    const bool printable = b >= 0x20 && b <= 0x7e;
    if (printable && !(quoted && (b == '"' || b == '\\'))) {
      out += c;
    } else if (b == '\t' && !quoted) {
      out += c;
    } else if (appendSharedEscape(out, b)) {
      continue;
    } else if (const size_t length = shownSequence(bytes, i, form); length != 0) {
      out.append(bytes.substr(i, length));
      i += length - 1;
    } else {
      appendHex(out, "\\x", b, 2);
    }
  }
  return out;
}

}  // namespace

std::string quoteReadable(std::string_view bytes, TextForm form) {
  return '"' + readable(bytes, form, true) + '"';
}

std::string quoteRecord(std::string_view bytes, TextForm form) {
  size_t end = bytes.size();
  while (end > 0 && bytes[end - 1] == ' ') --end;
  std::string out = quoteReadable(bytes.substr(0, end), form);
  if (end < bytes.size()) out += " +" + decimal(bytes.size() - end) + " blanks";
  return out;
}

std::string plainText(std::string_view bytes, TextForm form) {
  return readable(bytes, form, false);
}

bool isUtf8(std::string_view bytes) {
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (static_cast<unsigned char>(bytes[i]) < 0x80) continue;
    uint32_t c = 0;
    const size_t length = utf8Sequence(bytes, i, &c);
    if (length == 0) return false;
    i += length - 1;
  }
  return true;
}

TextForm localeTextForm() {
  const char* codeset = nl_langinfo(CODESET);
  return codeset && std::strcmp(codeset, "UTF-8") == 0 ? TextForm::utf8 : TextForm::ascii;
}

std::string jsonString(std::string_view bytes) {
  std::string out = "\"";
  for (char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if (appendSharedEscape(out, b)) continue;
    if (b < 0x20 || b == 0x7f) {
      appendHex(out, "\\u", b, 4);
    } else if (b < 0x80) {
      out += c;
    } else {
      // U+0080..U+00FF in UTF-8: two bytes, 110000xx 10xxxxxx.
      out += static_cast<char>(0xc0 | (b >> 6));
      // Byte 0xe9 gives 0xc0 | 3 = 0xc3 and then 0x80 | 0x29 = 0xa9.
      out += static_cast<char>(0x80 | (b & 0x3f));
    }
  }
  out += '"';
  return out;
}

void JsonLine::key(const char* name) {
  // An empty body marks the first key. A value has to follow each key, or the next comma would
  // come right after a colon.
  if (!body.empty()) body += ',';
  body += jsonString(name);
  body += ':';
}

void JsonLine::number(const char* name, uint64_t value) {
  key(name);
  body += decimal(value);
}

void JsonLine::signedNumber(const char* name, int64_t value) {
  key(name);
  body += decimalSigned(value);
}

void JsonLine::text(const char* name, std::string_view bytes) {
  key(name);
  body += jsonString(bytes);
}

void JsonLine::bytes(const char* name, std::string_view bytes) {
  text(name, bytes);
  const bool utf8 = isUtf8(bytes);
  key((std::string(name) + (utf8 ? "Utf8" : "Hex")).c_str());
  if (!utf8) {
    body += '"';
    for (char c : bytes) appendHex(body, "", static_cast<unsigned char>(c), 2);
    body += '"';
    return;
  }
  body += '"';
  for (char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if (appendSharedEscape(body, b)) continue;
    if (b < 0x20 || b == 0x7f) {
      appendHex(body, "\\u", b, 4);
    } else {
      body += c;  // ASCII, or a byte of a valid sequence
    }
  }
  body += '"';
}

void JsonLine::texts(const char* name, const std::vector<std::string>& items) {
  key(name);
  body += '[';
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) body += ',';
    body += jsonString(items[i]);
  }
  body += ']';
}

void JsonLine::null(const char* name) {
  key(name);
  body += "null";
}

void JsonLine::boolean(const char* name, bool value) {
  key(name);
  body += value ? "true" : "false";
}

std::string decimal(uint64_t value) {
  // The longest value has 20 digits, which with the final zero needs 21 bytes.
  char buffer[24];
  std::snprintf(buffer, sizeof buffer, "%llu", static_cast<unsigned long long>(value));
  return buffer;
}

std::string decimalSigned(int64_t value) {
  char buffer[24];
  std::snprintf(buffer, sizeof buffer, "%lld", static_cast<long long>(value));
  return buffer;
}

}  // namespace qorrun
