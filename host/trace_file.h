// The host's trace object: one per file control block, writing the operation log of that file
// to a real log file (appending). The line layout is documented in host/trace_file.cpp and the
// README. One trace object serves one file; its operations run on the thread that runs the
// file's operation.
#pragma once

#include <cstdint>
#include <cstdio>

#include "base/export.h"
#include "base/records.h"
#include "host/string_stack.h"
#include "host/threaded_interface.h"

class QOR_HOST_API TraceFile : public ThreadedCInterface {
 public:
  // driverName: the driver's name text ("ASCII"); block: the control block this trace
  // belongs to. Starts logging at once when the host's global trace is on (qorrun --trace).
  TraceFile(const char* driverName, Drv_FCB* block);
  ~TraceFile() override;

  // Ends logging and closes the log file (the fourth virtual slot, after the two destructors
  // and BeforeDispose).
  virtual void StopLogging();

  // Opens (appending) the named log file and turns logging on; answers whether it could.
  bool StartLogging(const char* fileName);
  bool Logging() const;
  // A start time in the host's clock units (never 0); text is an optional label.
  int32_t StartTiming(const char* text);
  // One log line for an operation: time, file, operation name, error and duration.
  void WriteOp(Drv_FCB* block, Drv_KCB* key, int32_t code, int32_t startTime, int32_t error);
  // Appends text to lineText; with endLine 1 writes lineText as one log line and empties it.
  // A null text with endLine 1 just ends the line.
  void Message(const char* text, int32_t endLine);
  // Starts a fresh line in lineText (the time stamp and file name) and clears lineStart.
  void StartLine();

  uint8_t traceActive;
  uint8_t traceOptionA;
  uint8_t traceOptionB;
  uint8_t lineStart;
  DynStr lineText;
  char* logFileName;

 private:
  void writeLine(const char* text, uint32_t length);
  char driverName_[21];
  Drv_FCB* block_;
  int descriptor_;
  // A line that reached the log only in part (a full disk): the next line starts on a line of
  // its own instead of ending that one.
  bool lineLeftOpen_ = false;
};

namespace host {
// Turns the operation log on for every trace object made from now on, writing to fileName
// (null turns it off). Used by the script runner's --trace option.
QOR_HOST_API void setGlobalTraceFile(const char* fileName);
// How many log lines the process's trace objects could not write in full (a full disk, a
// file size limit, a log that could not be opened), and in *error the errno of the last such
// failure. The log itself cannot say so: the runner reports it at the end of its run.
QOR_HOST_API uint64_t traceLinesLost(int* error);
}  // namespace host
