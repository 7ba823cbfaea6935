// Readable and JSON renderings of byte strings.
#include "tools/qorrun/byte_text.h"

#include <cstdio>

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

}  // namespace

std::string quoteReadable(std::string_view bytes) {
  std::string out = "\"";
  for (char c : bytes) {
    // Where char is signed, a byte such as 0xe9 would be negative and print as ffffffe9; the cast
    // keeps it at 233.
    const auto b = static_cast<unsigned char>(c);
    if (appendSharedEscape(out, b)) continue;
    if (b >= 0x20 && b <= 0x7e) {
      out += c;
    } else {
      appendHex(out, "\\x", b, 2);
    }
  }
  out += '"';
  return out;
}

std::string quoteRecord(std::string_view bytes) {
  size_t end = bytes.size();
  while (end > 0 && bytes[end - 1] == ' ') --end;
  // Only blanks at the end are cut. A record of 8 blanks becomes "" +8 blanks, and one without
  // trailing blanks gets no suffix.
  std::string out = quoteReadable(bytes.substr(0, end));
  if (end < bytes.size()) out += " +" + decimal(bytes.size() - end) + " blanks";
  return out;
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
