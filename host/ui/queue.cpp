// The host's queues: records kept in one block of memory, grown by doubling.
#include "host/ui/queue.h"

#include <cstring>

#include "host/os/memory.h"

// Records lie packed, type->size bytes apart, with count never above capacity; records stays null
// until the first add. The type is borrowed: Qor$FREEqueue does not release it, so it must outlive
// the queue.
struct QorQueue {
  const TypeDescription* type;
  char* buffer;  // the program's record buffer, then one spare record for the sort
  char* records;
  uint32_t count;
  uint32_t capacity;
};

namespace {

constexpr int32_t kNoMemory = 8;
constexpr int32_t kNoRecord = 33;
constexpr int32_t kNoSuchField = 80;

char* recordAt(const QorQueue* queue, uint32_t index) {
  // The index is widened before the multiplication, so the offset is not cut to 32 bits in a large
  // queue.
  return queue->records + static_cast<size_t>(index) * queue->type->size;
}

int compareText(const char* a, const char* b, uint32_t size) {
  // The comparison ends at a NUL or after size bytes, so a field filled to its end is not read
  // beyond it. Order goes by byte value: "Zoe" sorts before "adam".
  return std::strncmp(a, b, size);
}

// Bottom-up merge sort of record indices; stable because a tie takes the left run first.
void mergeSortIndices(const QorQueue* queue, const TypedField* field, uint32_t* order,
                      uint32_t* scratch) {
  const uint32_t n = queue->count;
  // Each pass merges neighbouring sorted runs of width indices. Five records take three passes,
  // with widths 1, 2 and 4.
  for (uint32_t width = 1; width < n; width *= 2) {
    for (uint32_t left = 0; left < n; left += 2 * width) {
      // Both bounds are cut to n for the incomplete runs at the end: with n 5, width 2 and left 4,
      // middle and right are both 5, so the last index is copied over alone.
      const uint32_t middle = left + width < n ? left + width : n;
      const uint32_t right = left + 2 * width < n ? left + 2 * width : n;
      uint32_t i = left, j = middle, k = left;
      while (i < middle && j < right) {
        const char* a = recordAt(queue, order[i]) + field->offset;
        const char* b = recordAt(queue, order[j]) + field->offset;
        scratch[k++] = compareText(b, a, field->size) < 0 ? order[j++] : order[i++];
      }
      while (i < middle) scratch[k++] = order[i++];
      while (j < right) scratch[k++] = order[j++];
    }
    std::memcpy(order, scratch, n * sizeof *order);
  }
}

}  // namespace

QorQueue* Qor$NEWqueue(const TypeDescription* type) {
  if (type == nullptr || type->size == 0) return nullptr;
  // The zeroed block is a valid empty queue: count and capacity 0 make the first add allocate.
  auto* queue = static_cast<QorQueue*>(_calloc(1, sizeof(QorQueue)));
  if (queue == nullptr) return nullptr;
  queue->type = type;
  // Two records in one block: the program fills the first, and insertionSort uses the second as
  // its spare.
  queue->buffer = static_cast<char*>(_calloc(2, type->size));
  if (queue->buffer == nullptr) {
    _free(queue);
    return nullptr;
  }
  return queue;
}

void* Qor$QueueBuffer(QorQueue* queue) {
  return queue->buffer;
}

void Qor$CLEARqueueBuffer(QorQueue* queue) {
  std::memset(queue->buffer, 0, queue->type->size);
}

int32_t Qor$ADDqueue(QorQueue* queue) {
  if (queue->count == queue->capacity) {
    // Capacity runs 8, 16, 32 and so on. A doubling that wraps comes out smaller than the old
    // capacity and is refused below, as is a block of more than half the address range.
    const uint32_t capacity = queue->capacity == 0 ? 8 : queue->capacity * 2;
    if (capacity < queue->capacity ||
        static_cast<uint64_t>(capacity) * queue->type->size > SIZE_MAX / 2) {
      return kNoMemory;
    }
    // The queue's fields change only after the growth succeeds, so a refusal leaves the stored
    // records and the count as they were.
    void* grown = _realloc(queue->records, static_cast<size_t>(capacity) * queue->type->size);
    if (grown == nullptr) return kNoMemory;
    queue->records = static_cast<char*>(grown);
    queue->capacity = capacity;
  }
  std::memcpy(recordAt(queue, queue->count), queue->buffer, queue->type->size);
  ++queue->count;
  return 0;
}

int32_t Qor$GETqueue(QorQueue* queue, uint32_t position) {
  // Positions count from 1, the stored index from 0. On a refusal the buffer keeps its former
  // contents.
  if (position == 0 || position > queue->count) return kNoRecord;
  std::memcpy(queue->buffer, recordAt(queue, position - 1), queue->type->size);
  return 0;
}

namespace {

// Sorting in place by insertion needs no memory beyond the spare record; it is the way out
// when the memory for the merge sort is refused, so that a sort never fails for memory.
void insertionSort(QorQueue* queue, const TypedField* field) {
  const size_t size = queue->type->size;
  char* spare = queue->buffer + size;
  for (uint32_t i = 1; i < queue->count; ++i) {
    uint32_t j = i;
    // Records before i are already sorted. The strict comparison stops at an equal key, so equal
    // records keep their order, as in the merge sort.
    while (j > 0 && compareText(recordAt(queue, i) + field->offset,
                                recordAt(queue, j - 1) + field->offset, field->size) < 0) {
      --j;
    }
    if (j == i) continue;
    // The move below overwrites record i, so it is saved first. With keys B, C, A and i 2, j
    // reaches 0: B and C move up one place and A goes in front.
    std::memcpy(spare, recordAt(queue, i), size);
    std::memmove(recordAt(queue, j + 1), recordAt(queue, j), (i - j) * size);
    std::memcpy(recordAt(queue, j), spare, size);
  }
}

}  // namespace

int32_t Qor$SORTqueue(QorQueue* queue, const char* fieldName) {
  const TypedField* field = host::findTypedField(queue->type, fieldName);
  if (field == nullptr || field->type != data_type::cstring) return kNoSuchField;
  if (queue->count < 2) return 0;
  const size_t recordSize = queue->type->size;
  auto* order = static_cast<uint32_t*>(_malloc(queue->count * sizeof(uint32_t)));
  auto* scratch = static_cast<uint32_t*>(_malloc(queue->count * sizeof(uint32_t)));
  // Sized by capacity, not count, because this block replaces queue->records: later adds write up
  // to the unchanged capacity without growing it.
  auto* sorted = static_cast<char*>(_malloc(queue->capacity * recordSize));
  if (order == nullptr || scratch == nullptr || sorted == nullptr) {
    _free(order);
    _free(scratch);
    _free(sorted);
    // Any of the three blocks may have been refused; the records have not been touched yet, so
    // sorting can still start in place.
    insertionSort(queue, field);
    return 0;
  }
  for (uint32_t i = 0; i < queue->count; ++i) order[i] = i;
  mergeSortIndices(queue, field, order, scratch);
  for (uint32_t i = 0; i < queue->count; ++i) {
    // order[i] names the old index of the record that belongs at place i, so each record is copied
    // just once, after the sorting is done.
    std::memcpy(sorted + i * recordSize, recordAt(queue, order[i]), recordSize);
  }
  _free(queue->records);
  queue->records = sorted;
  _free(order);
  _free(scratch);
  return 0;
}

uint32_t Qor$RECORDSqueue(const QorQueue* queue) {
  return queue->count;
}

void Qor$FREEqueue(QorQueue* queue) {
  if (queue == nullptr) return;
  _free(queue->records);
  _free(queue->buffer);
  _free(queue);
}
