// FileBuffer: one window of an open text file in memory, in front of the host's file
// primitives. The record scanners ask it for small ranges (a record and its marker, one
// byte); in buffered mode those are answered from the window without a host call, and writes
// are collected there until the window has to move.
//
// Memory: every block that becomes `data` has one spare byte beyond `capacity` (this file
// allocates capacity + 1 for the memory it owns, and the control block does the same for the
// memory it lends). The end-of-data mark goes to data[validBytes]; with the spare byte that
// place lies inside the block for every validBytes up to capacity, whatever path filled the
// window.
#include "engine/file_buffer.h"

#include <cstring>

#include "base/error_codes.h"
#include "host/os/memory.h"
#include "host/os/os_file.h"

namespace {

constexpr int32_t kShortWrite = kIoFailure;  // a write cut short
constexpr uint32_t kLockByteOffset = 0;
constexpr uint32_t kLockByteLength = 1;

}  // namespace

void FileBuffer::init() {
  std::memset(this, 0, sizeof *this);
}

int32_t FileBuffer::open(const char* name, int32_t mode) {
  lastError = 0;
  openMode = mode;
  knownEnd = unknownEnd;
  lastError = __OsOpenFile(name, &handle, mode);
  if (lastError != 0) handle = 0;
  return lastError;
}

int32_t FileBuffer::create(const char* name) {
  lastError = __OsCreateFile(name, &handle, 0);
  if (lastError == 0) {
    __OsCloseFile(handle);
  }
  handle = 0;
  return lastError;
}

void FileBuffer::close() {
  if (handle == 0) return;
  lastError = __OsCloseFile(handle);
  handle = 0;
}

void FileBuffer::release() {
  close();
  if (flags & ownsData) _free(data);
  data = nullptr;
  capacity = 0;
  validBytes = 0;
  cursor = 0;
  flags &= static_cast<uint8_t>(~(ownsData | dirty));
}

void FileBuffer::dropWindow() {
  if (flags & ownsData) _free(data);
  data = nullptr;
  capacity = 0;
  validBytes = 0;
  flags &= static_cast<uint8_t>(~ownsData);
}

char* FileBuffer::attach(int32_t mode, char* memory, uint32_t size) {
  uint8_t newOwner = flags & ownsData;
  lastError = 0;

  if (mode == 0) {
    // Pass-through refills never made the window trustworthy (its own writes went around
    // it), so buffered mode starts from an empty window.
    if (!isBuffered()) {
      validBytes = 0;
      cursor = 0;
      flags |= stale;
      // Pass-through writes left the end unknown; a write-back cut short needs it to cut back.
      uint32_t length = 0;
      if (knownEnd == unknownEnd && handle != 0 && __OsGetFileLen(handle, &length) == 0) {
        knownEnd = length;
      }
    }
    flags |= buffered;
  } else if (mode == 1) {
    // Nothing pending may be lost or later written over by pass-through writes and refills.
    // Bytes that cannot be written back keep buffered mode and the window as they are, so
    // that they stay pending for the next flush, which reports the failure.
    if (flush() != 0) return data;
    flags &= static_cast<uint8_t>(~buffered);
  }

  char* install = nullptr;
  if (memory) {
    if (size == 0) return data;
    newOwner = 0;
    install = memory;
  } else if (size == 0) {
    flags &= static_cast<uint8_t>(~buffered);
    dropWindow();
    return data;
  } else if (size == capacity && data) {
    return data;
  } else {
    // capacity + 1 bytes: the spare byte of the end-of-data mark (none when it cannot fit).
    if (size != UINT32_MAX) install = static_cast<char*>(_calloc(static_cast<size_t>(size) + 1, 1));
    newOwner = ownsData;
    if (!install) {
      // No memory: write back what is pending and run without a window; every fetch then
      // fails and the callers report it. Bytes that cannot be written back keep the window.
      if (flush() != 0) return data;
      dropWindow();
      lastError = kNoMemory;
      return data;
    }
  }

  // A smaller window may not hold what is pending, so it is written back first; when that
  // fails the window keeps its memory and its unwritten bytes, and the new memory is not
  // taken (freed here when it was allocated here).
  if (size < capacity && flush() != 0) {
    if (install != memory) _free(install);
    return data;
  }
  if (data && data != install) {
    std::memcpy(install, data, size < capacity ? size : capacity);
    if (flags & ownsData) _free(data);
  }
  capacity = size;
  data = install;
  if (validBytes > capacity) validBytes = capacity;
  flags = static_cast<uint8_t>((flags & ~ownsData) | newOwner);
  return data;
}

const char* FileBuffer::refillBackward(uint32_t offset, uint32_t count, uint32_t windowEnd) {
  if (!isBuffered()) return fetch(offset, count);
  // The window ends at windowEnd (the range's end at least), or holds the file from its
  // start; a window too small to reach that far still starts at offset.
  uint64_t end = uint64_t{offset} + count;
  if (windowEnd > end) end = windowEnd;
  uint64_t start = end > capacity ? end - capacity : 0;
  if (start > offset) start = offset;
  return fetchPlaced(offset, count, static_cast<uint32_t>(start));
}

__attribute__((hot)) const char* FileBuffer::fetchPlaced(uint32_t offset, uint32_t count,
                                                         uint32_t start) {
  if (windowHolds(offset, count)) return at(offset);
  // Checked before any write-back, so a request the window can never hold leaves the file
  // untouched (and lastError as it was).
  if (!data || count > capacity) return nullptr;
  if (isBuffered()) {
    if (flags & dirty) {
      if (flush() != 0) return nullptr;
    } else {
      // A clean window has nothing to write back: what flush would do to it, done here.
      lastError = 0;
      validBytes = 0;
    }
  }

  if (!readWindow(start)) return nullptr;
  cursor = offset - start;
  // A window that ends before the range starts holds none of it: its end is the file's.
  if (cursor > validBytes) cursor = validBytes;
  return data + cursor;
}

int32_t FileBuffer::read(void* destination, uint32_t count) {
  if (!isBuffered()) {
    uint32_t got = 0;
    lastError = __OsReadFile(handle, destination, count, &got);
    return lastError != 0 ? -1 : static_cast<int32_t>(got);
  }
  const char* bytes = fetch(windowStart + cursor, count);
  if (!bytes) return -1;
  const uint32_t remaining = validBytes - cursor;
  const uint32_t n = count < remaining ? count : remaining;
  std::memcpy(destination, bytes, n);
  cursor += n;
  return static_cast<int32_t>(n);
}

int32_t FileBuffer::readWhole(void* destination, uint32_t count) {
  if (!isBuffered() || (data && count <= capacity)) return read(destination, count);
  const uint64_t at = uint64_t{windowStart} + cursor;
  if (at > UINT32_MAX || flush() != 0) return -1;
  uint32_t position = 0;
  lastError = __OsSeekFile(handle, static_cast<uint32_t>(at), 0, &position);
  if (lastError == seekBeyondEnd) lastError = 0;
  uint32_t got = 0;
  if (lastError == 0) lastError = __OsReadFile(handle, destination, count, &got);
  if (lastError != 0) return -1;
  windowStart = static_cast<uint32_t>(at + got);
  cursor = 0;
  validBytes = 0;
  flags |= stale;
  return static_cast<int32_t>(got);
}

int32_t FileBuffer::peek(uint32_t offset, void* destination, uint32_t count) {
  if (isBuffered() && flush() != 0) return -1;
  uint32_t position = 0;
  lastError = __OsSeekFile(handle, offset, 0, &position);
  if (lastError == seekBeyondEnd) lastError = 0;
  uint32_t got = 0;
  if (lastError == 0) lastError = __OsPeekFile(handle, destination, count, &got);
  if (lastError != 0) return -1;
  if (isBuffered()) {
    windowStart = offset + got;
    cursor = 0;
    flags |= stale;
  }
  return static_cast<int32_t>(got);
}

bool FileBuffer::mayPeek() const {
  uint32_t got = 0;
  return __OsPeekFile(handle, nullptr, 0, &got) == 0;
}

__attribute__((hot)) int32_t FileBuffer::writeAnyway(const void* source, uint32_t count) {
  if (count > static_cast<uint32_t>(INT32_MAX)) {
    lastError = kShortWrite;
    return -1;
  }
  if (!isBuffered()) {
    knownEnd = unknownEnd;  // the end moves without the window's knowing
    uint32_t done = 0;
    lastError = __OsWriteFile(handle, source, count, &done);
    return lastError != 0 ? -1 : static_cast<int32_t>(done);
  }
  lastError = 0;
  if (count > capacity || !data) return -1;
  if (cursor > capacity - count && restartAtCursor() != 0) return -1;
  std::memcpy(data + cursor, source, count);
  flags |= dirty;
  cursor += count;
  if (validBytes < cursor) validBytes = cursor;
  return static_cast<int32_t>(count);
}

__attribute__((hot)) int32_t FileBuffer::restartAtCursor() {
  if (flush() != 0) return lastError;
  windowStart += cursor;
  cursor = 0;
  return 0;
}

int32_t FileBuffer::writeWhole(const void* source, uint32_t count) {
  if (!isBuffered() || (data && count <= capacity)) return write(source, count);
  return writeAround(source, count);
}

int32_t FileBuffer::writeAround(const void* source, uint32_t count) {
  if (!isBuffered()) return write(source, count);
  if (count > static_cast<uint32_t>(INT32_MAX)) {
    lastError = kShortWrite;
    return -1;
  }
  const uint64_t at = uint64_t{windowStart} + cursor;
  if (at > UINT32_MAX || flush() != 0) return -1;
  uint32_t position = 0;
  lastError = __OsSeekFile(handle, static_cast<uint32_t>(at), 0, &position);
  if (lastError == seekBeyondEnd) lastError = 0;
  if (lastError != 0) return -1;
  uint32_t done = 0;
  lastError = __OsWriteFile(handle, source, count, &done);
  if (lastError != 0) return -1;
  if (done < count) lastError = kShortWrite;
  windowStart = static_cast<uint32_t>(at + done);
  if (knownEnd != unknownEnd && windowStart > knownEnd) knownEnd = windowStart;
  cursor = 0;
  validBytes = 0;
  flags |= stale;
  return static_cast<int32_t>(done);
}

int32_t FileBuffer::seekAnyway(uint32_t offset) {
  if (!isBuffered()) {
    uint32_t position = 0;
    lastError = __OsSeekFile(handle, offset, 0, &position);
    if (lastError == seekBeyondEnd) lastError = 0;
    return lastError;
  }
  if (offset < windowStart || uint64_t{offset} > uint64_t{windowStart} + validBytes) {
    if (flush() != 0) return lastError;
    windowStart = offset;
    cursor = 0;
    flags |= stale;
  } else {
    cursor = offset - windowStart;
  }
  lastError = 0;
  return lastError;
}

__attribute__((hot)) int32_t FileBuffer::flush() {
  lastError = 0;
  if (flags & dirty) {
    uint32_t position = 0;
    lastError = __OsSeekFile(handle, windowStart, 0, &position);
    if (lastError != 0) return lastError;  // 6 too: the window would land past the end
    uint32_t done = 0;
    lastError = __OsWriteFile(handle, data, validBytes, &done);
    if (lastError == 0 && done < validBytes) {
      cutShortWriteBack(done);
      lastError = kShortWrite;
    }
    if (lastError != 0) return lastError;
    const uint32_t end = windowStart + validBytes;
    if (knownEnd != unknownEnd && end > knownEnd) knownEnd = end;
  }
  flags &= static_cast<uint8_t>(~dirty);
  validBytes = 0;
  return lastError;
}

// A disk that filled up half way through the window: the file now ends inside a line, which
// the next reader would take for a record and the next append would end with a marker, making
// a record nobody was told is saved. The file is cut back to where it ended before (not before
// the window: bytes cut off are all in the window, still pending, and written again by the next
// write-back). Only when that end is known and the file ends where the write stopped (a longer
// file has bytes of its own there); a cut that fails changes nothing more.
void FileBuffer::cutShortWriteBack(uint32_t done) {
  if (knownEnd == unknownEnd) return;
  const uint64_t reached = uint64_t{windowStart} + done;
  const uint32_t cut = knownEnd > windowStart ? knownEnd : windowStart;
  if (reached <= cut) return;
  uint32_t size = 0;
  if (__OsGetFileLen(handle, &size) != 0 || size != reached) return;
  uint32_t position = 0;
  if (__OsSeekFile(handle, cut, 0, &position) == 0) __OsFileTruncate(handle);
}

int32_t FileBuffer::commit() {
  lastError = __OsCommitFile(handle);
  return lastError;
}

int32_t FileBuffer::truncate(uint32_t offset) {
  // Pending bytes before the cut belong to the file; if they cannot be stored the cut is not
  // made either, so they stay pending instead of being dropped.
  if (flush() != 0) return lastError;
  uint32_t position = 0;
  lastError = __OsSeekFile(handle, offset, 0, &position);
  if (lastError == seekBeyondEnd) lastError = 0;
  if (lastError == 0) {
    uint32_t done = 0;
    lastError = __OsWriteFile(handle, data, 0, &done);
    validBytes = done;
    // A cut that did not happen is not reported as made: the caller would take the file for
    // shorter than it is and write its next line over the bytes still there.
    if (lastError == 0) lastError = __OsFileTruncate(handle);
    if (lastError == 0) knownEnd = offset;
  }
  windowStart = 0;
  if (isBuffered()) {
    flags |= stale;
    flags &= static_cast<uint8_t>(~dirty);
  }
  return lastError;
}

uint32_t FileBuffer::length() {
  if (handle == 0) return 0;
  uint32_t saved = 0;
  lastError = __OsGetFilePos(handle, &saved);
  if (lastError != 0) return UINT32_MAX;
  uint32_t size = 0;
  lastError = __OsGetFileLen(handle, &size);
  if (lastError == 0) knownEnd = size;
  uint32_t position = 0;
  const int32_t back = __OsSeekFile(handle, saved, 0, &position);
  if (lastError != 0) return UINT32_MAX;
  if (back != 0 && back != seekBeyondEnd) lastError = back;
  return size;
}

int32_t FileBuffer::lock() {
  lastError = __OsLockFile(handle, kLockByteOffset, kLockByteLength);
  return lastError;
}

int32_t FileBuffer::unlock() {
  lastError = __OsUnlockFile(handle, kLockByteOffset, kLockByteLength);
  return lastError;
}
