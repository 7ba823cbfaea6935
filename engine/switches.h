// The six driver switches (FILEBUFFERS, QUICKSCAN, ENDOFRECORD, CTRLZISEOF, CLIP, TAB): the
// whole driver string applied at open, and single switch commands that answer the value the
// switch had before. Applying a switch never fails and never reports anything.
#pragma once

#include <cstdint>

#include "base/records.h"

namespace engine {

// Applies every switch of block->driverString, left to right. Answers 0.
int32_t applyDriverString(Drv_FCB* block);

// Applies one switch; text starts with the switch name (no slash). *reply/*replyLength get
// the switch's value before the command (null/0 when the text names no switch). The reply
// points at a constant text or at block->replyBuffer and stays valid until the next reply or
// position string. Answers 0.
int32_t applySwitch(Drv_FCB* block, const char* text, const char** reply, uint32_t* replyLength);

// Grows block->replyBuffer to at least n bytes (to n | 255). Answers false when refused (the
// old buffer stays).
bool growReplyBuffer(Drv_FCB* block, uint32_t n);

// Replaces the file's buffer memory by `size` bytes (halving on allocation failure; each
// block has one spare byte beyond its size for the end-of-data mark) and attaches it to the
// FileBuffer, creating the FileBuffer when there is none. When the window's pending bytes
// cannot be written back before a smaller window replaces it, the old memory stays (and
// bufferMemory and bufferSize with it) and the new memory is freed.
void replaceBuffer(Drv_FCB* block, uint32_t size);

// The buffer size an open chooses for a mode and record size.
uint32_t defaultBufferSize(int32_t mode, uint32_t recordSize);

}  // namespace engine
