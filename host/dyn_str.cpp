// DynStr: a growable text kept NUL-terminated, grown by doubling through the host's memory
// service. A refused allocation leaves the text as it was and sets failed(), so a caller that
// builds a long text checks once at the end instead of after every append.
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "host/os/memory.h"
#include "host/string_stack.h"

namespace {
constexpr uint32_t kFirstCapacity = 32;
constexpr uint32_t kMaxCapacity = UINT32_MAX - 1;  // one byte stays for the NUL
}  // namespace

DynStr::DynStr() : text_(nullptr), length_(0), capacity_(0), failed_(false) {}

DynStr::~DynStr() {
  _free(text_);
}

char* DynStr::reserve(uint32_t capacity) {
  if (text_ && capacity <= capacity_) return text_;
  if (capacity > kMaxCapacity) {
    failed_ = true;
    return nullptr;
  }
  uint64_t grown = capacity_ ? capacity_ : kFirstCapacity;
  while (grown < capacity) grown *= 2;
  if (grown > kMaxCapacity) grown = kMaxCapacity;
  char* bigger = static_cast<char*>(_realloc(text_, static_cast<size_t>(grown) + 1));
  if (!bigger) {
    failed_ = true;
    return nullptr;
  }
  if (!text_) bigger[0] = '\0';
  text_ = bigger;
  capacity_ = static_cast<uint32_t>(grown);
  return text_;
}

void DynStr::append(const char* text, uint32_t length) {
  if (length == 0) return;
  if (!text || length > kMaxCapacity - length_) {
    if (text) failed_ = true;
    return;
  }
  // text may point into our own buffer: remember its offset across the reallocation.
  const bool inside = text_ && text >= text_ && text < text_ + length_;
  const size_t offset = inside ? static_cast<size_t>(text - text_) : 0;
  if (!reserve(length_ + length)) return;
  if (inside) text = text_ + offset;
  std::memmove(text_ + length_, text, length);
  length_ += length;
  text_[length_] = '\0';
}

void DynStr::append(const char* text) {
  if (text) append(text, static_cast<uint32_t>(std::strlen(text)));
}

void DynStr::appendNumber(int64_t value) {
  char digits[24];
  const int count = std::snprintf(digits, sizeof digits, "%" PRId64, value);
  append(digits, static_cast<uint32_t>(count));
}

void DynStr::clear() {
  length_ = 0;
  failed_ = false;
  if (text_) text_[0] = '\0';
}

void DynStr::setLength(uint32_t length) {
  if (!reserve(length)) return;
  length_ = length;
  text_[length_] = '\0';
}

void DynStr::push() const {
  Qor$PushString(text(), static_cast<int32_t>(length_));
  Qor$StackHeap();
}

void DynStr::pop() {
  HostString popped;
  Qor$PopTemp(&popped);
  const uint32_t length = popped.text ? static_cast<uint32_t>(popped.length) : 0;
  if (reserve(length)) {
    if (length > 0) std::memcpy(text_, popped.text, length);
    length_ = length;
    text_[length_] = '\0';
  }
  Qor$freestr(popped.text);
}
