// The engine tests' common ground: a temporary folder, whole-file helpers, a bound control
// block on a real file (as the driver has it after binding), and scoped swaps of the host's
// system call table that make writes fail or watch the allocations.
#pragma once

#include <errno.h>
#include <ftw.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "base/records.h"
#include "engine/file_buffer.h"
#include "engine/file_ops.h"
#include "host/host_file.h"
#include "host/os/memory.h"
#include "host/os/os_calls.h"
#include "host/os/os_file.h"

namespace engine_test {

// Open modes (access | sharing).
constexpr int32_t kReadWriteDenyNone = 0x42;   // pass-through, others may write
constexpr int32_t kReadWriteDenyWrite = 0x22;  // buffered
constexpr int32_t kReadOnlyDenyNone = 0x40;

class TempDir {
 public:
  TempDir() {
    char pattern[] = "/tmp/engine-test-XXXXXX";
    const char* made = mkdtemp(pattern);
    path_ = made ? made : "";
  }
  ~TempDir() {
    if (path_.empty()) return;
    nftw(
        path_.c_str(),
        [](const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); }, 16,
        FTW_DEPTH | FTW_PHYS);
  }
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

inline void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

// A control block bound to a declaration of recordSize bytes on `path`, zero-filled like the
// driver's and set up by the engine's hook; not open yet.
class Block {
 public:
  Block(const std::string& path, uint32_t recordSize, const std::string& driverString = "",
        uint8_t attributes = 0) {
    host::FileDeclaration declaration;
    declaration.name = path;
    declaration.driverString = driverString;
    declaration.recordLength = recordSize;
    file_ = host::newHostFile(declaration);
    fcb_ = static_cast<Drv_FCB*>(_calloc(1, sizeof(Drv_FCB)));
    fcb_->fileName = _strdup_host(path.c_str());
    fcb_->driverString = driverString.empty() ? nullptr : _strdup_host(driverString.c_str());
    fcb_->attributes = attributes;
    fcb_->recordBuffer = file_->hostRecordBuffer;
    fcb_->recordSize = recordSize;
    fcb_->hostFile = file_;
    EXPECT_EQ(engine::setupHook(fcb_, 0), 0);
  }
  ~Block() {
    engine::teardownHook(fcb_);
    _free(fcb_->fileName);
    _free(fcb_->driverString);
    _free(fcb_);
    host::deleteHostFile(file_);
  }
  Block(const Block&) = delete;
  Block& operator=(const Block&) = delete;

  Drv_FCB* operator->() const { return fcb_; }
  Drv_FCB* get() const { return fcb_; }
  FileBuffer* buffer() const { return fcb_->fileBuffer; }

  // The record buffer's bytes, and filling it with text padded with spaces.
  std::string record() const { return std::string(fcb_->recordBuffer, fcb_->recordSize); }
  void setRecord(const std::string& text) {
    std::memset(fcb_->recordBuffer, ' ', fcb_->recordSize);
    std::memcpy(fcb_->recordBuffer, text.data(), std::min<size_t>(text.size(), fcb_->recordSize));
  }
  void setDriverString(const std::string& text) {
    _free(fcb_->driverString);
    fcb_->driverString = text.empty() ? nullptr : _strdup_host(text.c_str());
  }
  std::string marker() const {
    return std::string(reinterpret_cast<const char*>(fcb_->marker), fcb_->markerLength);
  }

 private:
  HostFile* file_;
  Drv_FCB* fcb_;
};

inline std::string padded(const std::string& text, size_t size) {
  std::string out = text.substr(0, size);
  out.resize(size, ' ');
  return out;
}

// While alive, every write of a file's data fails with an I/O error.
class FailingWrites {
 public:
  FailingWrites() : saved_(host::osCalls().pwrite) {
    host::osCalls().pwrite = [](int, const void*, size_t, off_t) -> ssize_t {
      errno = EIO;
      return -1;
    };
  }
  ~FailingWrites() { host::osCalls().pwrite = saved_; }

 private:
  ssize_t (*saved_)(int, const void*, size_t, off_t);
};

// While alive, the nth write of file data from now on fails with an I/O error (once);
// triggered() tells whether the workload reached it.
class FailingNthWrite {
 public:
  explicit FailingNthWrite(int n) : saved_(host::osCalls().pwrite) {
    remaining_ = n;
    real_ = saved_;
    host::osCalls().pwrite = [](int fd, const void* buffer, size_t count, off_t offset) -> ssize_t {
      if (--remaining_ == 0) {
        errno = EIO;
        return -1;
      }
      return real_(fd, buffer, count, offset);
    };
  }
  ~FailingNthWrite() { host::osCalls().pwrite = saved_; }
  FailingNthWrite(const FailingNthWrite&) = delete;
  FailingNthWrite& operator=(const FailingNthWrite&) = delete;

  static bool triggered() { return remaining_ <= 0; }

 private:
  static inline int remaining_ = 0;
  static inline ssize_t (*real_)(int, const void*, size_t, off_t) = nullptr;
  ssize_t (*saved_)(int, const void*, size_t, off_t);
};

// While alive, counts the heap allocations made through the host and refuses every request
// larger than `limit` bytes.
class AllocationWatch {
 public:
  explicit AllocationWatch(size_t limit = SIZE_MAX) : saved_(host::osCalls()) {
    count_ = 0;
    largest_ = 0;
    limit_ = limit;
    host::OsCalls& calls = host::osCalls();
    calls.malloc = [](size_t size) -> void* {
      return admit(size) ? host::realOsCalls().malloc(size) : nullptr;
    };
    calls.calloc = [](size_t n, size_t size) -> void* {
      return admit(n * size) ? host::realOsCalls().calloc(n, size) : nullptr;
    };
    calls.realloc = [](void* block, size_t size) -> void* {
      return admit(size) ? host::realOsCalls().realloc(block, size) : nullptr;
    };
  }
  ~AllocationWatch() {
    host::osCalls().malloc = saved_.malloc;
    host::osCalls().calloc = saved_.calloc;
    host::osCalls().realloc = saved_.realloc;
  }
  AllocationWatch(const AllocationWatch&) = delete;
  AllocationWatch& operator=(const AllocationWatch&) = delete;

  static size_t count() { return count_; }
  static size_t largest() { return largest_; }

 private:
  static bool admit(size_t size) {
    ++count_;
    if (size > largest_) largest_ = size;
    return size <= limit_;
  }
  static inline size_t count_ = 0;
  static inline size_t largest_ = 0;
  static inline size_t limit_ = SIZE_MAX;
  host::OsCalls saved_;
};

// A test with its own temporary folder.
class EngineTest : public ::testing::Test {
 protected:
  TempDir dir;
};

}  // namespace engine_test
