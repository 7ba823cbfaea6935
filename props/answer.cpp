// Rendering property answers. The conversion buffer is the driver's per-thread storage, so
// answers on different threads never share it.
#include "props/answer.h"

#include <cctype>
#include <cstring>
#include <limits>

#include "base/error_codes.h"
#include "driver/block_services.h"

namespace {

// The buffer the number goes into; renders into it when the thread's buffer is available.
void answerNumber(PropertyAnswer& answer, uint32_t (*render)(char*, uint64_t), uint64_t bits) {
  char* buffer = conversionBuffer();
  if (buffer == nullptr) {
    // No thread storage to render into: the answer is empty, and says why.
    answer.text = nullptr;
    answer.length = 0;
    answer.error = kNoMemory;
    return;
  }
  answer.length = render(buffer, bits);
  buffer[answer.length] = '\0';
  answer.text = buffer;
}

uint32_t renderSignedBits(char* out, uint64_t bits) {
  return renderSigned(out, static_cast<int64_t>(bits));
}

}  // namespace

uint32_t renderUnsigned(char* out, uint64_t value) {
  char digits[20];
  uint32_t count = 0;
  do {
    digits[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  for (uint32_t i = 0; i < count; ++i) out[i] = digits[count - 1 - i];
  return count;
}

uint32_t renderSigned(char* out, int64_t value) {
  if (value >= 0) return renderUnsigned(out, static_cast<uint64_t>(value));
  out[0] = '-';
  // The magnitude in unsigned arithmetic, so the most negative value has one too.
  return 1 + renderUnsigned(out + 1, 0 - static_cast<uint64_t>(value));
}

void answerText(PropertyAnswer& answer, const char* text) {
  answer.text = text;
  answer.length = text != nullptr ? static_cast<uint32_t>(std::strlen(text)) : 0;
}

void answerSigned(PropertyAnswer& answer, int64_t value) {
  answerNumber(answer, renderSignedBits, static_cast<uint64_t>(value));
}

void answerUnsigned(PropertyAnswer& answer, uint64_t value) {
  answerNumber(answer, renderUnsigned, value);
}

void answerFlag(PropertyAnswer& answer, bool value) {
  static const char kTrue[] = "1";
  answer.text = value ? kTrue : nullptr;
  answer.length = value ? 1 : 0;
}

void answerReference(PropertyAnswer& answer, const void* object) {
  answerSigned(answer, static_cast<int64_t>(reinterpret_cast<intptr_t>(object)));
}

void answerRaw(PropertyAnswer& answer, const char* memory, uint32_t size) {
  answer.text = memory;
  answer.length = memory != nullptr ? size : 0;
}

int64_t parseNumber(const char* text) {
  if (text == nullptr) return 0;
  while (std::isspace(static_cast<unsigned char>(*text))) ++text;
  bool negative = *text == '-';
  if (*text == '-' || *text == '+') ++text;
  constexpr uint64_t kLimit = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  uint64_t magnitude = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    uint64_t digit = static_cast<uint64_t>(*text - '0');
    // Saturates one past the largest value, which is the magnitude of the smallest.
    magnitude = magnitude > (kLimit + 1 - digit) / 10 ? kLimit + 1 : magnitude * 10 + digit;
  }
  if (negative) {
    return magnitude > kLimit ? std::numeric_limits<int64_t>::min()
                              : -static_cast<int64_t>(magnitude);
  }
  return magnitude > kLimit ? std::numeric_limits<int64_t>::max() : static_cast<int64_t>(magnitude);
}
