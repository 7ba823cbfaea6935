// The host's memory service, routed through the operating-system call table so that a test
// can refuse the Nth allocation. A request for 0 bytes answers a real (1-byte) block, so a
// caller never mistakes an empty allocation for a refusal.
#include "host/os/memory.h"

#include <cstring>

#include "host/os/os_calls.h"

extern "C" {

void* _malloc(size_t size) {
  return host::osCalls().malloc(size ? size : 1);
}

void* _calloc(size_t count, size_t size) {
  if (count == 0 || size == 0) return host::osCalls().calloc(1, 1);
  return host::osCalls().calloc(count, size);  // calloc itself refuses count * size overflow
}

void* _realloc(void* block, size_t size) {
  // realloc(block, 0) may free and answer null; keep the block valid instead.
  return host::osCalls().realloc(block, size ? size : 1);
}

void _free(void* block) {
  if (block) host::osCalls().free(block);
}

char* _strdup_host(const char* text) {
  if (!text) return nullptr;
  const size_t length = std::strlen(text);
  char* copy = static_cast<char*>(_malloc(length + 1));
  if (copy) std::memcpy(copy, text, length + 1);
  return copy;
}

}  // extern "C"
