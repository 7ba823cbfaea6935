// The host's text services: NUL-terminated copies of host strings, upper-casing, the equals
// sign test of the switch syntax, and the one table of field type codes with their names and
// element sizes.
#include "host/texts.h"

#include <cstring>

#include "host/os/memory.h"

namespace {

// Field type codes as the host numbers them. The numeric codes 1..9 are the host's own choice
// (the driver only knows STRING and GROUP); the others are fixed by the shared records. Size 0
// means the size comes from the field declaration, not the type.
struct TypeInfo {
  uint8_t code;
  const char* name;
  uint32_t size;
};

constexpr TypeInfo kTypes[] = {
    {0x01, "BYTE", 1},    {0x02, "SHORT", 2},   {0x03, "USHORT", 2},   {0x04, "DATE", 4},
    {0x05, "TIME", 4},    {0x06, "LONG", 4},    {0x07, "ULONG", 4},    {0x08, "SREAL", 4},
    {0x09, "REAL", 8},    {0x0a, "DECIMAL", 0}, {0x0b, "PDECIMAL", 0}, {0x12, "STRING", 0},
    {0x13, "CSTRING", 0}, {0x14, "PSTRING", 0}, {0x16, "GROUP", 0},
};

const TypeInfo* findType(uint8_t code) {
  for (const TypeInfo& type : kTypes) {
    if (type.code == code) return &type;
  }
  return nullptr;
}

bool isBlank(char c) {
  return c == ' ' || c == '\t';
}

}  // namespace

extern "C" {

char* _drv_MakeCSTRING(const char* text, int32_t length) {
  if (!text) return nullptr;
  size_t count;
  if (length == -1) {
    count = std::strlen(text);
  } else if (length == -2) {
    count = static_cast<unsigned char>(text[0]);
    ++text;
  } else if (length < 0) {
    return nullptr;
  } else {
    count = static_cast<size_t>(length);
  }
  char* copy = static_cast<char*>(_malloc(count + 1));
  if (!copy) return nullptr;
  std::memcpy(copy, text, count);
  copy[count] = '\0';
  return copy;
}

void _drv_Strup(char* text) {
  if (!text) return;
  for (; *text; ++text) {
    if (*text >= 'a' && *text <= 'z') *text = static_cast<char>(*text - 'a' + 'A');
  }
}

int32_t _drv_hasEqualSign(const char** cursor) {
  if (!cursor || !*cursor) return 0;
  const char* at = *cursor;
  while (isBlank(*at)) ++at;
  if (*at != '=') return 0;
  ++at;
  while (isBlank(*at)) ++at;
  *cursor = at;
  return 1;
}

const char* _drv_GetTypeName(uint8_t type) {
  const TypeInfo* info = findType(type);
  return info ? info->name : "UNKNOWN";
}

uint32_t Qor$TypeSize(uint8_t type) {
  const TypeInfo* info = findType(type);
  return info ? info->size : 0;
}

}  // extern "C"
