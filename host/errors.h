// The host's per-thread error state: the current error code, the file-error message and call
// stack text, and the file the error belongs to. ErrorBlock saves and restores all of it.
// Every function here works on the calling thread's state only and may be called from any
// thread.
#pragma once

#include <cstdint>

#include "base/export.h"
#include "base/records.h"

extern "C" {
// Sets the current error code (0 clears the code only). Keeps the message texts.
QOR_HOST_API void Qor$seterror(int32_t code);
// Names the file the current error belongs to (null: none).
QOR_HOST_API void Qor$SetErrorFile(HostFile* file);
// Sets the file-error message and the second text (a call stack); either may be null. Copies.
QOR_HOST_API void Qor$setfileerror(const char* message, const char* second);
// Clears the whole error state: code 0, no texts, no file.
QOR_HOST_API void Qor$clearerror();
// Answers the current error code (0 when none).
QOR_HOST_API int32_t Qor$ERRORCODE();
// Answers the readable text of the current error code. Static text, never null.
QOR_HOST_API const char* Qor$ERROR();
// Answers the file-error message / second text, or "" when none. Valid until the next change.
QOR_HOST_API const char* Qor$FILEERROR();
QOR_HOST_API const char* Qor$FILEERRORSTACK();
// Answers the file named by the last Qor$SetErrorFile, or null.
QOR_HOST_API HostFile* Qor$ERRORFILE();
// Readable text for any error code the host or the driver produces. Static, never null.
QOR_HOST_API const char* Qor$ErrorText(int32_t code);
// The operating system's errno behind the calling thread's last failure of a host file
// primitive since Qor$clearoserrno (0: none), for telling why a statement was refused: a
// refusal the host decides itself records the errno that describes it best (EISDIR for a
// folder opened as a file, EACCES for a sharing conflict, ENAMETOOLONG for a name longer than
// the name check takes). Qor$clearerror leaves it, so that statements stay cheap.
QOR_HOST_API int32_t Qor$OSERRNO();
QOR_HOST_API void Qor$clearoserrno();
}

// A saved copy of the calling thread's whole error state. Owns copies of its texts.
class QOR_HOST_API ErrorBlock {
 public:
  ErrorBlock();
  ~ErrorBlock();
  ErrorBlock(const ErrorBlock&) = delete;
  ErrorBlock& operator=(const ErrorBlock&) = delete;

  // Captures the calling thread's error state, replacing what was saved before.
  void save();
  // Makes the calling thread's error state equal to what was saved (cleared when nothing was).
  void restore() const;

  int32_t code() const { return code_; }

 private:
  int32_t code_;
  char* message_;
  char* second_;
  HostFile* file_;
};
