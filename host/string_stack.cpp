// The host's string stack, one per thread (see host/string_stack.h for the borrowed/owned
// contract).
//
// Owned copies come from the process allocator, not the injectable _malloc: the stack is the
// host's own, and its copies are released with Qor$freestr. If even that allocator refuses, the
// entry becomes a null entry (it pops as null, 0) rather than keeping a borrowed address that
// may soon dangle. Every copy has a NUL after its bytes, although callers go by the length.
#include "host/string_stack.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

struct Entry {
  char* text;
  int32_t length;
  bool owned;
};

struct Stack {
  std::vector<Entry> entries;
  ~Stack() { clear(); }
  void clear() {
    for (const Entry& entry : entries) {
      if (entry.owned) std::free(entry.text);
    }
    entries.clear();
  }
};

// The calling thread's stack. A plain pointer in initial-exec TLS (this library is loaded with
// the program) finds it with one thread-pointer load; only the first use on a thread reaches
// the object itself, whose construction registers its release at thread exit.
__attribute__((tls_model("initial-exec"))) thread_local Stack* threadStack = nullptr;

Stack& ownStack() {
  if (Stack* known = threadStack) return *known;
  thread_local Stack perThread;
  threadStack = &perThread;
  return perThread;
}

char* copyText(const char* text, int32_t length) {
  char* copy = static_cast<char*>(std::malloc(static_cast<size_t>(length) + 1));
  if (!copy) return nullptr;
  if (length > 0) std::memcpy(copy, text, static_cast<size_t>(length));
  copy[length] = '\0';
  return copy;
}

}  // namespace

extern "C" {

void Qor$PushString(const char* text, int32_t length) {
  // The host string conventions: -1 NUL-terminated, -2 a leading length byte. Any other
  // negative length is not a text; it is pushed as empty.
  if (text && length == -1) {
    length = static_cast<int32_t>(std::strlen(text));
  } else if (text && length == -2) {
    length = static_cast<unsigned char>(text[0]);
    ++text;
  } else if (length < 0) {
    length = 0;
  }
  if (!text) length = 0;
  ownStack().entries.push_back({const_cast<char*>(text), length, false});
}

void Qor$StackHeap() {
  Stack& own = ownStack();
  if (own.entries.empty()) return;
  Entry& top = own.entries.back();
  if (top.owned || !top.text) return;
  top.text = copyText(top.text, top.length);
  top.owned = top.text != nullptr;
  if (!top.text) top.length = 0;
}

void Qor$PushNull() {
  ownStack().entries.push_back({nullptr, 0, false});
}

void Qor$PopTemp(HostString* out) {
  Entry top{nullptr, 0, false};
  Stack& own = ownStack();
  if (!own.entries.empty()) {
    top = own.entries.back();
    own.entries.pop_back();
  }
  if (top.text && !top.owned) {
    top.text = copyText(top.text, top.length);
    if (!top.text) top.length = 0;
  }
  if (out) {
    out->text = top.text;
    out->length = top.length;
  } else if (top.text) {
    std::free(top.text);
  }
}

void Qor$freestr(char* text) {
  std::free(text);
}

void Qor$PopString(char* buffer, uint32_t size) {
  HostString popped;
  Qor$PopTemp(&popped);
  if (buffer && size > 0) {
    const uint32_t length = static_cast<uint32_t>(popped.length);
    const uint32_t copied = length < size ? length : size;
    if (copied > 0) std::memcpy(buffer, popped.text, copied);
    std::memset(buffer + copied, ' ', size - copied);
  }
  Qor$freestr(popped.text);
}

int32_t Qor$StackDepth() {
  return static_cast<int32_t>(ownStack().entries.size());
}

void Qor$StackClear() {
  ownStack().clear();
}

}  // extern "C"
