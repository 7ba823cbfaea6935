// The readable texts of the host's error numbers: one table for every code the driver reports
// and every number the file primitives answer.
#include <cstdio>

#include "host/errors.h"

namespace {

struct ErrorText {
  int32_t code;
  const char* text;
};

constexpr ErrorText kErrorTexts[] = {
    {0, "No error"},
    {1, "Not a regular file (a pipe, socket, terminal or other device)"},
    {2, "File not found"},
    {3, "Path not found"},
    {4, "Too many open files"},
    {5, "Access denied"},
    {6, "Invalid file handle or position past the end of the file"},
    {8, "Not enough memory"},
    {17, "Not the same device"},
    {19, "Disk is write-protected"},
    {31, "General failure"},
    {32, "File is in use or locked by another program"},
    {33, "Record not available"},
    {35, "Record not found at the restored position"},
    {37, "File not open"},
    {39, "Disk full"},
    {45, "Invalid file name"},
    {47, "The snapshot or declaration belongs to another file"},
    {52, "File already open"},
    {54, "File creation not allowed"},
    {75, "Record layout not usable by the driver"},
    {78, "No snapshot to restore"},
    {80, "Operation not supported by the driver"},
    {81, "Dialog failed"},
    {87, "Invalid parameter"},
    {90, "Driver failure (processor fault or refused driver change)"},
    {206, "File name too long"},
    {995, "Operation aborted: the program was asked to stop"},
};

}  // namespace

extern "C" const char* Qor$ErrorText(int32_t code) {
  for (const ErrorText& entry : kErrorTexts) {
    if (entry.code == code) return entry.text;
  }
  // An unknown number still reads as an error; the text lives until this thread's next call.
  thread_local char unknown[32];
  std::snprintf(unknown, sizeof unknown, "Error %d", static_cast<int>(code));
  return unknown;
}
