// What the fuzz targets share (see fuzz_support.h).
#include "fuzz_support.h"

#include <stdlib.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "engine/file_ops.h"
#include "host/host_file.h"
#include "host/os/memory.h"
#include "host/os/os_calls.h"

namespace fuzz {

uint8_t Input::byte() {
  return used_ < size_ ? data_[used_++] : 0;
}

// Takes one byte for each significant byte of limit, high byte first, then reduces modulo limit +
// 1. With limit 512 two bytes are read: 0x03 0x05 gives 773, and 773 % 513 = 260. A limit of 0
// reads nothing and answers 0. The sum is made in 64 bits because limit + 1 would wrap to 0 for
// the largest uint32_t.
uint32_t Input::upTo(uint32_t limit) {
  uint64_t value = 0;
  for (uint64_t span = limit; span != 0; span >>= 8) value = value << 8 | byte();
  return static_cast<uint32_t>(value % (uint64_t{limit} + 1));
}

// High byte first; when the input runs out midway, the missing low bytes are 0.
uint32_t Input::word() {
  uint32_t value = 0;
  for (int i = 0; i < 4; ++i) value = value << 8 | byte();
  return value;
}

std::string Input::text(size_t limit) {
  const size_t wanted = upTo(static_cast<uint32_t>(limit));
  // The length drawn may exceed what is left, so it is cut to the remaining bytes.
  const size_t length = std::min(wanted, size_ - std::min(used_, size_));
  std::string answer(reinterpret_cast<const char*>(data_ + used_), length);
  used_ += length;
  return answer;
}

std::string Input::rest() {
  if (used_ >= size_) return {};
  std::string answer(reinterpret_cast<const char*>(data_ + used_), size_ - used_);
  used_ = size_;
  return answer;
}

namespace {

std::string makeScratchFolder() {
  // Memory-backed when the machine has it: the targets write a file per input.
  const char* base = std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
  std::string pattern = std::string(base) + "/qorasc-fuzz-XXXXXX";
  // mkdtemp replaces the X's inside pattern itself, so pattern holds the real folder name
  // afterwards.
  if (!mkdtemp(pattern.data())) std::abort();
  std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(scratchFolder(), ignored);
  });
  return pattern;
}

// Admits every size until capAllocations lowers it. It is a global because the replacement calls
// below capture nothing.
size_t allocationLimit = SIZE_MAX;

bool admitted(size_t size) {
  return size <= allocationLimit;
}

}  // namespace

const std::string& scratchFolder() {
  // Never destroyed: the exit handler that removes the folder runs after static destructors.
  static const std::string* folder = new std::string(makeScratchFolder());
  return *folder;
}

std::string writeScratchFile(const std::string& name, const std::string& bytes) {
  const std::string path = scratchFolder() + "/" + name;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  return path;
}

// A missing file and an empty one both answer "".
std::string readScratchFile(const std::string& name) {
  std::ifstream in(scratchFolder() + "/" + name, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

void capAllocations(size_t limit) {
  allocationLimit = limit;
  host::OsCalls& calls = host::osCalls();
  calls.malloc = [](size_t size) -> void* {
    // Admitted requests go to the real calls, since going through osCalls() would come back here.
    return admitted(size) ? host::realOsCalls().malloc(size) : nullptr;
  };
  calls.calloc = [](size_t count, size_t size) -> void* {
    // Tested by division before count * size is formed, as a wrapped product could look small
    // enough to be admitted.
    const bool overflows = size != 0 && count > SIZE_MAX / size;
    return !overflows && admitted(count * size) ? host::realOsCalls().calloc(count, size) : nullptr;
  };
  calls.realloc = [](void* block, size_t size) -> void* {
    // A refusal leaves the old block untouched, and the caller still owns it.
    return admitted(size) ? host::realOsCalls().realloc(block, size) : nullptr;
  };
}

Block::Block(const std::string& path, uint32_t recordSize, const std::string& driverString) {
  host::FileDeclaration declaration;
  declaration.name = path;
  declaration.driverString = driverString;
  declaration.recordLength = recordSize;
  file_ = host::newHostFile(declaration);
  fcb_ = static_cast<Drv_FCB*>(_calloc(1, sizeof(Drv_FCB)));
  if (!fcb_) std::abort();
  fcb_->fileName = _strdup_host(path.c_str());
  fcb_->driverString = driverString.empty() ? nullptr : _strdup_host(driverString.c_str());
  // Borrowed from the declaration, so the destructor does not free it through the control block.
  fcb_->recordBuffer = file_->hostRecordBuffer;
  fcb_->recordSize = recordSize;
  fcb_->hostFile = file_;
  // A failed setup does not abort; callers learn of it from ready().
  ready_ = engine::setupHook(fcb_, 0) == 0;
}

Block::~Block() {
  // Teardown comes first, while the strings and the declaration that the control block points to
  // still exist.
  engine::teardownHook(fcb_);
  _free(fcb_->fileName);
  _free(fcb_->driverString);
  _free(fcb_);
  host::deleteHostFile(file_);
}

void Block::setMarker(const std::string& marker) {
  auto* bytes = static_cast<uint8_t*>(_malloc(marker.size()));
  if (!bytes) std::abort();
  std::memcpy(bytes, marker.data(), marker.size());
  _free(fcb_->marker);
  fcb_->marker = bytes;
  fcb_->markerLength = static_cast<int32_t>(marker.size());
}

}  // namespace fuzz
