// The driver switches (their rows: engine/switch_table.h): the whole driver string applied at
// open, and single switch commands that answer the value the switch had before. Applying a
// switch never fails and never reports anything; every change recomputes the usual read's
// gate (notePlainReads).
#pragma once

#include <cstdint>

#include "base/records.h"

namespace engine {

// The TAB value that keeps tabs as they are (a value above 0 expands them to its columns, one
// below 0 puts that many blanks in place of each, 0 drops them).
constexpr int32_t kTabsKept = -100;

// Starts every switch that each open and binding start anew (kSwitches: neither kept across
// an open nor set by it) from its row's initial value.
void resetSwitches(Drv_FCB* block);

// Whether every switch the usual read does not carry out is at its initial value (part of
// engine_flag::plainReads, see notePlainReads).
bool switchesTheUsualReadKnows(const Drv_FCB* block);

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
