// The fault services a protected frame uses to report a fault: the text of an exception code
// (one table) and a readable call stack.
#include <execinfo.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "host/fault_record.h"
#include "host/protected_run.h"

namespace {

struct ExceptionText {
  uint32_t code;
  const char* text;
};

constexpr ExceptionText kExceptionTexts[] = {
    {EXCEPTION_ACCESS_VIOLATION, "Access violation"},
    {EXCEPTION_IN_PAGE_ERROR, "In-page error (bus error)"},
    {EXCEPTION_ILLEGAL_INSTRUCTION, "Illegal instruction"},
    {EXCEPTION_INT_DIVIDE_BY_ZERO, "Integer division by zero"},
};

std::atomic<bool> textsAvailable{true};

void appendAddresses(DynStr* out, void* const* addresses, int count) {
  if (count <= 0) return;
  char** symbols = backtrace_symbols(addresses, count);
  for (int i = 0; i < count; ++i) {
    if (symbols) {
      out->append(symbols[i]);
    } else {
      char raw[32];
      std::snprintf(raw, sizeof raw, "[%p]", addresses[i]);
      out->append(raw);
    }
    out->append("\n");
  }
  std::free(symbols);  // one block from the C library's malloc
}

}  // namespace

extern "C" {

int32_t Fault$GetExceptionString(uint32_t code, const char** text) {
  if (!textsAvailable.load(std::memory_order_relaxed)) return 1;
  for (const ExceptionText& entry : kExceptionTexts) {
    if (entry.code == code) {
      if (text) *text = entry.text;
      return 0;
    }
  }
  return 1;
}

// For the context of the fault being reported, the return addresses captured at the fault;
// for any other context, its instruction address and then the stack of the caller.
void Fault$GetCallStack(DynStr* out, CONTEXT* context) {
  if (!out) return;
  const host::FaultRecord* fault = host::reportedFault();
  if (fault && context == &fault->context && fault->frameCount > 0) {
    appendAddresses(out, fault->frames, fault->frameCount);
    return;
  }
  if (context) {
    void* at[1] = {nullptr};
#if defined(__x86_64__)
    at[0] = reinterpret_cast<void*>(context->machine.uc_mcontext.gregs[REG_RIP]);
#elif defined(__i386__)
    at[0] = reinterpret_cast<void*>(context->machine.uc_mcontext.gregs[REG_EIP]);
#endif
    if (at[0]) appendAddresses(out, at, 1);
  }
  void* frames[host::kMaxFaultFrames + 1];
  const int count = backtrace(frames, host::kMaxFaultFrames + 1);
  appendAddresses(out, frames + 1, count - 1);  // without this function itself
}

}  // extern "C"

namespace host {
void setExceptionTextsAvailable(bool available) {
  textsAvailable.store(available, std::memory_order_relaxed);
}
}  // namespace host
