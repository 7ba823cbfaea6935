// The host's dictionary error services: a driver that refuses a field, key or memo of a
// declaration reports it here and returns the answer as its own error. The host keeps the
// last report of the calling thread, so a program (or a test) can tell which item was refused
// and why.
#pragma once

#include <cstdint>
#include <string>

#include "base/export.h"
#include "base/records.h"

extern "C" {
// Record the refusal of a field, key or memo (item may be null) with an error code and up to
// two texts (either may be null, e.g. "DIM"). Each answers `code`. Copies what it records.
QOR_HOST_API int32_t _DFSetFielderror(const Drv_FLD* field, int32_t code, const char* text,
                                      const char* second);
QOR_HOST_API int32_t _DFSetKeyerror(const Drv_KCB* key, int32_t code, const char* text,
                                    const char* second);
QOR_HOST_API int32_t _DFSetMemoerror(const Drv_MCB* memo, int32_t code, const char* text,
                                     const char* second);
}

namespace host {

// The last dictionary error reported on the calling thread.
struct DictionaryItemError {
  enum class Kind { none, field, key, memo };
  Kind kind = Kind::none;
  int32_t code = 0;
  std::string text;    // the first text ("" for null)
  std::string second;  // the second text ("" for null)
  // For a field: its name (or label when it has no name yet), position and type.
  std::string itemName;
  uint32_t position = 0;
  uint8_t type = 0;
  bool hasItem = false;  // a field, key or memo was named
};

QOR_HOST_API DictionaryItemError lastDictionaryItemError();
QOR_HOST_API void clearDictionaryItemError();

}  // namespace host
