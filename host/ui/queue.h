// The host's queues: ordered lists of records of one class, with a record buffer through which
// the program adds and reads records (a record is copied in on ADD and out on GET), access by
// position, and a stable sort on a text field named in the class description. A queue is used
// by one thread at a time; it takes no lock.
#pragma once

#include <cstdint>

#include "base/export.h"
#include "host/os/typed_memory.h"

struct QorQueue;

extern "C" {
// A new empty queue of records of the class, its buffer cleared; null when memory is refused.
// The class description is borrowed and must outlive the queue. Freed with Qor$FREEqueue.
QOR_HOST_API QorQueue* Qor$NEWqueue(const TypeDescription* type);
// The queue's record buffer (the class's size in bytes), owned by the queue.
QOR_HOST_API void* Qor$QueueBuffer(QorQueue* queue);
// Sets every byte of the record buffer to 0.
QOR_HOST_API void Qor$CLEARqueueBuffer(QorQueue* queue);
// Appends a copy of the buffer at the end. Answers 0, or 8 when memory is refused.
QOR_HOST_API int32_t Qor$ADDqueue(QorQueue* queue);
// Copies the record at a 1-based position into the buffer. Answers 0, or 33 when there is no
// record at that position (the buffer is then unchanged).
QOR_HOST_API int32_t Qor$GETqueue(QorQueue* queue, uint32_t position);
// Sorts the records ascending on the named text field (bytes compared unsigned up to the
// terminator); records with equal texts keep their order. Answers 0, or 80 when the class has
// no text field of that name; refused memory only makes it slower (it then sorts in place).
QOR_HOST_API int32_t Qor$SORTqueue(QorQueue* queue, const char* fieldName);
// Number of records in the queue.
QOR_HOST_API uint32_t Qor$RECORDSqueue(const QorQueue* queue);
// Frees the queue, its records and its buffer (null is allowed). The records' contents are not
// looked at: references in them are the program's.
QOR_HOST_API void Qor$FREEqueue(QorQueue* queue);
}
