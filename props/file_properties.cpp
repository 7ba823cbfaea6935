// The file properties: the routing of a request by its index, and two tables (get and set)
// of the numbers the file itself answers, looked up by number.
#include "props/file_properties.h"

#include "base/error_codes.h"
#include "base/property_numbers.h"
#include "driver/block_services.h"
#include "engine/file_ops.h"
#include "engine/position.h"
#include "host/os/memory.h"
#include "host/state.h"
#include "host/string_stack.h"
#include "host/texts.h"
#include "host/trace_file.h"
#include "props/date_time_view.h"
#include "props/field_properties.h"

namespace {

// Reads and changes the properties of a data file for the host. A get clears the caller's answer,
// settles memo, support-list and field requests, and then lets a row of kGetRows fill the answer
// from the control block, the registration or the trace. A set parses the value once into a
// SetRequest, and a row of kSetRows applies it and leaves its result code there. Recognition and
// success are separate: a row that fails still counts as recognised. A driver change ends the
// control block's life, so nothing may use the block afterwards.
constexpr uint32_t kBlobFlag = 0x04;
constexpr uint32_t kCapability24 = 0x01000000;
constexpr uint32_t kCapability22 = 0x00400000;
constexpr uint32_t kStateLevel = 0x4000;
constexpr uint32_t kStateLevelRequest = 0x8000;
constexpr int32_t kLowestLevel = 1;
constexpr int32_t kHighestLevel = 100;

// ---- get ----

struct GetRequest {
  Drv_FCB* block;
  const DrvReg* registration;
  bool combinedView;
};

using GetAnswer = void (*)(const GetRequest&, PropertyAnswer&);

struct GetRow {
  int32_t number;
  GetAnswer answer;
};

// Joins the four stored bytes lowest first: 00 00 40 01 gives 0x01400000, in which both capability
// bits are set. Without a registration the result is 0, so a capability then answers as off, not
// as empty.
uint32_t capabilityFlags(const DrvReg* registration) {
  if (registration == nullptr) return 0;
  const uint8_t* b = registration->capabilityFlags;
  return b[0] | b[1] << 8 | b[2] << 16 | static_cast<uint32_t>(b[3]) << 24;
}

template <uint32_t bit>
void capabilityFlag(const GetRequest& r, PropertyAnswer& a) {
  answerFlag(a, (capabilityFlags(r.registration) & bit) != 0);
}

template <uint8_t bit>
void attributeFlag(const GetRequest& r, PropertyAnswer& a) {
  answerFlag(a, (r.block->attributes & bit) != 0);
}

template <uint32_t bit>
void stateFlag(const GetRequest& r, PropertyAnswer& a) {
  answerFlag(a, (r.block->stateFlags & bit) != 0);
}

// With no array the count is 0. The MEMO count is the remainder: 5 entries with 2 flagged answer 2
// BLOBs and 3 MEMOs.
uint32_t blobCount(const Drv_FCB* block) {
  uint32_t count = 0;
  for (uint32_t i = 0; block->memos != nullptr && i < block->memoCount; ++i) {
    if ((block->memos[i].memoFlags & kBlobFlag) != 0) ++count;
  }
  return count;
}

// Passes on the object the key already carries; unlike keyObjectFor, it makes none.
void answerKeyObject(const Drv_KCB* key, PropertyAnswer& a) {
  if (key != nullptr) answerReference(a, key->keyObject);
}

// "buffer:size:layout", composed in the conversion buffer.
void answerRecordDescription(const GetRequest& r, PropertyAnswer& a) {
  char* buffer = conversionBuffer();
  if (buffer == nullptr) {
    a.error = kNoMemory;
    return;
  }
  // Each render call returns the number of characters written, which places the next part: 4096,
  // 120 and 8192 give "4096:120:8192" with length 13. The closing NUL is not counted.
  uint32_t length =
      renderSigned(buffer, static_cast<int64_t>(reinterpret_cast<intptr_t>(r.block->recordBuffer)));
  buffer[length++] = ':';
  length += renderUnsigned(buffer + length, r.block->recordSize);
  buffer[length++] = ':';
  const void* layout = r.block->hostFile != nullptr ? r.block->hostFile->recordLayout : nullptr;
  length += renderSigned(buffer + length, static_cast<int64_t>(reinterpret_cast<intptr_t>(layout)));
  buffer[length] = '\0';
  a.text = buffer;
  a.length = length;
}

// The length is a 32-bit unsigned count: rendered unsigned, so a file past 2 GiB does not
// answer a negative length.
void answerFileLength(const GetRequest& r, PropertyAnswer& a) {
  r.block->requestFlags |= request::clearError;
  a.error = engine::refreshLength(r.block);
  // The stored count is answered whatever code refreshLength gave; the code travels beside it.
  // Rendered as signed, 3,000,000,000 would read -1,294,967,296.
  answerUnsigned(a, r.block->fileLength);
}

constexpr GetRow kGetRows[] = {
    {prop::name, [](const GetRequest& r, PropertyAnswer& a) { answerText(a, r.block->fileName); }},
    {prop::label, [](const GetRequest& r, PropertyAnswer& a) { answerText(a, r.block->label); }},
    {prop::owner, [](const GetRequest& r, PropertyAnswer& a) { answerText(a, r.block->owner); }},
    {prop::driverString,
     [](const GetRequest& r, PropertyAnswer& a) { answerText(a, r.block->driverString); }},
    {prop::driverName,
     [](const GetRequest& r, PropertyAnswer& a) {
       if (r.registration != nullptr) answerText(a, r.registration->driverName);
     }},
    {prop::capability24, capabilityFlag<kCapability24>},
    {prop::capability22, capabilityFlag<kCapability22>},
    {prop::keyCount,
     [](const GetRequest& r, PropertyAnswer& a) {
       answerSigned(a, static_cast<int32_t>(r.block->keyCount));
     }},
    {prop::fieldCount,
     [](const GetRequest& r, PropertyAnswer& a) {
       uint32_t count = r.block->fieldCount;
       answerUnsigned(a, r.combinedView ? ToOuterIndex(r.block, count) : count);
     }},
    {prop::blobCount,
     [](const GetRequest& r, PropertyAnswer& a) {
       answerSigned(a, static_cast<int32_t>(blobCount(r.block)));
     }},
    {prop::memoCount,
     [](const GetRequest& r, PropertyAnswer& a) {
       answerSigned(a, static_cast<int32_t>(r.block->memoCount - blobCount(r.block)));
     }},
    {prop::attribute01, attributeFlag<0x01>},
    {prop::createAllowed, attributeFlag<attribute::createAllowed>},
    {prop::attribute04, attributeFlag<0x04>},
    {prop::noLock, attributeFlag<attribute::noLock>},
    {prop::oemText, attributeFlag<attribute::oemText>},
    {prop::watchTaken, stateFlag<0x0400>},
    {prop::holdTaken, stateFlag<0x1000>},
    {prop::level, stateFlag<kStateLevel>},
    {prop::levelActive,
     [](const GetRequest& r, PropertyAnswer& a) {
       answerSigned(a, (r.block->stateFlags & kStateLevel) != 0 ? r.block->levelActive : 0);
     }},
    {prop::orderKey,
     [](const GetRequest& r, PropertyAnswer& a) {
       bool alternative = (r.block->stateFlags & kStateLevel) != 0;
       answerKeyObject(alternative ? r.block->altOrderKey : r.block->orderKey, a);
     }},
    {prop::lastKey,
     [](const GetRequest& r, PropertyAnswer& a) { answerKeyObject(r.block->lastKey, a); }},
    {prop::logoutNumber,
     [](const GetRequest& r, PropertyAnswer& a) {
       if (r.block->hostFile != nullptr) answerSigned(a, Qor$getLogoutNumber(r.block->hostFile));
     }},
    {prop::watchSlot,
     [](const GetRequest& r, PropertyAnswer& a) {
       answerFlag(a, r.block->hostFile != nullptr && r.block->hostFile->watchSlot != 0);
     }},
    {prop::recordDescription, answerRecordDescription},
    {prop::extraText,
     [](const GetRequest& r, PropertyAnswer& a) { answerText(a, r.block->extraText); }},
    {prop::fileLength, answerFileLength},
    {prop::logFile,
     [](const GetRequest& r, PropertyAnswer& a) {
       if (r.block->trace != nullptr && r.block->trace->Logging()) {
         answerText(a, r.block->trace->logFileName);
       }
     }},
    {prop::traceOptionA,
     [](const GetRequest& r, PropertyAnswer& a) {
       answerFlag(a, r.block->trace != nullptr && r.block->trace->traceOptionA != 0);
     }},
    {prop::traceOptionB,
     [](const GetRequest& r, PropertyAnswer& a) {
       answerFlag(a, r.block->trace != nullptr && r.block->trace->traceOptionB != 0);
     }},
};

// Whether a counted list (a count byte, then that many codes) holds the value.
bool listHolds(const uint8_t* list, int32_t value) {
  // Entry 0 is the count, so the codes start at 1: in the list 2, 7, 9 a search for 7 succeeds and
  // one for 2 fails. A value above 255 matches nothing, as the codes are bytes.
  for (uint32_t i = 1; i <= list[0]; ++i) {
    if (list[i] == value) return true;
  }
  return false;
}

// The two support lists of the registration record: operation codes, then field types.
const uint8_t* supportList(const DrvReg* registration, int which) {
  if (registration == nullptr || registration->supportLists == nullptr) return nullptr;
  const uint8_t* list = registration->supportLists;
  // The second list starts right behind the first: if that has 5 codes, the second count byte is
  // at offset 6.
  return which == 0 ? list : list + 1 + list[0];
}

// ---- set ----

struct SetRequest {
  Drv_FCB** block;
  const char* value;
  uint32_t length;
  int64_t n;  // the value by the atol rules
  int32_t error;
};

using SetEffect = void (*)(SetRequest&);

struct SetRow {
  int32_t number;
  SetEffect apply;
};

// The three texts a property can replace, by the engine's text-changed numbering; each has
// its bit in changedTexts.
enum class BlockText : int32_t { fileName = 0, owner = 1, driverString = 2 };

// Replaces one of the block's texts by the value; the changed bit keeps the dispatcher from
// refreshing it from the declaration. A copy that memory refuses keeps the old text (8).
// The packed block's members are named one by one: a pointer to one of them could be
// misaligned.
void replaceText(SetRequest& r, BlockText which) {
  Drv_FCB* block = *r.block;
  // Copied before the old text is freed, so a refusal changes nothing and a value that points into
  // the old text can still be read.
  char* copy = _drv_MakeCSTRING(r.value, static_cast<int32_t>(r.length));
  if (copy == nullptr) {
    r.error = kNoMemory;
    return;
  }
  switch (which) {
    case BlockText::fileName:
      _free(block->fileName);
      block->fileName = copy;
      block->changedTexts |= 1;
      break;
    case BlockText::owner:
      _free(block->owner);
      block->owner = copy;
      block->changedTexts |= 2;
      break;
    case BlockText::driverString:
      _free(block->driverString);
      block->driverString = copy;
      block->changedTexts |= 4;
      break;
  }
  // Runs once the block holds the new text. The enumerator goes out as a number, so the values of
  // BlockText must stay as the engine counts them.
  engine::textChangedHook(block, static_cast<int32_t>(which));
}

// A non-zero number sets the bit, so -1 works like 1; zero, which is also what text without a
// number parses to, clears it. With attributes 0x05 and bit 0x01, zero leaves 0x04. The engine is
// told after the change.
void setAttribute(SetRequest& r, uint8_t bit) {
  Drv_FCB* block = *r.block;
  block->attributes =
      static_cast<uint8_t>(r.n != 0 ? block->attributes | bit : block->attributes & ~bit);
  engine::noteAttributes(block);
}

// A level request: 0 withdraws it; 1..100 (clamped) requests level 101 - n. The request bit
// is set, not toggled, so a second request does not withdraw the first.
void setLevel(SetRequest& r) {
  Drv_FCB* block = *r.block;
  if (r.n == 0) {
    block->stateFlags &= ~kStateLevelRequest;
    return;
  }
  block->stateFlags |= kStateLevelRequest;
  // Clamping first keeps the result within 1 to 100: 30 gives 71, 250 is cut to 100 and gives 1,
  // and -5 is raised to 1 and gives 100.
  int64_t n = r.n < kLowestLevel ? kLowestLevel : r.n > kHighestLevel ? kHighestLevel : r.n;
  block->levelSetting = static_cast<uint16_t>(kHighestLevel + 1 - n);
}

void logMessage(SetRequest& r) {
  TraceFile* trace = (*r.block)->trace;
  if (trace == nullptr || !trace->Logging()) return;
  DynStr text;
  text.append(r.value, r.length);
  trace->Message(text.text(), 1);
}

void logFile(SetRequest& r) {
  TraceFile* trace = (*r.block)->trace;
  if (trace == nullptr) return;
  // One property both starts and stops the log: a null or empty value stops it, other text names
  // the log to start.
  if (r.value == nullptr || r.value[0] == '\0') {
    trace->StopLogging();
  } else {
    trace->StartLogging(r.value);
  }
}

// A change of driver: the host destroys this driver's side of the declaration (a nested
// RELEASE frees the control block) and attaches the new driver. Not while the file is open.
void changeDriver(SetRequest& r, bool byName) {
  Drv_FCB* block = *r.block;
  // Tested before anything is torn down: after this refusal the block is intact and the caller's
  // pointer still valid.
  if ((block->stateFlags & state::open) != 0) {
    r.error = kAlreadyOpen;
    return;
  }
  // Read out now, because the destroy call frees the block that holds it and the attach calls
  // still need the host file.
  HostFile* file = block->hostFile;
  QOR$FILE_DESTROY(file, Qor$THREAD());
  *r.block = nullptr;
  if (byName) {
    // The old driver is already gone here, so a failed change reports kFault with the caller's
    // block pointer null.
    if (Qor$CHANGE_FILE(file, r.value != nullptr ? r.value : "") == 0) r.error = kFault;
  } else {
    Qor$CHANGE_DRIVER(file, static_cast<intptr_t>(r.n));
  }
}

// A number that has no row here, such as prop::keyCount, can be read but not set. The logoutNumber
// row exists to refuse: the caller gets kNotSupported instead of an unrecognised request.
constexpr SetRow kSetRows[] = {
    {prop::name, [](SetRequest& r) { replaceText(r, BlockText::fileName); }},
    {prop::owner, [](SetRequest& r) { replaceText(r, BlockText::owner); }},
    {prop::driverString, [](SetRequest& r) { replaceText(r, BlockText::driverString); }},
    {prop::attribute01, [](SetRequest& r) { setAttribute(r, 0x01); }},
    {prop::oemText, [](SetRequest& r) { setAttribute(r, attribute::oemText); }},
    {prop::level, setLevel},
    {prop::logoutNumber, [](SetRequest& r) { r.error = kNotSupported; }},
    {prop::logMessage, logMessage},
    {prop::logFile, logFile},
    {prop::traceOptionA,
     [](SetRequest& r) {
       if ((*r.block)->trace != nullptr)
         (*r.block)->trace->traceOptionA = static_cast<uint8_t>(r.n);
     }},
    {prop::traceOptionB,
     [](SetRequest& r) {
       if ((*r.block)->trace != nullptr)
         (*r.block)->trace->traceOptionB = static_cast<uint8_t>(r.n);
     }},
    {prop::driverName, [](SetRequest& r) { changeDriver(r, true); }},
    {prop::changeDriver, [](SetRequest& r) { changeDriver(r, false); }},
};

}  // namespace

int32_t GetFileProperty(Drv_FCB* block, const char* number, int32_t index,
                        const DrvReg* registration, bool combinedView, PropertyAnswer* answer) {
  int64_t wanted = parseNumber(number);
  *answer = PropertyAnswer{};
  if (block == nullptr) return 0;
  // memoReference goes to the entries under a positive index too, so this test must precede the
  // field route.
  if (index < 0 || wanted == prop::memoReference) {
    return GetMemoProperty(block, wanted, index, answer);
  }
  // For these two the index is a code to look up. Behind the field test, a positive code would be
  // taken for a field number.
  if (wanted == prop::supportsOperation || wanted == prop::supportsType) {
    const uint8_t* list = supportList(registration, wanted == prop::supportsOperation ? 0 : 1);
    answerFlag(*answer, list != nullptr && listHolds(list, index));
    return 1;
  }
  if (index > 0 || wanted == prop::contents) {
    return GetFieldProperty(block, wanted, index, combinedView, answer);
  }
  for (const GetRow& row : kGetRows) {
    if (row.number != wanted) continue;
    row.answer(GetRequest{block, registration, combinedView}, *answer);
    return 1;
  }
  return 0;
}

int32_t SetFileProperty(Drv_FCB** block, const char* number, int32_t index, const DrvReg*,
                        uint32_t valueLength, const char* value, int32_t* error) {
  int64_t wanted = parseNumber(number);
  *error = 0;
  if (*block == nullptr) return 0;
  // Unlike in a get, no number overrides the index: its sign alone picks entry, field or file.
  if (index < 0) return SetMemoProperty(*block, wanted, index, value, valueLength, error);
  if (index > 0) return SetFieldProperty(*block, wanted, index, value, valueLength, error);
  for (const SetRow& row : kSetRows) {
    if (row.number != wanted) continue;
    // The code is collected in this local and copied out afterwards, without touching the block,
    // which changeDriver may have ended.
    SetRequest request{block, value, valueLength, parseNumber(value), 0};
    row.apply(request);
    *error = request.error;
    return 1;
  }
  return 0;
}
