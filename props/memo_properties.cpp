// The memo/BLOB properties: one table of the numbers an entry answers. A MEMO has memory of
// its own (buffer, size) that its contents properties read and write; a BLOB has none and
// is answered by reference instead.
#include <cstring>

#include "base/error_codes.h"
#include "base/property_numbers.h"
#include "driver/block_services.h"
#include "host/os/memory.h"
#include "host/string_stack.h"
#include "host/texts.h"
#include "props/driver_made.h"
#include "props/field_properties.h"

namespace {

constexpr uint32_t kBlobFlag = 0x04;
constexpr uint32_t kAttribute02 = 0x02;

struct MemoRequest {
  Drv_FCB* block;
  const Drv_MCB& memo;
  uint32_t number;  // the entry's 1-based number
  bool blob;
};

// Answers whether the entry's kind has the property.
using MemoAnswer = bool (*)(const MemoRequest&, PropertyAnswer&);

struct MemoRow {
  int32_t number;
  MemoAnswer answer;
};

// A BLOB's reference: its file's reference and its number modulo 256, "file:number".
bool answerBlobReference(const MemoRequest& request, PropertyAnswer& answer) {
  if (!request.blob) return true;  // a MEMO has none: recognised, empty
  char* buffer = conversionBuffer();
  if (buffer == nullptr) {
    answer.error = kNoMemory;
    return true;
  }
  uint32_t length = renderSigned(
      buffer, static_cast<int64_t>(reinterpret_cast<intptr_t>(request.block->hostFile)));
  buffer[length++] = ':';
  length += renderUnsigned(buffer + length, request.number % 256);
  buffer[length] = '\0';
  answer.text = buffer;
  answer.length = length;
  return true;
}

constexpr MemoRow kMemoRows[] = {
    {prop::typeName,
     [](const MemoRequest& r, PropertyAnswer& a) {
       answerText(a, r.blob ? "BLOB" : "MEMO");
       return true;
     }},
    {prop::label,
     [](const MemoRequest& r, PropertyAnswer& a) {
       answerText(a, r.memo.label);
       return true;
     }},
    {prop::name,
     [](const MemoRequest& r, PropertyAnswer& a) {
       answerText(a, r.memo.name);
       return true;
     }},
    {prop::memoAttribute02,
     [](const MemoRequest& r, PropertyAnswer& a) {
       answerFlag(a, (r.memo.memoFlags & kAttribute02) != 0);
       return true;
     }},
    {prop::memoReference, answerBlobReference},
    {prop::size,
     [](const MemoRequest& r, PropertyAnswer& a) {
       if (r.blob) return false;
       answerSigned(a, static_cast<int32_t>(r.memo.size));
       return true;
     }},
    {prop::contents,
     [](const MemoRequest& r, PropertyAnswer& a) {
       if (r.blob) return false;
       answerRaw(a, r.memo.buffer, r.memo.size);
       return true;
     }},
    {prop::contentsToo,
     [](const MemoRequest& r, PropertyAnswer& a) {
       if (r.blob) return false;
       answerRaw(a, r.memo.buffer, r.memo.size);
       return true;
     }},
};

// The entry an index selects: -n (or n) is the n-th; index 0 selects none.
Drv_MCB* memoEntry(Drv_FCB* block, int32_t index, uint32_t* number) {
  uint32_t magnitude = index < 0 ? 0u - static_cast<uint32_t>(index) : static_cast<uint32_t>(index);
  uint32_t e = magnitude - 1;  // index 0 wraps to the largest value
  if (e >= block->memoCount || block->memos == nullptr) return nullptr;
  *number = e + 1;
  return block->memos + e;
}

}  // namespace

int32_t GetMemoProperty(Drv_FCB* block, int64_t number, int32_t index, PropertyAnswer* answer) {
  uint32_t entryNumber = 0;
  Drv_MCB* memo = memoEntry(block, index, &entryNumber);
  if (memo == nullptr) return 0;
  for (const MemoRow& row : kMemoRows) {
    if (row.number != number) continue;
    MemoRequest request{block, *memo, entryNumber, (memo->memoFlags & kBlobFlag) != 0};
    if (row.answer(request, *answer)) return 1;
    // A property of the other kind: nothing answered.
    answer->text = nullptr;
    answer->length = 0;
    return 0;
  }
  return 0;
}

int32_t SetMemoProperty(Drv_FCB* block, int64_t number, int32_t index, const char* value,
                        uint32_t length, int32_t* error) {
  *error = 0;
  uint32_t entryNumber = 0;
  Drv_MCB* memo = memoEntry(block, index, &entryNumber);
  if (memo == nullptr) return 0;
  if (number == prop::name) {
    // The descriptor belongs to the host, and so does its first name: that one is replaced,
    // not freed. The names the driver set since are its own, and are freed when replaced.
    char* copy = _drv_MakeCSTRING(value, static_cast<int32_t>(length));
    if (copy == nullptr || !noteDriverMade(copy)) {
      _free(copy);
      *error = kNoMemory;
      return 1;
    }
    if (forgetDriverMade(memo->name)) _free(memo->name);
    memo->name = copy;
    return 1;
  }
  if ((number == prop::contents || number == prop::contentsToo) &&
      (memo->memoFlags & kBlobFlag) == 0) {
    // The host fits the text into the memo's memory by its own rules.
    if (memo->buffer != nullptr) {
      Qor$PushString(value, static_cast<int32_t>(length));
      Qor$PopString(memo->buffer, memo->size);
    }
    return 1;
  }
  return 0;
}
