// The key properties: one table of the numbers a key answers.
#include "props/key_properties.h"

#include "base/property_numbers.h"
#include "props/date_time_view.h"

namespace {

constexpr uint8_t kIndexFlag = 0x20;  // an INDEX, otherwise a KEY
constexpr int32_t kAscending = 1;

struct KeyRequest {
  // A reference, so a KeyRequest can only be built once the key is known not to be null.
  const Drv_KCB& key;
  int32_t index;
  // Only answerComponentField reads this; the other rows answer alike in both views.
  bool combinedView;
};

using KeyAnswer = void (*)(const KeyRequest&, PropertyAnswer&);

struct KeyRow {
  int32_t number;
  KeyAnswer answer;
};

uint8_t keyFlags(const Drv_KCB& key) {
  return key.keyState[0];
}

// Turns the 1-based index into a component pointer: with componentCount 2, indexes 1 and 2 give
// the first and second, while 0, 3 and negatives give null.
const Drv_KeyComponent* component(const KeyRequest& request) {
  if (request.index < 1 || static_cast<uint32_t>(request.index) > request.key.componentCount ||
      request.key.components == nullptr) {
    return nullptr;
  }
  return request.key.components + (request.index - 1);
}

// The mask is a template argument so that each instance fits the KeyAnswer pointer. One matching
// bit is enough: mask 0x21 answers true for 0x20 or 0x01 alone.
template <uint8_t bits>
void answerKeyFlag(const KeyRequest& request, PropertyAnswer& answer) {
  answerFlag(answer, (keyFlags(request.key) & bits) != 0);
}

// The control block whose layout the key's fields belong to. The host makes it the file of
// the keys it hands over; for a key without one the key object's file stands in: without a
// layout the combined view would answer layout positions.
Drv_FCB* layoutOwner(const Drv_KCB& key) {
  if (key.file != nullptr) return key.file;
  if (key.keyObject != nullptr && key.keyObject->file != nullptr) {
    return key.keyObject->file->controlBlock;
  }
  return nullptr;
}

// Leaves the answer untouched when the component or its field is absent; GetKeyProperty still
// returns 1.
void answerComponentField(const KeyRequest& request, PropertyAnswer& answer) {
  const Drv_KeyComponent* c = component(request);
  if (c == nullptr || c->field == nullptr) return;
  // Adding one makes the field at position 0 answer 1; ToOuterIndex is given this 1-based number.
  uint32_t position = c->field->position + 1;
  Drv_FCB* owner = request.combinedView ? layoutOwner(request.key) : nullptr;
  if (owner != nullptr) position = ToOuterIndex(owner, position);
  answerUnsigned(answer, position);
}

constexpr KeyRow kKeyRows[] = {
    {prop::componentCount,
     [](const KeyRequest& r, PropertyAnswer& a) { answerSigned(a, r.key.componentCount); }},
    {prop::keyIndexOrFlag01, answerKeyFlag<0x21>},
    {prop::keyFlag02, answerKeyFlag<0x02>},
    {prop::keyFlag04, answerKeyFlag<0x04>},
    {prop::keyFlag10, answerKeyFlag<0x10>},
    {prop::typeName,
     [](const KeyRequest& r, PropertyAnswer& a) {
       answerText(a, (keyFlags(r.key) & kIndexFlag) != 0 ? "INDEX" : "KEY");
     }},
    {prop::label, [](const KeyRequest& r, PropertyAnswer& a) { answerText(a, r.key.label); }},
    {prop::name, [](const KeyRequest& r, PropertyAnswer& a) { answerText(a, r.key.name); }},
    {prop::keyFile,
     [](const KeyRequest& r, PropertyAnswer& a) {
       if (r.key.keyObject != nullptr) answerReference(a, r.key.keyObject->file);
     }},
    {prop::componentDirection,
     [](const KeyRequest& r, PropertyAnswer& a) {
       const Drv_KeyComponent* c = component(r);
       // Any direction other than 1 sets the flag, not just one particular value.
       if (c != nullptr) answerFlag(a, c->direction != kAscending);
     }},
    {prop::componentField, answerComponentField},
};

}  // namespace

// Returns 1 when the table holds the number, even if its row had nothing to answer, and 0 for a
// null key or an unlisted number.
int32_t GetKeyProperty(Drv_KCB* key, const char* number, int32_t index, bool combinedView,
                       PropertyAnswer* answer) {
  answer->error = 0;
  if (key == nullptr) return 0;
  // Kept in 64 bits so that a number too large for int32_t matches no row instead of being cut
  // down to a listed one.
  int64_t wanted = parseNumber(number);
  for (const KeyRow& row : kKeyRows) {
    if (row.number != wanted) continue;
    row.answer(KeyRequest{*key, index, combinedView}, *answer);
    return 1;
  }
  return 0;
}

int32_t SetKeyProperty(Drv_KCB*, const char*, int32_t, const char*, uint32_t, int32_t* error) {
  *error = 0;
  return 0;
}
