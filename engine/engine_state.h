// The engine's own state of one control block, in ordinary C++: the control block is the
// host's byte-packed record, whose size the host fixes, so what the engine keeps per file
// beyond the fields listed there lives here. The block's fileBuffer points at the state's
// first member, the file's buffer, so the state is reached from the block without a field of
// its own; it exists from the first switch or open to the close, as the buffer does.
#pragma once

#include <type_traits>

#include "base/records.h"
#include "engine/file_buffer.h"
#include "host/string_stack.h"

namespace engine {

struct EngineState {
  FileBuffer buffer;  // first: the block's fileBuffer points here
  // The backward search's scratch block for a window that is not buffered: it only grows, to
  // the largest record and marker PREVIOUS has searched before in this file.
  DynStr previousScratch;
  // A file others may change: where a read that came back full showed the file to reach at
  // least, while its length has not been asked since (fileLength is then the length asked
  // last, which the file may have outgrown or lost); 0 when fileLength is the length asked
  // last and nothing read since says more.
  uint32_t provenEnd;
  // Reads of a file others may change may take the usual shared read (see notePlainReads).
  bool plainSharedReads;
};
static_assert(std::is_standard_layout_v<EngineState>, "fileBuffer is the state's address");

// The block's state, made (with its buffer cleared) when the block has none. Answers the
// buffer, or null when memory is refused (the block then has none).
FileBuffer* makeEngineState(Drv_FCB* block);

// Frees the block's state: the buffer's memory and handle (FileBuffer::release) and the rest.
// The block then has no buffer.
void freeEngineState(Drv_FCB* block);

// The state of a block that has a buffer.
inline EngineState& stateOf(Drv_FCB* block) {
  return *reinterpret_cast<EngineState*>(block->fileBuffer);
}

}  // namespace engine
