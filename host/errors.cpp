// The host's per-thread error state and ErrorBlock, its saved copy.
//
// The state is thread_local: an operation's error belongs to the thread that ran it, and two
// threads working on different files never see each other's errors. The texts are host
// bookkeeping, so they use the process allocator directly and not the injectable _malloc: a
// test that refuses the driver's Nth allocation must not also lose the error that reports it.
#include "host/errors.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The code and file are plain data in initial-exec TLS: every statement reads and clears them,
// and this library is loaded with the program, so an access is one thread-pointer load, not a
// __tls_get_addr call with a guard for constructed objects. The texts, which need a
// destructor per thread, live apart and are touched only when an error sets or reads them.
struct ErrorCore {
  int32_t code;
  bool hasTexts;  // a text may be non-empty: clearing must empty them
  HostFile* file;
};

struct ErrorTexts {
  std::string message;
  std::string second;
};

__attribute__((tls_model("initial-exec"))) thread_local ErrorCore current{0, false, nullptr};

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
  current.code = code;
}

void Qor$SetErrorFile(HostFile* file) {
  current.file = file;
}

void Qor$setfileerror(const char* message, const char* second) {
  // Both are copied before either is replaced: a caller may pass the current texts back in
  // (Qor$FILEERROR, Qor$FILEERRORSTACK), even crosswise.
  std::string newMessage(message ? message : "");
  std::string newSecond(second ? second : "");
  ErrorTexts& own = texts();
  own.message.swap(newMessage);
  own.second.swap(newSecond);
  current.hasTexts = !own.message.empty() || !own.second.empty();
}

void Qor$clearerror() {
  // Every statement starts here, and its state is nearly always clear already.
  ErrorCore& state = current;
  if (state.code == 0 && state.file == nullptr && !state.hasTexts) return;
  if (state.hasTexts) {
    ErrorTexts& own = texts();
    own.message.clear();
    own.second.clear();
    state.hasTexts = false;
  }
  state.code = 0;
  state.file = nullptr;
}

int32_t Qor$ERRORCODE() {
  return current.code;
}

const char* Qor$ERROR() {
  return Qor$ErrorText(current.code);
}

const char* Qor$FILEERROR() {
  return texts().message.c_str();
}

const char* Qor$FILEERRORSTACK() {
  return texts().second.c_str();
}

HostFile* Qor$ERRORFILE() {
  return current.file;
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
  code_ = current.code;
  message_ = copyOrNull(own.message);
  second_ = copyOrNull(own.second);
  file_ = current.file;
}

void ErrorBlock::restore() const {
  ErrorTexts& own = texts();
  current.code = code_;
  own.message.assign(message_ ? message_ : "");
  own.second.assign(second_ ? second_ : "");
  current.hasTexts = message_ != nullptr || second_ != nullptr;
  current.file = file_;
}
