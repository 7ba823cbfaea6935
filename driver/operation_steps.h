// The operation steps of the record and whole-file codes: each takes the call context of the
// dispatcher, reads its slots and string arguments and sets error, result or resultText.
// Most hand the file's control block to the engine; opening and closing bookkeeping, the lock
// waits, the name, the record clear and a few answers are done here. A step runs only with a
// control block, except CLOSE and RELEASE, which also run without one.
#pragma once

#include "driver/call_context.h"

namespace steps {

void add(CallContext& call);               // 1
void append(CallContext& call);            // 4
void close(CallContext& call);             // 7
void copy(CallContext& call);              // 9
void create(CallContext& call);            // 10
void empty(CallContext& call);             // 13
void endOfFile(CallContext& call);         // 14
void get(CallContext& call);               // 16
void lock(CallContext& call);              // 20
void lockTimed(CallContext& call);         // 21
void fileName(CallContext& call);          // 23
void next(CallContext& call);              // 24
void open(CallContext& call);              // 25, 48
void pointer(CallContext& call);           // 27
void flush(CallContext& call);             // 29
void put(CallContext& call);               // 30
void previous(CallContext& call);          // 31
void nothing(CallContext& call);           // 35, 39, 92, 93, 95, 108
void remove(CallContext& call);            // 37
void rename(CallContext& call);            // 38
void set(CallContext& call);               // 41
void setPointer(CallContext& call);        // 43
void unlock(CallContext& call);            // 50
void addLength(CallContext& call);         // 51
void bytes(CallContext& call);             // 52
void getLength(CallContext& call);         // 53
void putPointer(CallContext& call);        // 54
void putPointerLength(CallContext& call);  // 55
void appendLength(CallContext& call);      // 59
void position(CallContext& call);          // 61
void reset(CallContext& call);             // 63
void reget(CallContext& call);             // 66
void keyNumber(CallContext& call);         // 73
void clear(CallContext& call);             // 82
void entryAddress(CallContext& call);      // 91
void release(CallContext& call);           // 104
void probe(CallContext& call);             // 107

}  // namespace steps
