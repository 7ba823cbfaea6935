// Qor$CLEAR: fills a record by its layout. String fields take the fill byte (a fill of 0 means
// blank); every other data field is zero-filled; groups are walked, not filled, so bytes that
// no data field covers keep their value. A string field stays well-formed: a CSTRING keeps a
// NUL in its last byte and a PSTRING's length byte counts the fill bytes after it, so each
// string type reads back as a text made of the fill byte. A null layout fills nothing.
#include <cstring>

#include "base/records.h"
#include "host/dictionary/layout_walk.h"
#include "host/texts.h"

namespace {

struct Job {
  char* record;
  char fill;
};

void clearField(const LayoutField& field, uint32_t offset, uint32_t size, void* context) {
  const Job& job = *static_cast<const Job*>(context);
  char* bytes = job.record + offset;
  if (!host::isStringType(field.type)) {
    std::memset(bytes, 0, size);
    return;
  }
  std::memset(bytes, job.fill, size);
  if (field.type == field_type::cstring) {
    bytes[size - 1] = '\0';
  } else if (field.type == field_type::pstring) {
    bytes[0] = static_cast<char>(size - 1 < 255 ? size - 1 : 255);
  }
}

}  // namespace

extern "C" void Qor$CLEAR(char* record, const RecordLayout* layout, int32_t fill) {
  if (!record) return;
  Job job{record, fill == 0 ? ' ' : static_cast<char>(fill)};
  host::forEachDataField(layout, clearField, &job);
}
