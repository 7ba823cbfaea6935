// The host's file primitives on POSIX. Handles are 32-bit numbers (0 is never a handle); each
// handle keeps its own file position. Every function answers 0 or a host error number (see
// host/os/os_errors.h for the one mapping from errno). Thread-safe; one handle must not be used
// by two threads at once.
//
// Open modes: the low two bits are the access (0 read only, 1 write only, 2 read and write);
// bits 0x70 the sharing code (0x10 deny all, 0x20 deny write, 0x30 deny read, 0x40 deny none;
// 0 counts as deny none). Sharing is enforced between all handles of all processes on this
// machine: an open that an earlier open's sharing denies, or whose own sharing denies what an
// earlier open is doing, answers 5 (access denied).
#pragma once

#include <cstdint>

#include "base/export.h"

extern "C" {
QOR_HOST_API int32_t __OsOpenFile(const char* name, uint32_t* handle, int32_t mode);
// Creates (or empties) the file and opens it for reading and writing, deny none.
QOR_HOST_API int32_t __OsCreateFile(const char* name, uint32_t* handle, int32_t attributes);
QOR_HOST_API int32_t __OsCloseFile(uint32_t handle);
// Reads/writes at the handle's position and moves it; *done receives the bytes moved. A
// write of 0 bytes writes nothing but still needs write access (5 on a read-only handle).
QOR_HOST_API int32_t __OsReadFile(uint32_t handle, void* buffer, uint32_t count, uint32_t* done);
// As __OsReadFile, also through a write-only handle when the system lets the host read the
// file (the driver looks at the end of a file before it appends to it); 5 when it does not.
// A count of 0 reads nothing and answers only whether the handle can be read.
QOR_HOST_API int32_t __OsPeekFile(uint32_t handle, void* buffer, uint32_t count, uint32_t* done);
QOR_HOST_API int32_t __OsWriteFile(uint32_t handle, const void* buffer, uint32_t count,
                                   uint32_t* done);
// Moves the position (origin 0 start, 1 current, 2 end). Answers 6 when the new position lies
// beyond the end of the file; the position is set all the same (the engine counts 6 as
// success where it seeks for reading).
QOR_HOST_API int32_t __OsSeekFile(uint32_t handle, uint32_t offset, int32_t origin,
                                  uint32_t* position);
QOR_HOST_API int32_t __OsGetFilePos(uint32_t handle, uint32_t* position);
// The file's length; a length beyond 32 bits answers 0xFFFFFFFF.
QOR_HOST_API int32_t __OsGetFileLen(uint32_t handle, uint32_t* length);
// Writes the file's data to the disk (fsync). A handle that has written or cut nothing since
// it was opened or last committed has nothing to write and answers 0 without asking the
// system; a commit that fails leaves the handle to be committed again.
QOR_HOST_API int32_t __OsCommitFile(uint32_t handle);
// Cuts the file at the handle's position.
QOR_HOST_API int32_t __OsFileTruncate(uint32_t handle);
// Byte-range locks that belong to the handle (they conflict with every other handle, in this
// process too). A range locked through another handle answers 32.
// While __OsCancelWaits(1) is in force, a range locked through another handle answers 995
// instead of 32 (programs find it with the file statements, host/file_statements.h).
QOR_HOST_API int32_t __OsLockFile(uint32_t handle, uint32_t offset, uint32_t length);
QOR_HOST_API void __OsCancelWaits(int32_t cancel);
QOR_HOST_API int32_t __OsUnlockFile(uint32_t handle, uint32_t offset, uint32_t length);
// Removes the file; a file that a handle of the host has open, in this process or another,
// answers 5 and stays. (Opens by software that does not use the host cannot be seen.)
QOR_HOST_API int32_t __OsDeleteFile(const char* name);
// Checks a file name and writes its checked form (at most 259 characters and a NUL) into
// result (260 bytes). A defaultExtension other than "." is added to a name without one.
// Answers 0, or 45 for an empty, over-long or otherwise unusable name.
QOR_HOST_API int32_t _drv_ChkName(const char* name, char* result, const char* defaultExtension,
                                  int32_t flags);
// mode 0 copies `from` to `to` (replacing it), 1 renames it. Answers 0 or a host error; 5
// when a handle of the host has `to` open (a copy) or `from` open (a rename), or when `to`
// exists (a rename).
QOR_HOST_API int32_t _drv_CopyOrRenameFile(const char* from, const char* to, int32_t mode);
}

namespace host {
// How many times each primitive was called by the calling thread since that thread's last
// reset. Other threads' calls are not seen: a test counts what its own statements ask.
struct OsCallCounts {
  uint64_t open, create, close, read, write, seek, getPos, getLen, commit, truncate, lock, unlock,
      remove;
};
QOR_HOST_API OsCallCounts osCallCounts();
QOR_HOST_API void resetOsCallCounts();
}  // namespace host
