// The control block's line block (its oemCopy): the scratch space where the write routine
// converts a record to the OEM character set and assembles a line that cannot be built in the
// file's window (a leading marker, the record's bytes and the marker), so that the line
// reaches the file in one write without an allocation per record. The block records its own
// size in a small header before the bytes the control block points at; it grows only when a
// longer record or marker needs more room.
#pragma once

#include <cstdint>
#include <cstring>

#include "base/records.h"
#include "host/os/memory.h"

namespace engine {

namespace line_block_detail {
constexpr size_t kHeader = 8;  // the size, kept 8-byte aligned for the bytes after it
}  // namespace line_block_detail

// A zero-filled block of `size` bytes (at least 1), or null.
inline char* newLineBlock(uint64_t size) {
  if (size == 0) size = 1;
  if (size > UINT32_MAX - line_block_detail::kHeader) return nullptr;
  auto* memory =
      static_cast<char*>(_calloc(static_cast<size_t>(size) + line_block_detail::kHeader, 1));
  if (!memory) return nullptr;
  const auto stored = static_cast<uint32_t>(size);
  std::memcpy(memory, &stored, sizeof stored);
  return memory + line_block_detail::kHeader;
}

inline void freeLineBlock(char* block) {
  if (block) _free(block - line_block_detail::kHeader);
}

inline uint32_t lineBlockSize(const char* block) {
  uint32_t size = 0;
  if (block) std::memcpy(&size, block - line_block_detail::kHeader, sizeof size);
  return size;
}

// The block's oemCopy with room for `size` bytes (replaced by a larger one when needed; the
// old one stays when memory is refused), or null.
inline char* lineBlockFor(Drv_FCB* block, uint64_t size) {
  if (block->oemCopy && lineBlockSize(block->oemCopy) >= size) return block->oemCopy;
  char* larger = newLineBlock(size);
  if (!larger) return nullptr;
  freeLineBlock(block->oemCopy);
  block->oemCopy = larger;
  return larger;
}

}  // namespace engine
