// The dictionary import of a text file: the file choice (open-file dialog), the one-field
// layout every text file has for this driver, and the description written into the host's
// dictionary. Each answers a result code (0 success).
#pragma once

#include <cstdint>

#include "base/records.h"

struct FileSelectRequest {
  const char* title;
  char* nameBuffer;  // in/out: the chosen path
  uint32_t nameBufferSize;
  const char* defaultExtension;
  const char* filter;  // pairs of description and patterns, separated by '|'
};

int32_t ImportTextFile(Drv_FCB* block);
int32_t SelectFile(FileSelectRequest* request);
int32_t OpenFileDialog(FileSelectRequest* request);
int32_t DescribeLayout(Drv_FCB* block);
uint32_t FindOverTarget(const Drv_FCB* block, uint32_t position);
uint32_t CountGroupMembers(const Drv_FCB* block, uint32_t position, uint32_t size);
