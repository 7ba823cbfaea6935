// The host's file statements: each is one program-level statement that clears the error
// state and calls the file's driver entry (through its registration record) with the
// statement's operation code, argument slots and, where the statement takes texts, the
// strings the caller pushed on the string stack. They answer the entry's result; the error
// is in the host's error state (Qor$ERRORCODE). Keyed statements find the file through the
// KeyObject. Statements that have no operation in a driver answer what the driver answers
// for their code.
#pragma once

#include <cstdint>

#include "base/export.h"
#include "base/records.h"

extern "C" {
// Any operation: clears the error state and calls the driver with code and slots.
QOR_HOST_API EntryResult Qor$FILE_CALL(HostFile* file, int32_t code, Slot* slots);

QOR_HOST_API EntryResult Qor$FILE_OPEN(HostFile* file, int32_t mode);
QOR_HOST_API EntryResult Qor$FILE_SHARE(HostFile* file, int32_t mode);
QOR_HOST_API EntryResult Qor$FILE_CLOSE(HostFile* file);
QOR_HOST_API EntryResult Qor$FILE_RELEASE(HostFile* file);
QOR_HOST_API EntryResult Qor$FILE_CREATE(HostFile* file);
QOR_HOST_API EntryResult Qor$FILE_REMOVE(HostFile* file);
QOR_HOST_API EntryResult Qor$FILE_EMPTY(HostFile* file);
QOR_HOST_API EntryResult Qor$FILE_COPY(HostFile* file, const char* target);
QOR_HOST_API EntryResult Qor$FILE_RENAME(HostFile* file, const char* target);
QOR_HOST_API EntryResult Qor$FILE_NEXT(HostFile* file);
QOR_HOST_API EntryResult Qor$FILE_PREV(HostFile* file);
QOR_HOST_API EntryResult Qor$FILE_GETfl(HostFile* file, uint32_t pointer);
QOR_HOST_API EntryResult Qor$FILE_GETfll(HostFile* file, uint32_t pointer, uint32_t length);
// The position text is on the string stack (pushed by the caller).
QOR_HOST_API EntryResult Qor$FILE_REGETf(HostFile* file);
QOR_HOST_API EntryResult Qor$FILE_RESETf(HostFile* file);
QOR_HOST_API EntryResult Qor$FILE_RESETk(KeyObject* key);
// The position text is left on the string stack.
QOR_HOST_API EntryResult Qor$FILE_POSITIONf(HostFile* file);
QOR_HOST_API EntryResult Qor$FILE_POSITIONk(KeyObject* key);
QOR_HOST_API EntryResult Qor$FILE_SETf(HostFile* file);
QOR_HOST_API EntryResult Qor$FILE_SETfk(HostFile* file, int32_t keyArgument);
QOR_HOST_API EntryResult Qor$FILE_SETfl(HostFile* file, uint32_t pointer);
QOR_HOST_API EntryResult Qor$FILE_SETk(KeyObject* key);
QOR_HOST_API EntryResult Qor$FILE_SETkk(KeyObject* key, KeyObject* other);
QOR_HOST_API EntryResult Qor$FILE_SETkl(KeyObject* key, uint32_t pointer);
QOR_HOST_API EntryResult Qor$FILE_SETkkl(KeyObject* key, KeyObject* other, uint32_t pointer);
QOR_HOST_API EntryResult Qor$FILE_LOCKf(HostFile* file);
QOR_HOST_API EntryResult Qor$FILE_LOCKfi(HostFile* file, int32_t seconds);
QOR_HOST_API EntryResult Qor$FILE_UNLOCK(HostFile* file);
QOR_HOST_API EntryResult Qor$FILE_STREAM(HostFile* file);
QOR_HOST_API EntryResult Qor$FILE_WATCH(HostFile* file);
QOR_HOST_API EntryResult Qor$FILE_HOLDf(HostFile* file);
QOR_HOST_API EntryResult Qor$FILE_HOLDfi(HostFile* file, int32_t seconds);
QOR_HOST_API EntryResult Qor$FILE_ADD(HostFile* file);
QOR_HOST_API EntryResult Qor$FILE_ADDl(HostFile* file, uint32_t length);
QOR_HOST_API EntryResult Qor$FILE_APPEND(HostFile* file);
QOR_HOST_API EntryResult Qor$FILE_APPENDl(HostFile* file, uint32_t length);
QOR_HOST_API EntryResult Qor$FILE_PUT(HostFile* file);
QOR_HOST_API EntryResult Qor$FILE_PUTp(HostFile* file, uint32_t pointer);
QOR_HOST_API EntryResult Qor$FILE_PUTpl(HostFile* file, uint32_t pointer, uint32_t length);
QOR_HOST_API EntryResult Qor$FILE_POINTER(HostFile* file);
QOR_HOST_API EntryResult Qor$FILE_BYTES(HostFile* file);
QOR_HOST_API EntryResult Qor$FILE_EOF(HostFile* file);
QOR_HOST_API EntryResult Qor$FILE_FLUSH(HostFile* file);
// The name is left on the string stack.
QOR_HOST_API EntryResult Qor$FILE_NAME(HostFile* file);
// The reply is left on the string stack.
QOR_HOST_API EntryResult Qor$FILE_SEND(HostFile* file, const char* command);
// Property get: the answer is left on the string stack. Set: value and number are texts.
QOR_HOST_API EntryResult Qor$FILE_GETPROP(HostFile* file, const char* number, int32_t index);
QOR_HOST_API EntryResult Qor$FILE_SETPROP(HostFile* file, const char* number, int32_t index,
                                          const char* value, int32_t valueLength);
QOR_HOST_API EntryResult Qor$FILE_CLEARREC(HostFile* file, int32_t fill);

// A program asked to stop: while __OsCancelWaits(1) is in force, a byte range another handle
// holds answers 995 (operation aborted) instead of 32, so that a LOCK that retries for as
// long as the range is held ends; __OsCancelWaits(0) ends it. Safe to call from a signal
// handler.
QOR_HOST_API void __OsCancelWaits(int32_t cancel);
}
