// The host's edit pictures: parsing and the check of what an entry may hold.
#include "host/ui/edit_picture.h"

namespace host {

namespace {

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// Picture lengths are small; anything above this is refused rather than trusted.
constexpr uint32_t kLongestPicture = 4096;

}  // namespace

// The result keeps its default kind, invalid, until the last check has passed, so every early
// return refuses the picture without a half-filled answer.
EditPicture parsePicture(const char* picture) {
  EditPicture result;
  if (picture == nullptr) return result;
  const char* cursor = picture;
  EditPicture::Kind kind;
  if (*cursor == 'N' || *cursor == 'n') {
    kind = EditPicture::Kind::number;
  } else if (*cursor == 's' || *cursor == 'S') {
    kind = EditPicture::Kind::text;
  } else {
    return result;
  }
  ++cursor;
  bool minus = false;
  // The minus is looked for in number pictures only; in "s-5" it reaches the digit test below and
  // makes the picture invalid.
  if (kind == EditPicture::Kind::number && *cursor == '-') {
    minus = true;
    ++cursor;
  }
  uint32_t length = 0;
  if (!isDigit(*cursor)) return result;
  while (isDigit(*cursor)) {
    length = length * 10 + static_cast<uint32_t>(*cursor - '0');
    // Testing inside the loop keeps the multiplication small: "N40970" is refused at its fourth
    // digit, when length becomes 4097, however many digits follow.
    if (length > kLongestPicture) return result;
    ++cursor;
  }
  // The digits must end the text, so "N9x" is refused just like "N0".
  if (*cursor != 0 || length == 0) return result;
  result.kind = kind;
  result.allowsMinus = minus;
  result.length = length;
  return result;
}

bool pictureAccepts(const EditPicture& picture, const std::string& text) {
  switch (picture.kind) {
    case EditPicture::Kind::number: {
      size_t start = 0;
      // The sign does not count towards the length: under "N-4", "-1234" has five characters but
      // four digits and passes. A lone "-" passes too, since the loop then finds nothing to
      // refuse.
      if (picture.allowsMinus && !text.empty() && text[0] == '-') start = 1;
      if (text.size() - start > picture.length) return false;
      for (size_t i = start; i < text.size(); ++i) {
        if (!isDigit(text[i])) return false;
      }
      return true;
    }
    case EditPicture::Kind::text:
      if (text.size() > picture.length) return false;
      // Reading bytes as unsigned keeps those from 128 up out of the control range; as negative
      // chars they would test below 32.
      for (unsigned char c : text) {
        if (c < 32 || c == 127) return false;
      }
      return true;
    case EditPicture::Kind::invalid:
      break;
  }
  return false;
}

int64_t entryNumber(const std::string& text) {
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && text[i] == '-') {
    negative = true;
    ++i;
  }
  uint64_t value = 0;
  for (; i < text.size() && isDigit(text[i]); ++i) {
    value = value * 10 + static_cast<uint64_t>(text[i] - '0');
    if (value > (uint64_t{1} << 62)) break;  // entries hold a few digits; never overflow
  }
  const auto magnitude = static_cast<int64_t>(value);
  return negative ? -magnitude : magnitude;
}

}  // namespace host
