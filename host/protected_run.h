// Protected calls: a frame derived from CPPEH runs inside _ProtectedRun, which catches real
// processor faults (SIGSEGV, SIGBUS, SIGFPE, SIGILL) raised on the calling thread while Run
// executes, also in frames nested inside it. The fault jumps back to the innermost frame
// (sigsetjmp/siglongjmp, on an alternate signal stack); Filter and OnFault then run outside
// the signal handler, on the frame's thread. No C++ destructor of the interrupted code runs.
#pragma once

#include <cstdint>

#include "base/export.h"
#include "host/string_stack.h"
#include "platform/exception_info.h"

class QOR_HOST_API CPPEH {
 public:
  explicit CPPEH(int32_t kind) : kind_(kind) {}
  virtual void Run() = 0;
  // Answers 1 to handle the exception in this frame (the default for processor faults).
  virtual int32_t Filter(EXCEPTION_POINTERS* pointers);
  virtual int32_t Handler();
  virtual void Unwind();
  virtual ~CPPEH() = default;
  virtual void CatchLong(long value);
  virtual void CatchString(const char* text);
  // Reports the fault; answers 1 when it is handled.
  virtual int32_t OnFault();

  int32_t kind() const { return kind_; }

 private:
  int32_t kind_;
};

extern "C" {
// Runs frame->Run(). Answers 0 when Run returned normally, 1 when a fault was caught and
// handled (Filter, then OnFault, answered nonzero). A fault that is not handled is raised
// again with the default action (the process ends), as the platform does.
QOR_HOST_API int32_t _ProtectedRun(CPPEH* frame);
// The text of an exception code: answers 0 and sets *text (static), or nonzero when the host
// has no text for the code.
QOR_HOST_API int32_t Fault$GetExceptionString(uint32_t code, const char** text);
// Appends a readable backtrace of the faulting context to out.
QOR_HOST_API void Fault$GetCallStack(DynStr* out, CONTEXT* context);
}

namespace host {
// Makes Fault$GetExceptionString answer nonzero for every code (true) or behave normally.
QOR_HOST_API void setExceptionTextsAvailable(bool available);
}  // namespace host
