// The host's typed allocation: a class description names the fields of a record (name, type
// code, offset, size), the host allocates a record of that class cleared, and the host's
// window and queue services find fields by name through the same description. Thread-safe.
#pragma once

#include <cstdint>

#include "base/export.h"

// Type codes of described fields: the host's codes, also used by the driver string editor.
namespace data_type {
constexpr uint8_t byte = 1;          // unsigned 8-bit
constexpr uint8_t shortInt = 2;      // signed 16-bit
constexpr uint8_t ushortInt = 3;     // unsigned 16-bit
constexpr uint8_t longInt = 6;       // signed 32-bit
constexpr uint8_t ulong = 7;         // unsigned 32-bit
constexpr uint8_t cstring = 0x13;    // terminated text in a field of `size` bytes
constexpr uint8_t reference = 0x30;  // an address (with a size word where the field says so)
}  // namespace data_type

struct TypedField {
  const char* name;  // upper case, as the window and queue services name it
  uint8_t type;      // data_type code
  uint32_t offset;   // from the start of the record
  uint32_t size;     // bytes
};

struct TypeDescription {
  const char* name;
  uint32_t size;  // bytes of one record
  const TypedField* fields;
  uint32_t fieldCount;
};

extern "C" {
// A new record of the class, every byte 0; null when memory is refused. Freed with
// Qor$DisposeMemT (or _free).
QOR_HOST_API void* Qor$NewMemT(const TypeDescription* type);
QOR_HOST_API void Qor$DisposeMemT(void* record);
}

namespace host {
// The described field of that name (exact, case-sensitive), or null.
QOR_HOST_API const TypedField* findTypedField(const TypeDescription* type, const char* name);
}  // namespace host
