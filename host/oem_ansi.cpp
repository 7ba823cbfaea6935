// Conversion of a record's string fields between code page 437 (OEM) and code page 1252
// (ANSI), for files whose text is stored in the OEM set.
//
// The conversion is byte for byte, so a field keeps its size: bytes below 128 are the same in
// both sets and never change; a byte above 127 becomes the byte of the same character in the
// other set, or '?' when that set has no such character (the box-drawing characters of 437,
// the euro sign of 1252, the five unassigned bytes of 1252). A PSTRING keeps its length byte.
// The converters are glibc's iconv descriptors, opened once per thread on first use (a
// descriptor is not safe to share between threads) and closed at thread exit. Should iconv
// have no such converter, the text is left as it is rather than turned into question marks.
#include <iconv.h>

#include "host/dictionary/layout_walk.h"
#include "host/texts.h"

namespace {

constexpr char kMissing = '?';

class Converter {
 public:
  Converter(const char* to, const char* from) : descriptor_(iconv_open(to, from)) {}
  ~Converter() {
    if (usable()) iconv_close(descriptor_);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  bool usable() const { return descriptor_ != reinterpret_cast<iconv_t>(-1); }

  char convert(char byte) {
    if (static_cast<unsigned char>(byte) < 0x80) return byte;
    char in = byte;
    char out[8];
    char* inCursor = &in;
    char* outCursor = out;
    size_t inLeft = 1;
    size_t outLeft = sizeof out;
    const size_t result = iconv(descriptor_, &inCursor, &inLeft, &outCursor, &outLeft);
    if (result == static_cast<size_t>(-1) || outCursor - out != 1) {
      iconv(descriptor_, nullptr, nullptr, nullptr, nullptr);  // back to the initial state
      return kMissing;
    }
    return out[0];
  }

 private:
  iconv_t descriptor_;
};

Converter& oemToAnsi() {
  thread_local Converter converter("CP1252", "CP437");
  return converter;
}

Converter& ansiToOem() {
  thread_local Converter converter("CP437", "CP1252");
  return converter;
}

struct Job {
  char* record;
  Converter* converter;
};

void convertField(const LayoutField& field, uint32_t offset, uint32_t size, void* context) {
  if (!host::isStringType(field.type)) return;
  Job& job = *static_cast<Job*>(context);
  uint32_t first = offset;
  if (field.type == field_type::pstring) ++first;  // the length byte is a number, not text
  for (uint32_t at = first; at < offset + size; ++at) {
    job.record[at] = job.converter->convert(job.record[at]);
  }
}

void convertRecord(char* record, const RecordLayout* layout, Converter& converter) {
  if (!record || !converter.usable()) return;
  Job job{record, &converter};
  host::forEachDataField(layout, convertField, &job);
}

}  // namespace

extern "C" {

void Qor$OEMTOANSIdesc(char* record, const RecordLayout* layout) {
  convertRecord(record, layout, oemToAnsi());
}

void Qor$ANSITOOEMdesc(char* record, const RecordLayout* layout) {
  convertRecord(record, layout, ansiToOem());
}

}  // extern "C"
