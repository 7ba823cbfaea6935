// The host's dictionary error services: the last refusal of a field, key or memo, kept per
// thread (see host/dictionary/dictionary_errors.h).
#include "host/dictionary/dictionary_errors.h"

namespace {

// Keeps the latest refusal of a field, key or memo for each thread. The three exported functions
// pick out what their item can tell and pass it to record, which replaces the whole report and
// returns the code. Readers get a copy, so a later report does not change what they hold.
thread_local host::DictionaryItemError last;

const char* orEmpty(const char* text) {
  return text ? text : "";
}

int32_t record(host::DictionaryItemError::Kind kind, int32_t code, const char* text,
               const char* second, bool hasItem, const char* name, uint32_t position,
               uint8_t type) {
  // Starts from defaults so nothing of the previous report survives.
  last = {};
  last.kind = kind;
  last.code = code;
  last.text = orEmpty(text);
  last.second = orEmpty(second);
  last.hasItem = hasItem;
  last.itemName = orEmpty(name);
  last.position = position;
  last.type = type;
  return code;
}

}  // namespace

extern "C" {

int32_t _DFSetFielderror(const Drv_FLD* field, int32_t code, const char* text, const char* second) {
  using Kind = host::DictionaryItemError::Kind;
  // A report without an item still keeps its kind, code and texts; hasItem tells it apart from an
  // item with an empty name.
  if (!field) return record(Kind::field, code, text, second, false, nullptr, 0, 0);
  const char* name = field->name ? field->name : field->label;
  return record(Kind::field, code, text, second, true, name, field->position, field->type);
}

int32_t _DFSetKeyerror(const Drv_KCB* key, int32_t code, const char* text, const char* second) {
  // Keys carry no position or type in the report, so both stay 0.
  return record(host::DictionaryItemError::Kind::key, code, text, second, key != nullptr,
                key ? key->name : nullptr, 0, 0);
}

int32_t _DFSetMemoerror(const Drv_MCB* memo, int32_t code, const char* text, const char* second) {
  return record(host::DictionaryItemError::Kind::memo, code, text, second, memo != nullptr,
                memo ? memo->name : nullptr, 0, 0);
}

}  // extern "C"

namespace host {

DictionaryItemError lastDictionaryItemError() {
  return last;
}

void clearDictionaryItemError() {
  last = {};
}

}  // namespace host
