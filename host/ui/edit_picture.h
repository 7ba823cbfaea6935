// The host's edit pictures for window entries: "Nd" an unsigned number of up to d digits,
// "N-d" a signed one (a leading minus and up to d digits), "sd" a text of up to d printable
// characters. They decide what can be typed into an entry. Pure functions, thread-safe.
#pragma once

#include <cstdint>
#include <string>

#include "base/export.h"

namespace host {

struct EditPicture {
  enum class Kind : uint8_t { invalid, number, text };
  Kind kind = Kind::invalid;
  bool allowsMinus = false;  // numbers only
  uint32_t length = 0;       // digits of a number, characters of a text
};

// Reads a picture text ("N9", "N-4", "s40"; the letter in either case). Anything else, or a
// length of 0, gives Kind::invalid.
QOR_HOST_API EditPicture parsePicture(const char* picture);

// Whether text is a complete or partly typed entry under the picture: a number picture takes
// an optional leading minus (signed only) and at most `length` digits, nothing else; a text
// picture takes at most `length` characters, none of them a control character.
QOR_HOST_API bool pictureAccepts(const EditPicture& picture, const std::string& text);

// The number a number entry stands for: its digits with the sign; empty or a lone minus is 0.
QOR_HOST_API int64_t entryNumber(const std::string& text);

}  // namespace host
