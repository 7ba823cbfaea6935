// The driver commands a program or the development environment sends for a file (operation
// 0x3c): the driver's own words REGISTER, IMPORTFILE and CLEANUP, matched against the whole
// text byte for byte; every other text is a switch command.
#pragma once

#include <cstdint>

#include "base/records.h"

struct CommandReply {
  const char* text = nullptr;  // the reply (null with length 0: empty)
  uint32_t length = 0;
  int32_t error = 0;
  EntryResult result = 0;  // the entry function's answer (REGISTER: the registration record)
};

// command: NUL-terminated. The reply points at the thread's conversion buffer, a constant or
// the block's reply buffer, valid until the next reply. Answers reply->error.
int32_t RunDriverCommand(Drv_FCB* block, const char* command, CommandReply* reply);
