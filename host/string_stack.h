// The host's string stack (one per thread) and its dynamic text class DynStr.
//
// Entries are (address, length) pairs. Qor$PushString pushes a borrowed entry: the stack
// records the address without copying, so the text must stay valid until the entry is popped
// or made owned by Qor$StackHeap, which replaces the top entry by a heap copy the stack owns.
// Qor$PopTemp hands the top entry to the caller as a descriptor the caller releases with
// Qor$freestr (a borrowed entry is copied first, so every popped address is the caller's).
// A null entry (Qor$PushNull) pops as address null, length 0. Popping an empty stack gives
// null, 0. All functions work on the calling thread's stack.
#pragma once

#include <cstdint>

#include "base/export.h"
#include "base/records.h"

extern "C" {
QOR_HOST_API void Qor$PushString(const char* text, int32_t length);
QOR_HOST_API void Qor$StackHeap();
QOR_HOST_API void Qor$PushNull();
QOR_HOST_API void Qor$PopTemp(HostString* out);
QOR_HOST_API void Qor$freestr(char* text);
// Pops the top entry into a fixed field of size bytes: copies up to size bytes and pads the
// rest with spaces (the host's rule for fitting a text into a field).
QOR_HOST_API void Qor$PopString(char* buffer, uint32_t size);
// Number of entries on the calling thread's stack (for tools and tests).
QOR_HOST_API int32_t Qor$StackDepth();
// Drops every entry of the calling thread's stack.
QOR_HOST_API void Qor$StackClear();
}

// A growable byte text, always NUL-terminated after its length. Allocation failures leave
// the text as it was and set failed().
class QOR_HOST_API DynStr {
 public:
  DynStr();
  ~DynStr();
  DynStr(const DynStr&) = delete;
  DynStr& operator=(const DynStr&) = delete;

  void append(const char* text, uint32_t length);
  void append(const char* text);  // NUL-terminated; null appends nothing
  void appendNumber(int64_t value);
  void clear();
  // Makes room for at least capacity bytes; answers the buffer or null when refused.
  char* reserve(uint32_t capacity);
  void setLength(uint32_t length);
  // Pushes an owned copy of the text on the calling thread's string stack.
  void push() const;
  // Pops the top entry of the string stack into this text (replacing it).
  void pop();

  const char* text() const { return text_ ? text_ : ""; }
  char* data() { return text_; }
  uint32_t length() const { return length_; }
  bool failed() const { return failed_; }

 private:
  char* text_;
  uint32_t length_;
  uint32_t capacity_;
  bool failed_;
};
