// Making and freeing the engine's state of a control block, from the host's allocator (so
// tests can refuse it).
#include "engine/engine_state.h"

#include <new>

#include "host/os/memory.h"

namespace engine {

FileBuffer* makeEngineState(Drv_FCB* block) {
  if (block->fileBuffer) return block->fileBuffer;
  void* memory = _calloc(1, sizeof(EngineState));
  if (!memory) return nullptr;
  auto* state = new (memory) EngineState;
  state->buffer.init();
  block->fileBuffer = &state->buffer;
  return block->fileBuffer;
}

void freeEngineState(Drv_FCB* block) {
  if (!block->fileBuffer) return;
  EngineState& state = stateOf(block);
  state.buffer.release();
  state.~EngineState();
  _free(&state);
  block->fileBuffer = nullptr;
}

}  // namespace engine
