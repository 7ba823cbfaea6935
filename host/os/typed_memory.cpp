// The host's typed allocation and the field lookup of class descriptions.
#include "host/os/typed_memory.h"

#include <cstring>

#include "host/os/memory.h"

void* Qor$NewMemT(const TypeDescription* type) {
  if (type == nullptr || type->size == 0) return nullptr;
  return _calloc(1, type->size);
}

void Qor$DisposeMemT(void* record) {
  _free(record);
}

namespace host {

const TypedField* findTypedField(const TypeDescription* type, const char* name) {
  if (type == nullptr || name == nullptr) return nullptr;
  for (uint32_t i = 0; i < type->fieldCount; ++i) {
    if (std::strcmp(type->fields[i].name, name) == 0) return &type->fields[i];
  }
  return nullptr;
}

}  // namespace host
