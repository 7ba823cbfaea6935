// FileBuffer: the engine's window on one open text file. Every byte the engine reads from or
// writes to a file passes through it. Buffered mode trusts the window between calls and
// collects writes in it; pass-through mode goes to the file every time and uses the window
// only as scratch space. Error codes are the host's file error numbers (0 success); every
// operation that calls the host stores the host's answer in lastError first. One FileBuffer
// belongs to one control block and is used by one operation at a time.
#pragma once

#include <cstdint>
#include <cstring>

#include "host/os/os_file.h"

#pragma pack(push, 1)
struct FileBuffer {
  uint32_t handle;  // host file handle, 0 when no file is open
  int32_t lastError;
  int32_t openMode;
  uint32_t windowStart;  // file offset of data[0]
  uint32_t validBytes;   // bytes of data holding file contents or unwritten bytes
  uint32_t cursor;       // position inside the window
  uint32_t capacity;     // size of data
  char* data;
  uint8_t flags;  // FileBuffer::dirty | buffered | ownsData | stale
  // Where the file ended as this buffer last saw it (its length asked, a refill that reached
  // the end, a write-back, a cut), or unknownEnd. A write-back cut short is cut back to it.
  uint32_t knownEnd;

  static constexpr uint8_t dirty = 0x01;
  static constexpr uint8_t buffered = 0x02;
  static constexpr uint8_t ownsData = 0x04;
  static constexpr uint8_t stale = 0x08;
  // The end-of-data mark put after the last valid byte when a refill reaches the file's end.
  static constexpr char endOfDataMark = 26;
  static constexpr uint32_t unknownEnd = UINT32_MAX;
  // The host's answer for a position past the end of the file.
  static constexpr int32_t seekBeyondEnd = 6;

  void init();
  int32_t open(const char* name, int32_t mode);
  int32_t create(const char* name);
  void close();
  void release();
  // mode 0 buffered, 1 pass-through, other: unchanged. memory null: allocate (size > 0) or
  // drop (size 0). Memory lent by the caller must hold size + 1 bytes (the spare byte keeps
  // the end-of-data mark inside the block; memory allocated here has it too) and stays the
  // caller's. Answers the memory now in use (null when none could be had). When pending
  // bytes cannot be written back before a smaller window (or none) replaces the window, or
  // before mode 1 leaves buffered mode, the old window and mode stay as they were: the
  // answer is then the old memory, lastError the host's error, and lent memory passed in is
  // not taken.
  char* attach(int32_t mode, char* memory, uint32_t size);
  // A pointer to count bytes of the file at offset (served from the window without a host
  // call when it holds them), or null.
  const char* fetch(uint32_t offset, uint32_t count) {
    return windowHolds(offset, count) ? at(offset) : fetchPlaced(offset, count, offset);
  }
  // As fetch, but a refill in buffered mode places the window so that it ends at windowEnd
  // (or at the range's end if that lies further) instead of starting at offset: a reader
  // moving backwards finds the ranges before this one in the same window. The same bytes
  // are answered either way.
  const char* fetchBackward(uint32_t offset, uint32_t count, uint32_t windowEnd) {
    return windowHolds(offset, count) ? at(offset) : refillBackward(offset, count, windowEnd);
  }
  // Pass-through: the window read anew from the file at offset (capacity bytes, the cursor at
  // its start), as a fetch at offset reads it; answers data, or null.
  const char* readAnew(uint32_t offset) {
    if (!data || !readWindow(offset)) return nullptr;
    cursor = 0;
    return data;
  }
  int32_t read(void* destination, uint32_t count);  // bytes copied, or -1
  // As read, also in buffered mode when the bytes do not fit in the window at all (a marker
  // longer than the window): pending bytes are written back first, the bytes are read from the
  // file, and the window then starts anew after them. Answers the count read, or -1.
  int32_t readWhole(void* destination, uint32_t count);
  // Reads count bytes at offset straight from the file, also through a write-only handle where
  // the system lets the host read the file (the look at the end before an append): pending
  // bytes are written back first and the window starts anew after the bytes. Answers the count
  // read, or -1.
  int32_t peek(uint32_t offset, void* destination, uint32_t count);
  // Whether peek can read at all through this handle (a peek of no bytes answers 0).
  bool mayPeek() const;
  // count, or -1. A write that fits in the window's room is stored there inline.
  int32_t write(const void* source, uint32_t count) {
    if (count <= static_cast<uint32_t>(INT32_MAX)) {
      if (char* room = claim(count)) {
        std::memcpy(room, source, count);
        return static_cast<int32_t>(count);
      }
    }
    return writeAnyway(source, count);
  }
  // Writes count bytes at the logical position in one host write, also in buffered mode when
  // they do not fit in the window at all: pending bytes are written back first, and the
  // window then starts anew after the bytes. Answers the count written (fewer when the host
  // stored only part of them, lastError then 5), or -1.
  int32_t writeWhole(const void* source, uint32_t count);
  // As writeWhole, but in buffered mode the bytes always go to the host at once, around the
  // window (pending bytes written back first, the window starting anew after them).
  int32_t writeAround(const void* source, uint32_t count);
  // Buffered: claims the next count bytes of the window at the cursor for the caller to fill
  // (as a write of them would store them), or answers null, claiming nothing, when they do not
  // fit in the window's room as it is (the caller then writes).
  char* claim(uint32_t count) {
    if (!(flags & buffered) || !data || cursor > capacity || count > capacity - cursor) {
      return nullptr;
    }
    char* at = data + cursor;
    flags |= dirty;
    cursor += count;
    if (validBytes < cursor) validBytes = cursor;
    lastError = 0;
    return at;
  }
  // Writes the window back and starts it anew at the cursor, as a buffered write that does not
  // fit in the window's room does: the logical position stays. Answers flush's error.
  int32_t restartAtCursor();
  // A seek within the window (or just past its data) moves the cursor inline.
  int32_t seek(uint32_t offset) {
    if ((flags & buffered) && offset >= windowStart &&
        uint64_t{offset} <= uint64_t{windowStart} + validBytes) {
      cursor = offset - windowStart;
      lastError = 0;
      return 0;
    }
    return seekAnyway(offset);
  }
  int32_t flush();
  int32_t commit();
  int32_t truncate(uint32_t offset);
  uint32_t length();
  int32_t lock();
  int32_t unlock();

  bool isBuffered() const { return (flags & buffered) != 0; }

 private:
  // Lets go of the window's memory (freed when owned): no window, nothing held in it.
  void dropWindow();
  // write and seek when the window does not serve them as it is.
  int32_t writeAnyway(const void* source, uint32_t count);
  int32_t seekAnyway(uint32_t offset);
  // The window's bytes at offset, the cursor moved there.
  const char* at(uint32_t offset) {
    cursor = offset - windowStart;
    return data + cursor;
  }
  // Whether a buffered window that can be trusted holds the count bytes at offset.
  bool windowHolds(uint32_t offset, uint32_t count) const {
    return (flags & (buffered | stale)) == buffered && offset >= windowStart &&
           uint64_t{offset} + count <= uint64_t{windowStart} + validBytes;
  }
  // After a write-back that stored only `done` of its bytes: the part of a line it left past
  // the file's old end is cut off again (see flush).
  void cutShortWriteBack(uint32_t done);
  // fetchBackward when the window does not hold the range.
  const char* refillBackward(uint32_t offset, uint32_t count, uint32_t windowEnd);
  // The refill's reading: capacity bytes at start into data, the end-of-data mark after them
  // when fewer came; the cursor is the caller's. Answers whether it read them.
  bool readWindow(uint32_t start) {
    uint32_t position = 0;
    lastError = __OsSeekFile(handle, start, 0, &position);
    if (lastError == seekBeyondEnd) lastError = 0;
    if (lastError != 0) return false;
    uint32_t got = 0;
    lastError = __OsReadFile(handle, data, capacity, &got);
    if (lastError != 0) {
      validBytes = 0;
      flags |= stale;
      return false;
    }
    validBytes = got;
    if (got < capacity) knownEnd = start + got;
    flags &= static_cast<uint8_t>(~stale);
    windowStart = start;
    if (validBytes < capacity) data[validBytes] = endOfDataMark;
    return true;
  }
  // fetch with a refill that reads the window from `start` (at most offset).
  const char* fetchPlaced(uint32_t offset, uint32_t count, uint32_t start);
};
#pragma pack(pop)
