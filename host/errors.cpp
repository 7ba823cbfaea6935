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

struct ErrorState {
  int32_t code = 0;
  std::string message;
  std::string second;
  HostFile* file = nullptr;
};

thread_local ErrorState current;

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
  current.message.swap(newMessage);
  current.second.swap(newSecond);
}

void Qor$clearerror() {
  current.code = 0;
  current.message.clear();
  current.second.clear();
  current.file = nullptr;
}

int32_t Qor$ERRORCODE() {
  return current.code;
}

const char* Qor$ERROR() {
  return Qor$ErrorText(current.code);
}

const char* Qor$FILEERROR() {
  return current.message.c_str();
}

const char* Qor$FILEERRORSTACK() {
  return current.second.c_str();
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
  code_ = current.code;
  message_ = copyOrNull(current.message);
  second_ = copyOrNull(current.second);
  file_ = current.file;
}

void ErrorBlock::restore() const {
  current.code = code_;
  current.message.assign(message_ ? message_ : "");
  current.second.assign(second_ ? second_ : "");
  current.file = file_;
}
