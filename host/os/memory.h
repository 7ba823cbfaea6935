// The host's memory service. The driver allocates everything it owns through these functions
// so that tests can make the Nth allocation fail (see host/os/fault_injection.h). Thread-safe.
#pragma once

#include <cstddef>

#include "base/export.h"

extern "C" {
// malloc/calloc/realloc/free with their standard meaning; null when refused.
QOR_HOST_API void* _malloc(size_t size);
QOR_HOST_API void* _calloc(size_t count, size_t size);
QOR_HOST_API void* _realloc(void* block, size_t size);
QOR_HOST_API void _free(void* block);
// A new NUL-terminated copy of text (null for null or when refused); freed with _free.
QOR_HOST_API char* _strdup_host(const char* text);
}
