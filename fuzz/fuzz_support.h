// What the fuzz targets share: reading typed values off the front of an input, a scratch
// folder for the files they make, a host that refuses large allocations (as a machine with
// little memory does), and a control block bound to a declaration the way the driver binds
// one, for the targets that call the engine directly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/records.h"

namespace fuzz {

// Consumes an input from the front; once it is used up every read answers 0 or "".
class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  bool empty() const { return used_ >= size_; }
  uint8_t byte();
  // A number in 0..limit (limit included), from as many bytes as limit needs.
  uint32_t upTo(uint32_t limit);
  uint32_t word();
  // At most `limit` bytes, the length taken from the input first.
  std::string text(size_t limit);
  std::string rest();

 private:
  const uint8_t* data_;
  size_t size_;
  size_t used_ = 0;
};

// The process's scratch folder (made on first use, removed with its files at exit).
const std::string& scratchFolder();
// Writes a file of the scratch folder with exactly these bytes; answers its path.
std::string writeScratchFile(const std::string& name, const std::string& bytes);
std::string readScratchFile(const std::string& name);

// From now on the host refuses every allocation above `limit` bytes. A driver string may ask
// for buffers of gigabytes; the driver must then make do with less, and the fuzzer must not
// take such a request for a leak or a crash.
void capAllocations(size_t limit);

// A control block on a declaration of `recordSize` bytes naming `path`, zero-filled and set
// up by the engine as the driver binds one; not open. Torn down and freed at the end.
class Block {
 public:
  Block(const std::string& path, uint32_t recordSize, const std::string& driverString = "");
  ~Block();
  Block(const Block&) = delete;
  Block& operator=(const Block&) = delete;

  Drv_FCB* operator->() const { return fcb_; }
  Drv_FCB* get() const { return fcb_; }
  bool ready() const { return ready_; }
  // Replaces the end-of-record marker (at least one byte).
  void setMarker(const std::string& marker);

 private:
  HostFile* file_;
  Drv_FCB* fcb_;
  bool ready_;
};

}  // namespace fuzz
