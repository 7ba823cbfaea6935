// The walk over a record's data fields by its layout, shared by the record services that fill
// or convert fields (Qor$CLEAR, the OEM/ANSI conversion). Internal to the host runtime.
#pragma once

#include <cstdint>

#include "host/dictionary/class_desc.h"

namespace host {

// Called once per element of every data (non-group) field: the element's byte offset in the
// record and its size, already clipped to the record.
using FieldVisitor = void (*)(const LayoutField& field, uint32_t offset, uint32_t size,
                              void* context);

// Visits the data fields of a record in layout order. Groups are walked, not visited; each
// element of a dimensioned group repeats its members, shifted by the group's element size.
// The record's size is the size of position 0; bytes beyond it are never visited. A null or
// empty layout visits nothing.
void forEachDataField(const RecordLayout* layout, FieldVisitor visit, void* context);

// True for the string types (STRING, CSTRING, PSTRING).
bool isStringType(uint8_t type);

}  // namespace host
