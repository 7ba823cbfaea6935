// The text file format's two scans: the forward scan, which reads the record starting at an
// offset into the record buffer (tab expansion, Ctrl-Z, over-long lines), and the backward
// search, which finds where the record before an offset starts.
#pragma once

#include <cstdint>
#include <optional>

#include "base/records.h"

namespace engine {

// Reads the record at 0-based offset `start` (below fileLength) into block->recordBuffer,
// which the caller has filled with spaces; sets recordBytes. Answers 0, 33 (Ctrl-Z at the
// start while CTRLZISEOF is on) or the FileBuffer's error, also when the rest of an over-long
// line cannot be read (its count would stop in the middle of the line).
int32_t forwardScan(Drv_FCB* block, uint32_t start);

// The same scan taking the byte-by-byte path only (for tests: both must agree).
int32_t forwardScanSlow(Drv_FCB* block, uint32_t start);

// The 0-based start of the record that ends just before `end`, or none when end is 0.
// scratch: at least backwardScratchSize(block) bytes (recordSize + markerLength); a buffered
// search reads in the window and may be given none. Only bytes
// a read really filled are searched; when a read fails, *error (if given) becomes 5 and the
// answer must not be used.
inline std::optional<uint32_t> backwardSearch(Drv_FCB* block, uint32_t end, char* scratch,
                                              int32_t* error = nullptr);

// backwardSearch's answer as a plain number, -1 for none (the search itself; an optional
// returned from a call of another file passes through memory on the way back).
int64_t backwardStart(Drv_FCB* block, uint32_t end, char* scratch, int32_t* error);

inline std::optional<uint32_t> backwardSearch(Drv_FCB* block, uint32_t end, char* scratch,
                                              int32_t* error) {
  const int64_t start = backwardStart(block, end, scratch, error);
  if (start < 0) return std::nullopt;
  return static_cast<uint32_t>(start);
}

// The scratch size backwardSearch needs: recordSize + markerLength (recordSize counted as at
// least 1). Above 4 GiB it answers 0: no such block can be made.
uint32_t backwardScratchSize(const Drv_FCB* block);

}  // namespace engine
