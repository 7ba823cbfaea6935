// Protected calls: _ProtectedRun runs a frame's Run and catches the processor faults raised on
// the same thread while it runs.
//
// How a fault comes back. Each thread keeps a stack of the frames whose Run is executing
// (innermost first). The handlers for SIGSEGV, SIGBUS, SIGFPE and SIGILL are installed once
// for the process and run on a per-thread alternate stack, so that even a stack overflow can be
// caught. The handler copies the machine context and the return addresses into the innermost
// frame's record and jumps back into that frame's _ProtectedRun; Filter and OnFault then
// run there, in ordinary code, not in the signal handler. A frame leaves the stack before its
// Filter runs, so a fault inside Filter or OnFault goes to the next frame out.
//
// What is not ours. Only faults the kernel raised (si_code > 0) on a thread with a frame are
// caught. Anything else - no frame on the thread, or a fault signal sent with kill - goes to the
// handler that was installed before ours (a sanitizer's, say), or, when that was the default
// or "ignore", takes the default action: a fault is never swallowed. A fault that the frame
// does not handle (Filter or OnFault answers 0) also takes the default action, so the process
// ends as it would without the host.
//
// The jump back. Where it can be sound, a frame keeps only what a call must preserve (the
// callee-saved registers, the stack pointer and the return address, the last three mixed
// with a per-process secret as the C library does with its jump buffers) and the jump back
// restores them: no signal mask is involved, since the handler runs with SA_NODEFER and an
// empty sa_mask. The sanitizer build (whose run-time library watches jumps) and a thread with
// a shadow stack (where a jump must also move the shadow stack, as sigsetjmp does) use
// sigsetjmp and siglongjmp instead.
//
// The handler is installed with SA_NODEFER so that a second fault while it captures the
// return addresses (the unwinder reading a smashed stack) re-enters it and is turned into
// "no addresses" instead of killing the process.
#include "host/protected_run.h"

#include <execinfo.h>
#include <pthread.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "host/errors.h"
#include "host/fault_record.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

#if (defined(__x86_64__) || defined(__i386__)) && !defined(__SANITIZE_ADDRESS__)
#define QOR_LIGHT_FRAMES 1
#endif

#if QOR_LIGHT_FRAMES
// What a light frame keeps: on x86-64 rbx, rbp, r12 to r15, rsp and the return address; on
// i386 ebx, esi, edi, ebp, esp and the return address.
struct LightJump {
  uintptr_t registers[8];
};
extern "C" {
// Answers 0 after saving; answers 1 when lightJump comes back to it.
__attribute__((visibility("hidden"), returns_twice)) int lightSave(LightJump* jump,
                                                                   uintptr_t secret);
[[noreturn]] __attribute__((visibility("hidden"))) void lightJump(const LightJump* jump,
                                                                  uintptr_t secret);
}

#if defined(__CET__) && (__CET__ & 1)
#define QOR_BRANCH_TARGET QOR_BRANCH_TARGET_INSN "\n"
#if defined(__x86_64__)
#define QOR_BRANCH_TARGET_INSN "endbr64"
#else
#define QOR_BRANCH_TARGET_INSN "endbr32"
#endif
#else
#define QOR_BRANCH_TARGET ""
#endif

// The start and end of a function written in assembly: hidden (the library's own), aligned,
// and a branch target where the build marks them.
#define QOR_ASM_FUNCTION(name)                                                          \
  ".p2align 4\n.globl " #name "\n.hidden " #name "\n.type " #name ", @function\n" #name \
  ":\n" QOR_BRANCH_TARGET
#define QOR_ASM_END(name) ".size " #name ", .-" #name "\n"

#if defined(__x86_64__)
asm(R"(
  .text
  )" QOR_ASM_FUNCTION(lightSave) R"(
  movq %rbx, 0(%rdi)
  movq %r12, 16(%rdi)
  movq %r13, 24(%rdi)
  movq %r14, 32(%rdi)
  movq %r15, 40(%rdi)
  movq %rbp, %rax
  xorq %rsi, %rax
  movq %rax, 8(%rdi)
  leaq 8(%rsp), %rax
  xorq %rsi, %rax
  movq %rax, 48(%rdi)
  movq (%rsp), %rax
  xorq %rsi, %rax
  movq %rax, 56(%rdi)
  xorl %eax, %eax
  ret
  )" QOR_ASM_END(lightSave) R"(

  )" QOR_ASM_FUNCTION(lightJump) R"(
  movq 0(%rdi), %rbx
  movq 16(%rdi), %r12
  movq 24(%rdi), %r13
  movq 32(%rdi), %r14
  movq 40(%rdi), %r15
  movq 8(%rdi), %rbp
  xorq %rsi, %rbp
  movq 56(%rdi), %rdx
  xorq %rsi, %rdx
  movq 48(%rdi), %rsp
  xorq %rsi, %rsp
  movl $1, %eax
  notrack jmp *%rdx
  )" QOR_ASM_END(lightJump) R"(
)");
#else
asm(R"(
  .text
  )" QOR_ASM_FUNCTION(lightSave) R"(
  movl 4(%esp), %eax
  movl 8(%esp), %ecx
  movl %ebx, 0(%eax)
  movl %esi, 4(%eax)
  movl %edi, 8(%eax)
  movl %ebp, %edx
  xorl %ecx, %edx
  movl %edx, 12(%eax)
  leal 4(%esp), %edx
  xorl %ecx, %edx
  movl %edx, 16(%eax)
  movl (%esp), %edx
  xorl %ecx, %edx
  movl %edx, 20(%eax)
  xorl %eax, %eax
  ret
  )" QOR_ASM_END(lightSave) R"(

  )" QOR_ASM_FUNCTION(lightJump) R"(
  movl 4(%esp), %eax
  movl 8(%esp), %ecx
  movl 0(%eax), %ebx
  movl 4(%eax), %esi
  movl 8(%eax), %edi
  movl 12(%eax), %ebp
  xorl %ecx, %ebp
  movl 20(%eax), %edx
  xorl %ecx, %edx
  movl 16(%eax), %esp
  xorl %ecx, %esp
  movl $1, %eax
  notrack jmp *%edx
  )" QOR_ASM_END(lightJump) R"(
)");
#endif
#endif  // QOR_LIGHT_FRAMES

namespace {

constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL};
constexpr int kFaultSignalCount = sizeof kFaultSignals / sizeof kFaultSignals[0];
struct sigaction previousActions[kFaultSignalCount];
pthread_once_t installOnce = PTHREAD_ONCE_INIT;
#if QOR_LIGHT_FRAMES
// Mixed into the saved stack pointers and return addresses; set once with the handlers.
uintptr_t jumpSecret = 0;
// No thread of this process runs with a shadow stack (light frames are sound). Set once,
// before the first frame, and the same for every frame after.
bool lightFramesSound = false;
#endif

// How a thread's frames jump back, chosen when the thread is prepared.
enum FrameJumps : uint8_t {
  unprepared = 0,   // the handlers or the thread's alternate stack are not in place yet
  lightJumps = 1,   // lightSave and lightJump
  signalJumps = 2,  // sigsetjmp and siglongjmp
};

// One executing _ProtectedRun, on its stack.
struct ActiveFrame {
#if QOR_LIGHT_FRAMES
  LightJump light;  // used when lightFramesSound, else jump
#endif
  sigjmp_buf jump;
  ActiveFrame* outer;
  host::FaultRecord* reportingAtEntry;  // what reportedFault() was when the frame started
  // Written by the handler, which alone reads them before the jump back (a frame's Run
  // never sees them, so they are not set up for every call).
  sigjmp_buf captureJump;
  void* faultStack;  // stack pointer at the fault
  host::FaultRecord fault;
};

// The thread's frames: plain data in initial-exec TLS, so reading it in the signal handler
// never allocates, and one structure, so a protected call finds all of it from one address.
struct ThreadFrames {
  ActiveFrame* innermost;
  host::FaultRecord* reporting;
  // The handler is collecting return addresses for the innermost frame (a fault now is one
  // in the unwinder). Set and cleared by the handler only, so 0 whenever a frame starts.
  volatile sig_atomic_t capturing;
  // FrameJumps: set once the handlers are installed and the thread's alternate stack is in
  // place (the AltStack below, which has a destructor, is reached only the first time).
  uint8_t jumps;
};
__attribute__((tls_model("initial-exec"))) thread_local ThreadFrames frames{nullptr, nullptr, 0,
                                                                            unprepared};

// The calling thread's alternate signal stack, made once and released at thread exit. A thread
// that already has one (set by someone else) keeps it.
struct AltStack {
  void* memory = nullptr;
  size_t size = 0;
  ~AltStack() {
    if (!memory) return;
    stack_t current;
    if (sigaltstack(nullptr, &current) == 0 && current.ss_sp == memory) {
      stack_t off{};
      off.ss_flags = SS_DISABLE;
      sigaltstack(&off, nullptr);
    }
    munmap(memory, size);
  }
};
thread_local AltStack altStack;

void ensureAltStack() {
  stack_t current;
  if (sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE)) return;
  size_t size = 64 * 1024;
  const long minimum = sysconf(_SC_MINSIGSTKSZ);
  if (minimum > 0 && static_cast<size_t>(minimum) * 4 > size) size = minimum * 4;
  void* memory = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) return;  // faults are still caught, just not a stack overflow
  stack_t stack{};
  stack.ss_sp = memory;
  stack.ss_size = size;
  if (sigaltstack(&stack, nullptr) != 0) {
    munmap(memory, size);
    return;
  }
  altStack.memory = memory;
  altStack.size = size;
}

int signalIndex(int signal) {
  for (int i = 0; i < kFaultSignalCount; ++i) {
    if (kFaultSignals[i] == signal) return i;
  }
  return 0;
}

uint32_t exceptionCodeOf(int signal) {
  switch (signal) {
    case SIGBUS:
      return EXCEPTION_IN_PAGE_ERROR;
    case SIGFPE:  // every arithmetic trap; with masked floating point only integer ones occur
      return EXCEPTION_INT_DIVIDE_BY_ZERO;
    case SIGILL:
      return EXCEPTION_ILLEGAL_INSTRUCTION;
    default:
      return EXCEPTION_ACCESS_VIOLATION;
  }
}

void* instructionPointer(const ucontext_t& context) {
#if defined(__x86_64__)
  return reinterpret_cast<void*>(context.uc_mcontext.gregs[REG_RIP]);
#elif defined(__i386__)
  return reinterpret_cast<void*>(context.uc_mcontext.gregs[REG_EIP]);
#else
  (void)context;
  return nullptr;
#endif
}

void* stackPointer(const ucontext_t& context) {
#if defined(__x86_64__)
  return reinterpret_cast<void*>(context.uc_mcontext.gregs[REG_RSP]);
#elif defined(__i386__)
  return reinterpret_cast<void*>(context.uc_mcontext.gregs[REG_ESP]);
#else
  (void)context;
  return nullptr;
#endif
}

// Copies the kernel's context field by field: the kernel's record is shorter than ucontext_t,
// and the floating point state pointer must point into the copy, not the dead signal frame.
void copyContext(ucontext_t& to, const ucontext_t& from) {
  std::memset(&to, 0, sizeof to);
  to.uc_flags = from.uc_flags;
  to.uc_stack = from.uc_stack;
  to.uc_mcontext = from.uc_mcontext;
  std::memcpy(&to.uc_sigmask, &from.uc_sigmask, sizeof(unsigned long));  // the kernel's part
#if defined(__x86_64__) || defined(__i386__)
  if (from.uc_mcontext.fpregs) {
    std::memcpy(&to.__fpregs_mem, from.uc_mcontext.fpregs, sizeof to.__fpregs_mem);
    to.uc_mcontext.fpregs = &to.__fpregs_mem;
  }
#endif
}

// Ends the process with the signal's default action (the end a fault has without the host).
[[noreturn]] void raiseDefault(int signal) {
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(signal, &fallback, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  raise(signal);
  _exit(128 + signal);  // not reached: the default action of these signals ends the process
}

void chainToPrevious(int signal, siginfo_t* info, void* context) {
  const struct sigaction& previous = previousActions[signalIndex(signal)];
  if ((previous.sa_flags & SA_SIGINFO) && previous.sa_sigaction) {
    previous.sa_sigaction(signal, info, context);
    return;
  }
  if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN) {
    previous.sa_handler(signal);
    return;
  }
  const bool sent = !info || info->si_code <= 0;
  if (previous.sa_handler == SIG_IGN && sent) return;  // a sent signal that was ignored before
  raiseDefault(signal);
}

void onFaultSignal(int signal, siginfo_t* info, void* context) {
  ActiveFrame* frame = frames.innermost;
  if (frame && frames.capturing) siglongjmp(frame->captureJump, 1);  // fault while unwinding
  const bool raisedByKernel = info && info->si_code > 0;
  if (!frame || !raisedByKernel || !context) {
    chainToPrevious(signal, info, context);
    return;
  }
  const ucontext_t& machine = *static_cast<const ucontext_t*>(context);
  host::FaultRecord& fault = frame->fault;
  copyContext(fault.context.machine, machine);
  fault.exception.ExceptionCode = exceptionCodeOf(signal);
  fault.exception.ExceptionFlags = 0;
  fault.exception.ExceptionRecord = nullptr;
  fault.exception.ExceptionAddress = instructionPointer(machine);
  fault.exception.signalNumber = signal;
  fault.exception.faultAddress = info->si_addr;
  frame->faultStack = stackPointer(machine);

  // Return addresses as seen from here: the handler, the signal return trampoline, then the
  // faulting code. Keep them from the faulting instruction on.
  void* captured[host::kMaxFaultFrames + 4];
  int count = 0;
  frames.capturing = 1;
  if (sigsetjmp(frame->captureJump, 0) == 0) count = backtrace(captured, host::kMaxFaultFrames + 4);
  frames.capturing = 0;
  int first = count > 2 ? 2 : count;
  for (int i = 0; i < count; ++i) {
    if (captured[i] == fault.exception.ExceptionAddress) {
      first = i;
      break;
    }
  }
  fault.frameCount = 0;
  for (int i = first; i < count && fault.frameCount < host::kMaxFaultFrames; ++i) {
    fault.frames[fault.frameCount++] = captured[i];
  }

  frames.innermost = frame->outer;
#if QOR_LIGHT_FRAMES
  if (frames.jumps == lightJumps) lightJump(&frame->light, jumpSecret);
#endif
  siglongjmp(frame->jump, 1);
}

#if QOR_LIGHT_FRAMES
// The shadow stack pointer, 0 when the thread has no shadow stack (the instruction is a no-op
// then, also on processors without one).
uintptr_t shadowStackPointer() {
  uintptr_t pointer = 0;
#if defined(__x86_64__)
  asm volatile(".byte 0xf3, 0x48, 0x0f, 0x1e, 0xc8" : "+a"(pointer));  // rdsspq %rax
#else
  asm volatile(".byte 0xf3, 0x0f, 0x1e, 0xc8" : "+a"(pointer));  // rdsspd %eax
#endif
  return pointer;
}

void chooseJumps() {
  uintptr_t secret = 0;
  if (getrandom(&secret, sizeof secret, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof secret)) {
    secret = reinterpret_cast<uintptr_t>(&secret) ^ static_cast<uintptr_t>(getpid()) * 0x9E3779B9u;
  }
  jumpSecret = secret;
  // Shadow stacks are enabled for the whole process at start-up, so one thread answers for all.
  lightFramesSound = shadowStackPointer() == 0;
}
#endif

void installHandlers() {
#if QOR_LIGHT_FRAMES
  chooseJumps();
#endif
  // The first backtrace() loads the unwinder; do it here, never first inside the handler.
  void* warmUp[2];
  backtrace(warmUp, 2);
  struct sigaction action {};
  action.sa_sigaction = onFaultSignal;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
  sigemptyset(&action.sa_mask);
  for (int i = 0; i < kFaultSignalCount; ++i) {
    sigaction(kFaultSignals[i], &action, &previousActions[i]);
  }
}

// After the jump back: the frames between the fault and this _ProtectedRun are gone without
// returning, so the sanitizer's marks on their stack (and on the signal stack) are cleared.
void forgetAbandonedStack([[maybe_unused]] const ActiveFrame& record) {
#if defined(__SANITIZE_ADDRESS__)
  constexpr uintptr_t kRedZone = 256;
  const uintptr_t top = reinterpret_cast<uintptr_t>(&record);
  const uintptr_t bottom = reinterpret_cast<uintptr_t>(record.faultStack) - kRedZone;
  if (record.faultStack && bottom < top) {
    __asan_unpoison_memory_region(reinterpret_cast<void*>(bottom), top - bottom);
  }
  if (altStack.memory) __asan_unpoison_memory_region(altStack.memory, altStack.size);
#endif
}

int32_t reportFault(CPPEH* frame, ActiveFrame& record) {
  forgetAbandonedStack(record);
  EXCEPTION_POINTERS pointers{&record.fault.exception, &record.fault.context};
  frames.reporting = &record.fault;
  const bool handled = frame->Filter(&pointers) != 0 && frame->OnFault() != 0;
  frames.reporting = record.reportingAtEntry;
  if (!handled) raiseDefault(record.fault.exception.signalNumber);
  return 1;
}

}  // namespace

namespace host {
FaultRecord* reportedFault() {
  return frames.reporting;
}
}  // namespace host

int32_t CPPEH::Filter(EXCEPTION_POINTERS* /*pointers*/) {
  return 1;
}

// This host has no separate handler or unwind phase: a caught fault goes straight to OnFault,
// and no frame is unwound past. Both stay for frames that override them.
int32_t CPPEH::Handler() {
  return 0;
}

void CPPEH::Unwind() {}

// A `long` or a C string thrown out of Run reports as an error code or a file-error message.
void CPPEH::CatchLong(long value) {
  Qor$seterror(static_cast<int32_t>(value));
}

void CPPEH::CatchString(const char* text) {
  Qor$seterror(90);
  Qor$setfileerror(text, nullptr);
}

// The default report: error 90 with the exception's text and the call stack as the file error.
int32_t CPPEH::OnFault() {
  Qor$seterror(90);
  const host::FaultRecord* fault = host::reportedFault();
  if (!fault) return 1;
  const char* text = "Processor fault";
  Fault$GetExceptionString(fault->exception.ExceptionCode, &text);
  DynStr stack;
  Fault$GetCallStack(&stack, const_cast<CONTEXT*>(&fault->context));
  Qor$setfileerror(text, stack.text());
  return 1;
}

namespace {

__attribute__((noinline, cold)) void prepareThread() {
  pthread_once(&installOnce, installHandlers);
  ensureAltStack();
#if QOR_LIGHT_FRAMES
  frames.jumps = lightFramesSound ? lightJumps : signalJumps;
#else
  frames.jumps = signalJumps;
#endif
}

// The frame's Run, once the record is on the thread's stack of frames and its jump is set.
__attribute__((always_inline)) inline int32_t runInRecord(CPPEH* frame, ActiveFrame& record) {
  frames.innermost = &record;
  try {
    frame->Run();
  } catch (long value) {
    frames.innermost = record.outer;
    frame->CatchLong(value);
    return 1;
  } catch (const char* text) {
    frames.innermost = record.outer;
    frame->CatchString(text);
    return 1;
  } catch (...) {
    frames.innermost = record.outer;  // the frame is gone; the exception is not the host's to take
    throw;
  }
  frames.innermost = record.outer;
  return 0;
}

// _ProtectedRun on a thread not prepared yet or whose frames jump with sigsetjmp.
__attribute__((noinline)) int32_t runWithSignalJumps(CPPEH* frame) {
  if (frames.jumps == unprepared) prepareThread();
  if (frames.jumps != signalJumps) return _ProtectedRun(frame);
  ActiveFrame record;
  record.outer = frames.innermost;
  record.reportingAtEntry = frames.reporting;
  // The signal mask is not saved (0): saving it costs a system call on every protected
  // call, and the handler runs with SA_NODEFER and an empty sa_mask, so the jump back leaves
  // the mask as the faulting code had it, which is the mask at entry unless that code
  // changed it.
  if (sigsetjmp(record.jump, 0) != 0) return reportFault(frame, record);
  return runInRecord(frame, record);
}

}  // namespace

extern "C" int32_t _ProtectedRun(CPPEH* frame) {
  if (!frame) return 0;
#if QOR_LIGHT_FRAMES
  if (frames.jumps == lightJumps) {
    ActiveFrame record;
    record.outer = frames.innermost;
    record.reportingAtEntry = frames.reporting;
    // lightSave answers 1 only when the jump comes back (tested as such, the compiler does
    // not keep its 0 around as the answer of a normal run).
    if (lightSave(&record.light, jumpSecret) == 1) return reportFault(frame, record);
    return runInRecord(frame, record);
  }
#endif
  return runWithSignalJumps(frame);
}
