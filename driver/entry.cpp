// The driver's entry function ASCII, the protected frame each call runs in, and the library
// entry with the load and unload hooks that call it.
#include <dlfcn.h>

#include <new>

#include "base/error_codes.h"
#include "driver/dispatch.h"
#include "driver/driver_lock.h"
#include "driver/registration.h"
#include "host/errors.h"
#include "host/protected_run.h"
#include "host/string_stack.h"

namespace {

constexpr int32_t kFrameKind = 4;
constexpr const char* kFaultWithoutText = "General Protection Violation";

// One call of the entry function: runs the dispatcher inside the host's fault handling and
// turns a processor fault into error 90 with the fault's text and call stack.
class ProtectedCall final : public CallContext {
 public:
  ProtectedCall(int32_t callCode, HostFile* callFile, Slot* callArguments)
      : CallContext(kFrameKind, callCode, callFile, callArguments),
        lockAtStart_(driverLockMark()) {}

  __attribute__((hot)) void Run() override {
    // No C++ exception may leave the entry function; the host's services are C++ and may
    // throw on exhausted memory.
    try {
      Dispatch(*this);
    } catch (const std::bad_alloc&) {
      report(kNoMemory);
    } catch (...) {
      report(kFault);
    }
  }

  int32_t Filter(EXCEPTION_POINTERS* pointers) override {
    exception_ = pointers;
    return CPPEH::Filter(pointers);
  }

  int32_t OnFault() override {
    // The fault may have struck inside a locked section of this call.
    leaveDriverLockTo(driverLockDepthAt(lockAtStart_));
    giveTextsBack();
    result = 0;
    Qor$seterror(kFault);
    const char* text = nullptr;
    const uint32_t exceptionCode =
        exception_ && exception_->ExceptionRecord ? exception_->ExceptionRecord->ExceptionCode : 0;
    if (Fault$GetExceptionString(exceptionCode, &text) != 0 || !text) text = kFaultWithoutText;
    DynStr callStack;
    if (exception_ && exception_->ContextRecord) {
      Fault$GetCallStack(&callStack, exception_->ContextRecord);
    }
    Qor$setfileerror(text, callStack.text());
    return 1;
  }

 private:
  // The texts this call took from the string stack and had not given back when it ended early
  // (the last step frees them and sets them to null).
  void giveTextsBack() {
    if (a.text) Qor$freestr(a.text);
    if (b.text) Qor$freestr(b.text);
    a.text = nullptr;
    b.text = nullptr;
  }

  void report(int32_t failure) {
    leaveDriverLockTo(driverLockDepthAt(lockAtStart_));
    giveTextsBack();
    result = 0;
    Qor$seterror(failure);
    Qor$SetErrorFile(file);
  }

  // Null until a fault; set by Filter, which the host calls before OnFault.
  EXCEPTION_POINTERS* exception_ = nullptr;
  DriverLockMark lockAtStart_;  // the depth to give the lock back to
};

}  // namespace

extern "C" QOR_DRIVER_EXPORT __attribute__((hot)) EntryResult ASCII(int32_t code, HostFile* file,
                                                                    Slot* arguments) {
  ProtectedCall frame(code, file, arguments);
  _ProtectedRun(&frame);
  return frame.result;
}

int32_t DriverLibraryEntry(void* instance, uint32_t reason, void* reserved) {
  switch (reason) {
    case 0:
      return __systerm(&driverModule);
    case 1:
      return __sysinit(instance, &driverModule, reserved);
    case 2:
      return __systhrinit(&driverModule);
    case 3:
      return __systhrterm(&driverModule);
    default:
      return 1;
  }
}

namespace {

// Loading and unloading the library are its process attach and detach.
__attribute__((constructor)) void libraryLoaded() {
  Dl_info info{};
  void* base = dladdr(reinterpret_cast<void*>(&libraryLoaded), &info) ? info.dli_fbase : nullptr;
  DriverLibraryEntry(base, 1, nullptr);
}

__attribute__((destructor)) void libraryUnloaded() {
  DriverLibraryEntry(nullptr, 0, nullptr);
}

}  // namespace
