// The driver switches: parsing a switch text, answering the value it had, and changing the
// control block's settings (buffer size and memory, quick scanning, end-of-record marker,
// Ctrl-Z handling, clipping, tab expansion). A switch never fails: whatever cannot be read
// or made leaves the setting as it was.
#include "engine/switches.h"

#include <cstdio>
#include <cstring>

#include "engine/engine_state.h"
#include "engine/file_buffer.h"
#include "engine/open_mode.h"
#include "engine/position.h"
#include "engine/switch_table.h"
#include "engine/switches_reading.h"
#include "host/os/memory.h"
#include "host/texts.h"

namespace engine {
namespace {

constexpr uint32_t kBlockBytes = 512;
constexpr uint32_t kMaxBufferBlocks = 0x7FFFFF;
constexpr uint32_t kHugeBufferSize = 0xFFFFFFDF;
constexpr uint32_t kSmallestHalvedSize = 10;
constexpr uint32_t kNumberReplySize = 16;
constexpr uint32_t kSharedDefaultSize = 1024;
constexpr uint32_t kDefaultSize = 512;
constexpr uint32_t kHugeRecordSize = 0x7FFFFF7F;
constexpr uint32_t kHugeRecordBufferSize = 0xFFFFFEFF;
constexpr size_t kInlineCopy = 128;

const char kOn[] = "ON";
const char kOff[] = "OFF";

const char* numberReply(Drv_FCB* block, const char* format, int64_t value, uint32_t* length) {
  if (!growReplyBuffer(block, kNumberReplySize)) return nullptr;
  const int written = std::snprintf(block->replyBuffer, block->replyCapacity, format, value);
  *length = written > 0 ? static_cast<uint32_t>(written) : 0;
  return block->replyBuffer;
}

FileBuffer* ensureFileBuffer(Drv_FCB* block) {
  return makeEngineState(block);
}

int32_t attachMode(const Drv_FCB* block) {
  return (block->engineFlags & engine_flag::quickScan) ? 0 : 1;
}

void applyFileBuffers(Drv_FCB* block, const char* value) {
  int32_t blocks = 0;
  if (!readNumber(value, false, &blocks, nullptr)) return;
  const uint32_t count = static_cast<uint32_t>(blocks);
  uint32_t size = count > kMaxBufferBlocks ? kHugeBufferSize : count * kBlockBytes;
  if (size < block->recordSize) size = block->recordSize;
  replaceBuffer(block, size);
}

void applyQuickScan(Drv_FCB* block, const char* value) {
  bool on;
  if (startsWith(value, kOn)) {
    on = true;
  } else if (startsWith(value, kOff)) {
    on = false;
  } else {
    return;
  }
  if (on == ((block->engineFlags & engine_flag::quickScan) != 0)) return;
  if (on) {
    block->engineFlags |= engine_flag::quickScan;
  } else {
    block->engineFlags &= static_cast<uint8_t>(~engine_flag::quickScan);
  }
  if (FileBuffer* buffer = ensureFileBuffer(block)) {
    // Reads that stop looking at the file go by fileLength: it becomes the length now if reads
    // since the last ask went without it (its error ignored: the length asked last serves).
    EngineState& state = stateOf(block);
    if (state.provenEnd != 0) {
      askFileLength(block);
      state.provenEnd = 0;
    }
    // The window may leave buffered mode: the next append asks again.
    block->engineFlags &= static_cast<uint8_t>(~engine_flag::plainAppends);
    buffer->attach(attachMode(block), block->bufferMemory, block->bufferSize);
    // Pending bytes that could not be written back keep buffered mode (see attach), and the
    // switch stays ON with it: were the bit OFF over a buffered window, a later FILEBUFFERS
    // would attach pass-through and the bytes would be lost.
    if (buffer->isBuffered()) block->engineFlags |= engine_flag::quickScan;
  }
}

// n,c1,...,cn. A count larger than the value text itself cannot have been meant (every byte
// needs its own comma and code), so such a count, like one of 0 or less, leaves the marker
// as it was; this also keeps a count such as 2000000000 from asking for that much memory.
// Codes missing at the end of the text stay 0.
void applyEndOfRecord(Drv_FCB* block, const char* value) {
  int32_t count = 0;
  const char* at = nullptr;
  if (!readMarkerCount(value, &count, &at)) return;
  auto* marker = static_cast<uint8_t*>(_calloc(static_cast<size_t>(count), 1));
  if (!marker) return;
  readMarkerCodes(at, count, marker);
  _free(block->marker);
  block->marker = marker;
  block->markerLength = count;
  // The file ends with the old marker at best: the next append looks again.
  block->engineFlags &=
      static_cast<uint8_t>(~(engine_flag::endsWithMarker | engine_flag::plainAppends));
}

void applyCtrlZIsEof(Drv_FCB* block, const char* value) {
  if (startsWith(value, kOff)) {
    block->engineFlags |= engine_flag::ctrlZIgnored;
  } else {
    block->engineFlags &= static_cast<uint8_t>(~engine_flag::ctrlZIgnored);
  }
}

void applyClip(Drv_FCB* block, const char* value) {
  if (startsWith(value, kOn)) {
    block->clip = 1;
  } else if (startsWith(value, kOff)) {
    block->clip = 0;
  }
}

void applyTab(Drv_FCB* block, const char* value) {
  int32_t size = 0;
  if (readNumber(value, true, &size, nullptr)) block->tabSize = size;
}

// What each switch does, in the order of kSwitches: its change, its value (blocks and
// number: the number; onOff: 1 for ON; marker: not used) and, for a switch every open or
// binding starts anew from its row's initial value, the reset.
struct SwitchEffect {
  void (*apply)(Drv_FCB* block, const char* value);
  int64_t (*value)(const Drv_FCB* block);
  void (*reset)(Drv_FCB* block, int32_t initial);
};

constexpr SwitchEffect kEffects[] = {
    {applyFileBuffers, [](const Drv_FCB* b) -> int64_t { return b->bufferSize; }, nullptr},
    {applyQuickScan,
     [](const Drv_FCB* b) -> int64_t { return (b->engineFlags & engine_flag::quickScan) != 0; },
     nullptr},
    {applyEndOfRecord, nullptr, nullptr},
    {applyCtrlZIsEof,
     [](const Drv_FCB* b) -> int64_t { return (b->engineFlags & engine_flag::ctrlZIgnored) == 0; },
     nullptr},
    {applyClip, [](const Drv_FCB* b) -> int64_t { return b->clip == 1; },
     [](Drv_FCB* b, int32_t initial) { b->clip = static_cast<uint8_t>(initial); }},
    {applyTab, [](const Drv_FCB* b) -> int64_t { return b->tabSize; },
     [](Drv_FCB* b, int32_t initial) { b->tabSize = initial; }},
};
static_assert(sizeof kEffects / sizeof kEffects[0] == kSwitchCount, "an effect for each row");

constexpr bool resetsWhereTheRowsSay() {
  for (size_t i = 0; i < kSwitchCount; ++i) {
    const bool startsAnew = !kSwitches[i].keptAcrossOpen && !kSwitches[i].setByOpen;
    if ((kEffects[i].reset != nullptr) != startsAnew) return false;
  }
  return true;
}
static_assert(resetsWhereTheRowsSay(), "a reset for exactly the switches each open starts anew");

constexpr bool valuesWhereTheGateAsks() {
  for (size_t i = 0; i < kSwitchCount; ++i) {
    if (!kSwitches[i].usualReadKnows && kEffects[i].value == nullptr) return false;
  }
  return true;
}
static_assert(valuesWhereTheGateAsks(),
              "the read gate compares the value of every switch the usual read does not know");

const SwitchEffect& effectOf(const SwitchRow& row) {
  return kEffects[static_cast<size_t>(row.which)];
}

const char* currentValue(Drv_FCB* block, const SwitchRow& row, uint32_t* length) {
  const SwitchEffect& effect = effectOf(row);
  const char* constant = nullptr;
  switch (row.kind) {
    case SwitchKind::blocks:
    case SwitchKind::number:
      return numberReply(block, "%lld", static_cast<long long>(effect.value(block)), length);
    case SwitchKind::marker: {
      if (block->markerLength <= 0 || !block->marker) return nullptr;
      const uint32_t size = static_cast<uint32_t>(block->markerLength);
      if (!growReplyBuffer(block, size)) return nullptr;
      std::memcpy(block->replyBuffer, block->marker, size);
      *length = size;
      return block->replyBuffer;
    }
    case SwitchKind::onOff:
      constant = effect.value(block) ? kOn : kOff;
      break;
  }
  *length = static_cast<uint32_t>(std::strlen(constant));
  return constant;
}

// Memory for a buffer of `size` bytes and its spare byte (see file_buffer.cpp); null when
// refused or when the spare byte does not fit.
char* allocateBufferMemory(uint32_t size) {
  if (size == UINT32_MAX) return nullptr;
  return static_cast<char*>(_calloc(static_cast<size_t>(size) + 1, 1));
}

}  // namespace

bool switchesTheUsualReadKnows(const Drv_FCB* block) {
  for (const SwitchRow& row : kSwitches) {
    if (!row.usualReadKnows && effectOf(row).value(block) != row.initial) return false;
  }
  return true;
}

void resetSwitches(Drv_FCB* block) {
  for (const SwitchRow& row : kSwitches) {
    if (const auto reset = effectOf(row).reset) reset(block, row.initial);
  }
}

int32_t applyDriverString(Drv_FCB* block) {
  if (!block->driverString) return 0;
  for (const char* slash = std::strchr(block->driverString, '/'); slash;
       slash = std::strchr(slash + 1, '/')) {
    const char* reply = nullptr;
    uint32_t length = 0;
    const int32_t error = applySwitch(block, slash + 1, &reply, &length);
    if (error != 0) return error;
  }
  return 0;
}

int32_t applySwitch(Drv_FCB* block, const char* text, const char** reply, uint32_t* replyLength) {
  *reply = nullptr;
  *replyLength = 0;
  if (!text) return 0;

  // Names and values are case-insensitive: work on an upper-cased copy, never on the
  // caller's text (it may be the control block's driver string).
  const size_t size = std::strlen(text) + 1;
  char inlineCopy[kInlineCopy];
  char* copy = size <= kInlineCopy ? inlineCopy : static_cast<char*>(_malloc(size));
  if (!copy) return 0;
  std::memcpy(copy, text, size);
  _drv_Strup(copy);

  if (const SwitchRow* row = findSwitch(copy)) {
    *reply = currentValue(block, *row, replyLength);
    if (!*reply) *replyLength = 0;
    const char* value = copy + std::strlen(row->name);
    if (_drv_hasEqualSign(&value)) {
      effectOf(*row).apply(block, value);
      // A setting the usual read depends on may have changed.
      notePlainReads(block);
    }
  }
  if (copy != inlineCopy) _free(copy);
  return 0;
}

bool growReplyBuffer(Drv_FCB* block, uint32_t n) {
  if (block->replyBuffer && n <= block->replyCapacity) return true;
  const uint32_t capacity = n | 255;
  auto* grown = static_cast<char*>(_realloc(block->replyBuffer, capacity));
  if (!grown) return false;
  block->replyBuffer = grown;
  block->replyCapacity = capacity;
  return true;
}

void replaceBuffer(Drv_FCB* block, uint32_t size) {
  char* memory = allocateBufferMemory(size);
  while (!memory && size > kSmallestHalvedSize) {
    size /= 2;
    memory = allocateBufferMemory(size);
  }
  char* old = block->bufferMemory;
  // A new window: the next append asks again.
  block->engineFlags &= static_cast<uint8_t>(~engine_flag::plainAppends);
  if (FileBuffer* buffer = ensureFileBuffer(block)) {
    if (!memory && buffer->data == old && !(buffer->flags & FileBuffer::ownsData)) {
      // Nothing could be allocated: the FileBuffer makes its own block below; it must not
      // keep the lent one, which is freed here. Pending bytes that cannot be written back
      // keep the lent block and the buffer as they are.
      if (buffer->flush() != 0) return;
      buffer->data = nullptr;
      buffer->capacity = 0;
      buffer->validBytes = 0;
    }
    if (buffer->attach(attachMode(block), memory, size) != memory && memory) {
      // The window kept its old memory (its pending bytes could not be written back into a
      // smaller one), so the block keeps it too.
      _free(memory);
      return;
    }
  }
  if (old != memory) _free(old);
  block->bufferMemory = memory;
  block->bufferSize = size;
}

uint32_t defaultBufferSize(int32_t mode, uint32_t recordSize) {
  if (recordSize >= kHugeRecordSize) return kHugeRecordBufferSize;
  const uint32_t base = (mode & kDenyBits) ? kSharedDefaultSize : kDefaultSize;
  const uint32_t doubled = recordSize * 2;
  return doubled > base ? doubled : base;
}

}  // namespace engine
