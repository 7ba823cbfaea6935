// The field properties: one table of the numbers a field answers, looked up by number.
#include "props/field_properties.h"

#include <cstring>

#include "base/error_codes.h"
#include "base/property_numbers.h"
#include "host/os/memory.h"
#include "host/texts.h"
#include "props/date_time_view.h"
#include "props/key_objects.h"

namespace {

// Answers numbered questions about one field of a control block's layout and lets a caller replace
// the field's name. A get checks the position, finds the number's row in a constant table and runs
// that row's function on a request bundling block, field and position. Key references bypass the
// table, because their position counts keys. Both entry functions return 1 for a recognised
// request and 0 otherwise, so a failed allocation is reported separately through the error
// argument.
struct FieldRequest {
  Drv_FCB* block;
  const Drv_FLD& field;
  uint32_t n;
  bool combinedView;
};

using FieldAnswer = void (*)(const FieldRequest&, PropertyAnswer&);

struct FieldRow {
  int32_t number;
  FieldAnswer answer;
};

// The external name only where it says more than the label.
void answerName(const FieldRequest& request, PropertyAnswer& answer) {
  const Drv_FLD& f = request.field;
  // Settled first because strcmp needs both pointers; a null name then simply leaves the answer
  // empty.
  if (f.label == nullptr) {
    answerText(answer, f.name);
  } else if (f.name == nullptr || std::strcmp(f.name, f.label) == 0) {
    answerText(answer, "");
  } else {
    answerText(answer, f.name);
  }
}

void answerSize(const FieldRequest& request, PropertyAnswer& answer) {
  const Drv_FLD& f = request.field;
  // A count of 0 divides as 1. A 40-byte field of 10 elements gives 4; a packed element of 5 bytes
  // then answers 9 digits.
  uint32_t element = f.size / (f.elementCount != 0 ? f.elementCount : 1);
  if (f.type == field_type::packedDecimal || f.type == field_type::packedDecimalUnsigned) {
    // Digits of a packed decimal: two per byte, less the sign's half byte.
    answerUnsigned(answer, static_cast<uint32_t>(2 * element - 1));
  } else {
    answerSigned(answer, static_cast<int32_t>(element));
  }
}

void answerTypeName(const FieldRequest& request, PropertyAnswer& answer) {
  // The request's position is 1-based, the group test's 0-based. Only the group's first position,
  // the string, passes.
  if (request.combinedView && IsDateTimeGroup(request.block, request.n - 1)) {
    answerText(answer, "System.DateTime");
  } else {
    answerText(answer, _drv_GetTypeName(request.field.type));
  }
}

constexpr FieldRow kFieldRows[] = {
    {prop::label, [](const FieldRequest& r, PropertyAnswer& a) { answerText(a, r.field.label); }},
    {prop::name, answerName},
    {prop::picture,
     [](const FieldRequest& r, PropertyAnswer& a) { answerText(a, r.field.picture); }},
    {prop::size, answerSize},
    {prop::typeName, answerTypeName},
    {prop::fieldCount,
     [](const FieldRequest& r, PropertyAnswer& a) {
       answerSigned(a, r.field.type == field_type::group ? r.field.memberCount : 1);
     }},
    {prop::dimension,
     [](const FieldRequest& r, PropertyAnswer& a) {
       answerSigned(a, r.field.elementCount > 1 ? r.field.elementCount : 0);
     }},
    {prop::overField,
     [](const FieldRequest& r, PropertyAnswer& a) { answerSigned(a, r.field.overField); }},
};

// Compares in 64 bits, so a number beyond the 32-bit range cannot be truncated into a match.
const FieldRow* findRow(int64_t number) {
  for (const FieldRow& row : kFieldRows) {
    if (row.number == number) return &row;
  }
  return nullptr;
}

}  // namespace

int32_t GetFieldProperty(Drv_FCB* block, int64_t number, int32_t n, bool combinedView,
                         PropertyAnswer* answer) {
  // Must precede the field range check, since a key number may exceed the field count.
  if (number == prop::keyReference) {
    // Recognised for any key number; one that names no key answers nothing.
    KeyObject* object = n >= 1 ? keyObjectFor(block, static_cast<uint32_t>(n)) : nullptr;
    if (object != nullptr) answerReference(*answer, object);
    return 1;
  }
  if (n < 1 || static_cast<uint32_t>(n) > block->fieldCount || block->fields == nullptr) {
    return 0;
  }
  const FieldRow* row = findRow(number);
  if (row == nullptr) return 0;
  // n indexes the layout directly even with combinedView set, so a combined position has to be
  // mapped beforehand.
  FieldRequest request{block, block->fields[n - 1], static_cast<uint32_t>(n), combinedView};
  row->answer(request, *answer);
  return 1;
}

int32_t SetFieldProperty(Drv_FCB* block, int64_t number, int32_t n, const char* value,
                         uint32_t length, int32_t* error) {
  *error = 0;
  if (n < 1 || static_cast<uint32_t>(n) > block->fieldCount || block->fields == nullptr) {
    return 0;
  }
  if (number != prop::name) return 0;
  Drv_FLD& f = block->fields[n - 1];
  // Copied before the old name is freed: a refused allocation keeps the old name, and value may
  // point into it.
  char* copy = _drv_MakeCSTRING(value, static_cast<int32_t>(length));
  if (copy == nullptr) {
    *error = kNoMemory;
    return 1;
  }
  // Name answers hand out this stored pointer, so earlier ones become invalid here.
  _free(f.name);
  f.name = copy;
  return 1;
}
