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
// The jump back. Where it can be sound, _ProtectedRun (written in assembly) stores only what a
// call must preserve, the callee-saved registers, in the frame's record, and the jump back
// sets the stack pointer from the record's address (held by the thread's frame list, not read
// from the stack) and goes on at a fixed place in _ProtectedRun, which loads the registers
// again: no stack pointer or code address is read from memory the faulting code could have
// written, and no signal mask is involved, since the handler runs with SA_NODEFER and an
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
#include <unistd.h>

#include <atomic>
#include <cstddef>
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
// What a light frame keeps: the caller's callee-saved registers (on x86-64 rbx, rbp, r12 to
// r15; on i386 ebx, esi, edi, ebp), stored by _ProtectedRun at the start of its record, the
// frame after them. The stack pointer and the place to go on are not kept: the jump back sets
// the stack pointer from the record's own address (which the thread's frame list holds) and
// goes on at a fixed place in _ProtectedRun.
struct LightJump {
  uintptr_t registers[sizeof(void*) == 8 ? 6 : 4];
};
extern "C" {
// Goes on in the _ProtectedRun whose record this is, with the caller's registers as they were
// at its entry, into its report of the fault.
[[noreturn]] __attribute__((visibility("hidden"))) void lightJump(void* record);
// The two halves of _ProtectedRun written in C++: the run, and the report after a jump back.
__attribute__((visibility("hidden"), used)) int32_t protectedRunInRecord(CPPEH* frame,
                                                                         void* record);
__attribute__((visibility("hidden"), used)) int32_t protectedRunFault(CPPEH* frame, void* record);
#if defined(__x86_64__)
// Run for a record that _ProtectedRun has put on the thread's frame list (and takes off again
// after a normal return).
__attribute__((visibility("hidden"), used)) int32_t protectedRunLinked(CPPEH* frame);
#endif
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

// The start and end of a function written in assembly: aligned, and a branch target where the
// build marks them; the library's own unless exported.
#define QOR_ASM_FUNCTION_START(name) \
  ".p2align 4\n.globl " #name "\n.type " #name ", @function\n" #name ":\n" QOR_BRANCH_TARGET
#define QOR_ASM_FUNCTION(name) ".hidden " #name "\n" QOR_ASM_FUNCTION_START(name)
#define QOR_ASM_END(name) ".size " #name ", .-" #name "\n"
#define QOR_ASM_TEXT(x) QOR_ASM_STRING(x)
#define QOR_ASM_STRING(x) #x

// The size of _ProtectedRun's frame, which keeps the stack aligned for its calls: the record
// at its start (x86-64) or after the two outgoing arguments and their padding (i386, 16 bytes).
#if defined(__x86_64__)
#define QOR_RUN_FRAME 2040
constexpr size_t kRecordAt = 0;
// Where the record keeps the outer frame and the reporting record at entry (side by side) and
// where the thread's frames keep their kind of jump.
#define QOR_RECORD_OUTER 256
#define QOR_FRAMES_JUMPS 20
#else
#define QOR_RUN_FRAME 1500
constexpr size_t kRecordAt = 16;
#endif

// _ProtectedRun: stores the caller's callee-saved registers and the frame in the record, then
// runs the frame in C++. After a fault lightJump comes back to .Lqor_after_fault with the
// stack pointer at the record; the registers are loaded again and the fault reported from here,
// so the answer returns to the caller as a normal run's does.
#if defined(__x86_64__)
// Beside the other functions every statement runs (the hot text the compiler keeps together).
asm(R"(
  .pushsection .text.hot,"ax",@progbits
  )" QOR_ASM_FUNCTION_START(_ProtectedRun) R"(
  .cfi_startproc
  subq $)" QOR_ASM_TEXT(QOR_RUN_FRAME) R"(, %rsp
  .cfi_adjust_cfa_offset )" QOR_ASM_TEXT(QOR_RUN_FRAME) R"(
  movq %rbx, 0(%rsp)
  movq %rbp, 8(%rsp)
  movq %r12, 16(%rsp)
  movq %r13, 24(%rsp)
  movq %r14, 32(%rsp)
  movq %r15, 40(%rsp)
  movq %rdi, 48(%rsp)
  movq qor_thread_frames@gottpoff(%rip), %rax
  testq %rdi, %rdi
  jz .Lqor_other_run
  cmpb $1, %fs:)" QOR_ASM_TEXT(QOR_FRAMES_JUMPS) R"((%rax)
  jne .Lqor_other_run
  movdqu %fs:(%rax), %xmm0
  movups %xmm0, )" QOR_ASM_TEXT(QOR_RECORD_OUTER) R"((%rsp)
  movq %rsp, %fs:(%rax)
  call protectedRunLinked
  movq qor_thread_frames@gottpoff(%rip), %rcx
  movq )" QOR_ASM_TEXT(QOR_RECORD_OUTER) R"((%rsp), %rdx
  movq %rdx, %fs:(%rcx)
.Lqor_return:
  addq $)" QOR_ASM_TEXT(QOR_RUN_FRAME) R"(, %rsp
  .cfi_remember_state
  .cfi_adjust_cfa_offset -)" QOR_ASM_TEXT(QOR_RUN_FRAME) R"(
  ret
  .cfi_restore_state
.Lqor_other_run:
  movq %rsp, %rsi
  call protectedRunInRecord
  jmp .Lqor_return
.Lqor_after_fault:
  movq 0(%rsp), %rbx
  movq 8(%rsp), %rbp
  movq 16(%rsp), %r12
  movq 24(%rsp), %r13
  movq 32(%rsp), %r14
  movq 40(%rsp), %r15
  movq 48(%rsp), %rdi
  movq %rsp, %rsi
  call protectedRunFault
  addq $)" QOR_ASM_TEXT(QOR_RUN_FRAME) R"(, %rsp
  .cfi_adjust_cfa_offset -)" QOR_ASM_TEXT(QOR_RUN_FRAME) R"(
  ret
  .cfi_endproc
  )" QOR_ASM_END(_ProtectedRun) R"(

  )" QOR_ASM_FUNCTION(lightJump) R"(
  movq %rdi, %rsp
  jmp .Lqor_after_fault
  )" QOR_ASM_END(lightJump) R"(
  .popsection
)");
#else
// Beside the other functions every statement runs (the hot text the compiler keeps together).
asm(R"(
  .pushsection .text.hot,"ax",@progbits
  )" QOR_ASM_FUNCTION_START(_ProtectedRun) R"(
  .cfi_startproc
  subl $)" QOR_ASM_TEXT(QOR_RUN_FRAME) R"(, %esp
  .cfi_adjust_cfa_offset )" QOR_ASM_TEXT(QOR_RUN_FRAME) R"(
  movl %ebx, 16(%esp)
  movl %esi, 20(%esp)
  movl %edi, 24(%esp)
  movl %ebp, 28(%esp)
  movl )" QOR_ASM_TEXT(QOR_RUN_FRAME) R"(+4(%esp), %eax
  movl %eax, 32(%esp)
  movl %eax, 0(%esp)
  leal 16(%esp), %eax
  movl %eax, 4(%esp)
  call protectedRunInRecord
  addl $)" QOR_ASM_TEXT(QOR_RUN_FRAME) R"(, %esp
  .cfi_remember_state
  .cfi_adjust_cfa_offset -)" QOR_ASM_TEXT(QOR_RUN_FRAME) R"(
  ret
  .cfi_restore_state
.Lqor_after_fault:
  movl 16(%esp), %ebx
  movl 20(%esp), %esi
  movl 24(%esp), %edi
  movl 28(%esp), %ebp
  movl 32(%esp), %eax
  movl %eax, 0(%esp)
  leal 16(%esp), %eax
  movl %eax, 4(%esp)
  call protectedRunFault
  addl $)" QOR_ASM_TEXT(QOR_RUN_FRAME) R"(, %esp
  .cfi_adjust_cfa_offset -)" QOR_ASM_TEXT(QOR_RUN_FRAME) R"(
  ret
  .cfi_endproc
  )" QOR_ASM_END(_ProtectedRun) R"(

  )" QOR_ASM_FUNCTION(lightJump) R"(
  movl 4(%esp), %eax
  leal -16(%eax), %esp
  jmp .Lqor_after_fault
  )" QOR_ASM_END(lightJump) R"(
  .popsection
)");
#endif
#endif  // QOR_LIGHT_FRAMES

namespace {

constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL};
constexpr int kFaultSignalCount = sizeof kFaultSignals / sizeof kFaultSignals[0];
struct sigaction previousActions[kFaultSignalCount];
pthread_once_t installOnce = PTHREAD_ONCE_INIT;
#if QOR_LIGHT_FRAMES
// No thread of this process runs with a shadow stack (light frames are sound). Set once,
// before the first frame, and the same for every frame after.
bool lightFramesSound = false;
#endif

// How a thread's frames jump back, chosen when the thread is prepared.
enum FrameJumps : uint8_t {
  unprepared = 0,   // the handlers or the thread's alternate stack are not in place yet
  lightJumps = 1,   // _ProtectedRun's own save and lightJump
  signalJumps = 2,  // sigsetjmp and siglongjmp
};

// One executing _ProtectedRun, on its stack.
struct ActiveFrame {
#if QOR_LIGHT_FRAMES
  LightJump light;  // used when lightFramesSound, else jump
#endif
  CPPEH* frame;
  sigjmp_buf jump;
  ActiveFrame* outer;
  host::FaultRecord* reportingAtEntry;  // what reportedFault() was when the frame started
  // Written by the handler, which alone reads them before the jump back (a frame's Run
  // never sees them, so they are not set up for every call).
  sigjmp_buf captureJump;
  void* faultStack;  // stack pointer at the fault
  host::FaultRecord fault;
};
#if QOR_LIGHT_FRAMES
// Where _ProtectedRun's assembly stores and finds them.
static_assert(offsetof(ActiveFrame, light) == 0);
static_assert(offsetof(ActiveFrame, frame) == (sizeof(void*) == 8 ? 48 : 16));
static_assert(kRecordAt + sizeof(ActiveFrame) <= QOR_RUN_FRAME);
static_assert(alignof(ActiveFrame) <= 16);
static_assert(QOR_RUN_FRAME % 16 == (sizeof(void*) == 8 ? 8 : 12), "aligned calls");
#if defined(__x86_64__)
static_assert(offsetof(ActiveFrame, outer) == QOR_RECORD_OUTER);
static_assert(offsetof(ActiveFrame, reportingAtEntry) == QOR_RECORD_OUTER + 8);
#endif
#endif

}  // namespace

// The thread's frames: plain data in initial-exec TLS, so reading it in the signal handler
// never allocates, and one structure, so a protected call finds all of it from one address.
// Outside the unnamed namespace and hidden, so that _ProtectedRun's assembly, which links and
// unlinks the usual frame itself, can name it.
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
__attribute__((tls_model("initial-exec"), visibility("hidden"),
               used)) constinit thread_local ThreadFrames frames asm("qor_thread_frames"){
    nullptr, nullptr, 0, unprepared};
#if QOR_LIGHT_FRAMES && defined(__x86_64__)
static_assert(offsetof(ThreadFrames, innermost) == 0 && offsetof(ThreadFrames, reporting) == 8);
static_assert(offsetof(ThreadFrames, jumps) == QOR_FRAMES_JUMPS && lightJumps == 1);
#endif

namespace {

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
  if (frames.jumps == lightJumps) lightJump(frame);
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

// Takes the innermost record off the thread's frame list; answers its frame.
__attribute__((noinline)) CPPEH* takeInnermostOff() {
  ActiveFrame* record = frames.innermost;
  frames.innermost = record->outer;
  return record->frame;
}

// The frame's Run, once the record is on the thread's stack of frames and its jump is set. A
// thrown long or text takes the record off the stack; a normal return leaves that to the
// caller.
// The catchers find the record as the innermost frame (every frame inside it has taken its own
// off), so that the run keeps nothing across the call for them.
__attribute__((always_inline)) inline int32_t runLinked(CPPEH* frame) {
  try {
    frame->Run();
  } catch (long value) {
    CPPEH* caught = takeInnermostOff();
    caught->CatchLong(value);
    return 1;
  } catch (const char* text) {
    CPPEH* caught = takeInnermostOff();
    caught->CatchString(text);
    return 1;
  } catch (...) {
    takeInnermostOff();  // the frame is gone; the exception is not the host's to take
    throw;
  }
  return 0;
}

__attribute__((always_inline)) inline int32_t runInRecord(CPPEH* frame, ActiveFrame& record) {
  frames.innermost = &record;
  const int32_t answer = runLinked(frame);
  frames.innermost = record.outer;
  return answer;
}

// _ProtectedRun on a thread not prepared yet or whose frames jump with sigsetjmp.
__attribute__((noinline)) int32_t runWithSignalJumps(CPPEH* frame) {
  if (frames.jumps == unprepared) prepareThread();
  if (frames.jumps != signalJumps) return _ProtectedRun(frame);
  ActiveFrame record;
  record.frame = frame;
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

#if QOR_LIGHT_FRAMES
// _ProtectedRun (above, in assembly) has stored the caller's registers and the frame in record.
int32_t protectedRunInRecord(CPPEH* frame, void* recordSpace) {
  if (!frame) return 0;
  if (frames.jumps != lightJumps) return runWithSignalJumps(frame);
  ActiveFrame& record = *static_cast<ActiveFrame*>(recordSpace);
  record.outer = frames.innermost;
  record.reportingAtEntry = frames.reporting;
  return runInRecord(frame, record);
}

int32_t protectedRunFault(CPPEH* frame, void* record) {
  return reportFault(frame, *static_cast<ActiveFrame*>(record));
}

#if defined(__x86_64__)
__attribute__((hot)) int32_t protectedRunLinked(CPPEH* frame) {
  return runLinked(frame);
}
#endif
#else
extern "C" int32_t _ProtectedRun(CPPEH* frame) {
  if (!frame) return 0;
  return runWithSignalJumps(frame);
}
#endif
