// The exception information record handed to a protected frame's Filter when a processor
// fault is caught: the exception record (code, address) and the machine context at the fault.
#pragma once

#include <ucontext.h>
#include <cstdint>

// Exception codes, as the platform numbers them.
constexpr uint32_t EXCEPTION_ACCESS_VIOLATION = 0xC0000005u;
constexpr uint32_t EXCEPTION_IN_PAGE_ERROR = 0xC0000006u;  // SIGBUS
constexpr uint32_t EXCEPTION_ILLEGAL_INSTRUCTION = 0xC000001Du;
constexpr uint32_t EXCEPTION_INT_DIVIDE_BY_ZERO = 0xC0000094u;  // SIGFPE

struct EXCEPTION_RECORD {
  uint32_t ExceptionCode;
  uint32_t ExceptionFlags;
  EXCEPTION_RECORD* ExceptionRecord;
  void* ExceptionAddress;
  int32_t signalNumber;  // the POSIX signal behind the fault
  void* faultAddress;    // si_addr
};

struct CONTEXT {
  ucontext_t machine;  // copy of the signal context at the fault
};

struct EXCEPTION_POINTERS {
  EXCEPTION_RECORD* ExceptionRecord;
  CONTEXT* ContextRecord;
};
