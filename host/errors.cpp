// The host's per-thread error state and ErrorBlock, its saved copy.
//
// The state is thread_local: an operation's error belongs to the thread that ran it, and two
// threads working on different files never see each other's errors. The texts are host
// bookkeeping, so they use the process allocator directly and not the injectable _malloc: a
// test that refuses the driver's Nth allocation must not also lose the error that reports it.
#include "host/errors.h"

#include "host/error_core.h"
#include "host/os/os_errors.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace host {
constinit
    __attribute__((tls_model("initial-exec"))) thread_local ErrorCore currentError{0, 0, nullptr};
}  // namespace host

namespace {

using host::ErrorCore;

struct ErrorTexts {
  std::string message;
  std::string second;
};

ErrorTexts& texts() {
  __attribute__((tls_model("initial-exec"))) thread_local ErrorTexts perThread;
  return perThread;
}

// A heap copy for ErrorBlock, or null for an empty text (empty and absent are the same here).
char* copyOrNull(const std::string& text) {
  return text.empty() ? nullptr : ::strdup(text.c_str());
}

}  // namespace

extern "C" {

void Qor$seterror(int32_t code) {
  host::currentError.code = code;
}

void Qor$SetErrorFile(HostFile* file) {
  host::currentError.file = file;
}

void Qor$setfileerror(const char* message, const char* second) {
  // Both are copied before either is replaced: a caller may pass the current texts back in
  // (Qor$FILEERROR, Qor$FILEERRORSTACK), even crosswise.
  std::string newMessage(message ? message : "");
  std::string newSecond(second ? second : "");
  ErrorTexts& own = texts();
  own.message.swap(newMessage);
  own.second.swap(newSecond);
  host::currentError.hasTexts = !own.message.empty() || !own.second.empty();
}

void Qor$clearerror() {
  // Every statement starts here, and its state is nearly always clear already.
  if (host::errorStateClear()) return;
  ErrorCore& state = host::currentError;
  if (state.hasTexts) {
    ErrorTexts& own = texts();
    own.message.clear();
    own.second.clear();
    state.hasTexts = false;
  }
  state.code = 0;
  state.file = nullptr;
}

__attribute__((hot)) int32_t Qor$ERRORCODE() {
  return host::currentError.code;
}

const char* Qor$ERROR() {
  return Qor$ErrorText(host::currentError.code);
}

const char* Qor$FILEERROR() {
  return texts().message.c_str();
}

const char* Qor$FILEERRORSTACK() {
  return texts().second.c_str();
}

HostFile* Qor$ERRORFILE() {
  return host::currentError.file;
}

int32_t Qor$OSERRNO() {
  return host::lastOsErrno();
}

void Qor$clearoserrno() {
  host::clearLastOsErrno();
}

}  // extern "C"

ErrorBlock::ErrorBlock() : code_(0), message_(nullptr), second_(nullptr), file_(nullptr) {}

ErrorBlock::~ErrorBlock() {
  std::free(message_);
  std::free(second_);
}

void ErrorBlock::save() {
  std::free(message_);
  std::free(second_);
  const ErrorTexts& own = texts();
  code_ = host::currentError.code;
  message_ = copyOrNull(own.message);
  second_ = copyOrNull(own.second);
  file_ = host::currentError.file;
}

void ErrorBlock::restore() const {
  ErrorTexts& own = texts();
  host::currentError.code = code_;
  own.message.assign(message_ ? message_ : "");
  own.second.assign(second_ ? second_ : "");
  host::currentError.hasTexts = message_ != nullptr || second_ != nullptr;
  host::currentError.file = file_;
}
