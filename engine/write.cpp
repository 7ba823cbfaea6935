// The one write routine behind ADD, APPEND and PUT: turns the record buffer into one line of
// the file (clipped, converted to the OEM character set when asked, followed by the marker)
// at the end of the file or over the record at a pointer; a length of 0 cuts the file there.
// Shared files are written under a hold on the lock byte.
#include <bit>
#include <cstring>

#include "driver/error_codes.h"
#include "engine/file_buffer.h"
#include "engine/position.h"
#include "engine/records_io.h"
#include "host/texts.h"

namespace engine {
namespace {

constexpr char kCtrlZ = 26;
constexpr uint64_t kLongestFile = 0x7FFFFFFF;

// The length of `bytes` without its trailing spaces. Records are mostly padding at their end,
// so whole words of spaces are passed over first; in the first word that is not all spaces,
// its last other byte is found from the word's bits (the word read little-endian: its last
// byte is the most significant).
uint32_t withoutTrailingSpaces(const char* bytes, uint32_t length) {
  constexpr uint64_t kSpaces = 0x2020202020202020u;
  while (length >= sizeof kSpaces) {
    uint64_t word;
    std::memcpy(&word, bytes + length - sizeof word, sizeof word);
    if (const uint64_t others = word ^ kSpaces) {
      if constexpr (std::endian::native == std::endian::little) {
        const uint32_t spaces = static_cast<uint32_t>(__builtin_clzll(others)) / 8;
        return length - spaces;
      }
      break;
    }
    length -= sizeof word;
  }
  while (length > 0 && bytes[length - 1] == ' ') --length;
  return length;
}

void dropRecord(Drv_FCB* block) {
  block->engineFlags &= static_cast<uint8_t>(~engine_flag::hasRecord);
}

// A line that could not be written whole. An append may have stored part of it after the old
// end of the file: left there, those bytes would stay behind as a last record the program
// never wrote, or, on a shared file (appended at the length the host reports), run into the
// next line appended and spoil a record reported as written. So the file is cut back to where
// the line began (a cut that fails leaves it as it is). A rewrite cannot be taken back this
// way: the bytes it replaced are gone.
int32_t failLine(Drv_FCB* block, FileBuffer* buffer, bool appending, uint32_t target) {
  if (appending && buffer->truncate(target) == 0) block->fileLength = target;
  dropRecord(block);
  return kIoFailure;
}

// The target offset of an append: the end of the file, or the place of a Ctrl-Z that ends
// it (tested once in the life of the control block). Answers 0 or 5.
int32_t appendTarget(Drv_FCB* block, FileBuffer* buffer, uint32_t* target) {
  if (refreshLength(block) != 0) return kIoFailure;
  *target = block->fileLength;
  if (block->fileLength > 0 && !block->ctrlZChecked) {
    block->ctrlZChecked = 1;
    char last = 0;
    if (buffer->seek(block->fileLength - 1) == 0 && buffer->read(&last, 1) == 1 && last == kCtrlZ &&
        !(block->engineFlags & engine_flag::ctrlZIgnored)) {
      *target = block->fileLength - 1;  // the new line goes over the Ctrl-Z
    }
  }
  return 0;
}

int32_t writeLine(Drv_FCB* block, FileBuffer* buffer, uint32_t pointer, uint32_t length) {
  uint32_t target = pointer - 1;
  if (pointer == 0 && appendTarget(block, buffer, &target) != 0) return kIoFailure;
  // A line can start at most at the end of the file. Further out it would leave a gap: the
  // window could never be written back (the host answers a seek there with 6) and the line
  // would be lost after being reported as written; a pass-through write or a cut would fill
  // the gap with zero bytes. The length is asked again first, in case others made the file
  // longer.
  if (pointer != 0 && target > block->fileLength &&
      (refreshLength(block) != 0 || target > block->fileLength)) {
    return kIoFailure;
  }
  // A seek that failed would leave the write at some other place in the file.
  if (buffer->seek(target) != 0) return kIoFailure;
  block->recordStart = target;

  if (length == 0) {
    // A cut that did not happen must not be reported as made.
    if (buffer->truncate(target) != 0) {
      dropRecord(block);
      return kIoFailure;
    }
    block->fileLength = target;
    return 0;
  }

  block->recordBytes = 0;
  const uint32_t recordSize = block->recordSize;
  uint32_t count = length < recordSize ? length : recordSize;
  const char* source = block->recordBuffer;
  if (block->attributes & attribute::oemText) {
    if (!block->oemCopy) {
      dropRecord(block);
      return kIoFailure;
    }
    // The program's record keeps its ANSI text; the file gets the converted copy.
    std::memcpy(block->oemCopy, block->recordBuffer, recordSize);
    Qor$ANSITOOEMdesc(block->oemCopy, block->hostFile ? block->hostFile->recordLayout : nullptr);
    source = block->oemCopy;
  }
  if (block->clip) {
    const uint32_t clipped = withoutTrailingSpaces(source, recordSize);
    if (clipped < count) count = clipped;
  }
  const uint32_t markerLength = block->markerLength > 0 ? block->markerLength : 0;
  // Positions are 32-bit, and a length beyond 2^31 - 1 is refused by every later open and
  // length refresh: a line that would take the file past it would make the whole file
  // unreachable. It is refused before anything is written.
  if (uint64_t{target} + count + markerLength > kLongestFile) return kIoFailure;

  if (char* line = buffer->claim(count + markerLength)) {
    // The line and its marker fit in the window: stored there in place.
    std::memcpy(line, source, count);
    std::memcpy(line + count, block->marker, markerLength);
    block->recordBytes = count + markerLength;
  } else {
    if (buffer->write(source, count) != static_cast<int32_t>(count)) {
      return failLine(block, buffer, pointer == 0, target);
    }
    block->recordBytes += count;
    if (buffer->write(block->marker, markerLength) != static_cast<int32_t>(markerLength)) {
      return failLine(block, buffer, pointer == 0, target);
    }
    block->recordBytes += markerLength;
  }

  // The file now reaches at least the end of this line. For an append over a final Ctrl-Z
  // that is one byte less than the old length plus the line, so the length is raised to the
  // line's end rather than added to: otherwise the next append would land one byte past the
  // end of the file.
  const uint64_t end = uint64_t{target} + block->recordBytes;
  const uint32_t lineEnd = end > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(end);
  if (lineEnd > block->fileLength) block->fileLength = lineEnd;
  block->engineFlags |= engine_flag::hasRecord;
  return 0;
}

}  // namespace

int32_t write(Drv_FCB* block, uint32_t pointer, uint32_t length) {
  if (block->engineFlags & engine_flag::readOnly) return kIoFailure;
  FileBuffer* buffer = block->fileBuffer;
  if (!buffer) return kIoFailure;
  const bool shared = (block->engineFlags & engine_flag::shareDenyNone) != 0;
  if (shared && takeWriteHold(block) != 0) return kIoFailure;
  const int32_t result = writeLine(block, buffer, pointer, length);
  if (shared) releaseWriteHold(block);
  return result;
}

}  // namespace engine
