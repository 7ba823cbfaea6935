// What the reliability tests share: a scratch folder, a file declaration served by the driver
// linked into the test program, statements that answer the error they left, and the lines of
// a file as the disk holds them (read around the host's call table, so that an injected
// fault never touches the check).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/records.h"
#include "host/host_file.h"
#include "support/scratch_folder.h"

namespace reliability {

constexpr int32_t kIoFailure = 5;
constexpr int32_t kNoMemory = 8;
constexpr int32_t kLockedElsewhere = 32;
constexpr int32_t kNoRecord = 33;
constexpr int32_t kNotOpen = 37;
constexpr int32_t kFault = 90;

// Open modes: access | sharing.
constexpr int32_t kReadWriteDenyWrite = 0x22;  // buffered (QUICKSCAN on)
constexpr int32_t kReadWriteDenyNone = 0x42;   // pass-through, others may write
constexpr int32_t kReadOnlyDenyNone = 0x40;
constexpr int32_t kReadWriteDenyAll = 0x12;

using ScratchFolder = test_support::ScratchFolder;

// A declaration of a text file with one string field of recordLength bytes, creation
// allowed, served by the driver of this test program; released and freed at the end.
class Declared {
 public:
  explicit Declared(const std::string& name, uint32_t recordLength = 24,
                    const std::string& driverString = "");
  ~Declared();
  Declared(const Declared&) = delete;
  Declared& operator=(const Declared&) = delete;

  HostFile* get() const { return file_; }
  Drv_FCB* block() const { return file_->controlBlock; }
  // The record buffer's text without its padding, and filling it (padded with spaces).
  std::string record() const;
  void setRecord(const std::string& text);

 private:
  HostFile* file_;
};

// Runs body in a child process; answers its pid. The child ends with body's answer and never
// returns into the test.
pid_t spawn(const std::function<int()>& body);
// The child's exit code, or 128 + the signal that ended it (-1 when it cannot be waited for).
int exitCodeOf(pid_t pid);

// Pops the text a statement left on the string stack.
std::string popText();

// The file's bytes, read with the real system calls.
std::string diskBytes(const std::string& path);
// The file's lines (split at CR LF); a last piece without the marker is `tail`.
std::vector<std::string> diskLines(const std::string& path, std::string* tail = nullptr);

}  // namespace reliability
