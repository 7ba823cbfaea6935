// The answer of a property request and its encodings: a stored text, a signed or unsigned
// decimal number, a flag ("1" or nothing), an object reference (its address as a signed
// number) and a raw memory area. Numbers are rendered into the calling thread's
// conversionBuffer, so a get allocates nothing; such an answer stays valid until the same
// thread renders the next one.
#pragma once

#include <cstdint>

struct PropertyAnswer {
  const char* text = nullptr;  // null with length 0: the empty answer
  uint32_t length = 0;
  int32_t error = 0;  // the request's result code
};

// A text the answer may point at (the stored text itself, never copied); null leaves the
// answer empty.
void answerText(PropertyAnswer& answer, const char* text);
void answerSigned(PropertyAnswer& answer, int64_t value);
void answerUnsigned(PropertyAnswer& answer, uint64_t value);
// True answers the static text "1"; false leaves the answer empty (never "0").
void answerFlag(PropertyAnswer& answer, bool value);
void answerReference(PropertyAnswer& answer, const void* object);
// The memory area as it is (address and byte length).
void answerRaw(PropertyAnswer& answer, const char* memory, uint32_t size);

// Appends the decimal digits of value at out (at most 21 bytes, no NUL); answers the count.
uint32_t renderSigned(char* out, int64_t value);
uint32_t renderUnsigned(char* out, uint64_t value);

// The atoi/atol rules: leading blanks, an optional sign, digits; anything else ends the
// number, no digits give 0. Values beyond the range saturate instead of overflowing.
int64_t parseNumber(const char* text);
