// Record operations through the host's file statements (one entry call each, as a program
// makes them): NEXT, PREVIOUS, GET by pointer, ADD and PUT, with the default buffers of a
// deny-write open (0x22: 1 KiB, QUICKSCAN on) and a deny-none open (0x42: 512 bytes, QUICKSCAN
// off), and with /FILEBUFFERS=128. Each reports records/s and bytes/s, and allocs/record: the
// heap allocations (host memory and operator new) per operation after warm-up, which must be
// 0. Two more series show how the cost grows: NEXT over files of 1 to 100 MB (records/s must
// stay flat) and PREVIOUS over lines much longer than the record (bytes/s must stay flat, so
// the time is linear in the line length).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "driver/registration.h"
#include "host/errors.h"
#include "host/file_statements.h"
#include "host/host_file.h"
#include "host/os/os_calls.h"

namespace {

constexpr int32_t kNoRecord = 33;
constexpr int32_t kDenyWrite = 0x22;
constexpr int32_t kDenyNone = 0x42;
constexpr uint8_t kCreateAllowed = 0x04;
constexpr uint8_t kNoTrace = 0x02;

// ---- allocation counting: the host's memory calls and global operator new ----

std::atomic<uint64_t> allocations{0};

void* countingMalloc(size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  return host::realOsCalls().malloc(size);
}
void* countingCalloc(size_t count, size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  return host::realOsCalls().calloc(count, size);
}
void* countingRealloc(void* block, size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  return host::realOsCalls().realloc(block, size);
}

// Counts every allocation while alive.
class CountAllocations {
 public:
  CountAllocations() : saved_(host::osCalls()) {
    host::osCalls().malloc = countingMalloc;
    host::osCalls().calloc = countingCalloc;
    host::osCalls().realloc = countingRealloc;
    start_ = allocations.load();
  }
  ~CountAllocations() {
    host::osCalls().malloc = saved_.malloc;
    host::osCalls().calloc = saved_.calloc;
    host::osCalls().realloc = saved_.realloc;
  }
  uint64_t made() const { return allocations.load() - start_; }

 private:
  host::OsCalls saved_;
  uint64_t start_;
};

// ---- files ----

std::string folder() {
  static const std::string path = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "qor-bench-XXXXXX").string();
    const char* made = mkdtemp(pattern.data());
    if (!made) std::abort();
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(folder(), ignored);
    });
    return std::string(made);
  }();
  return path;
}

// Fixed-seed CR LF lines of 0..120 bytes, about `bytes` in all; answers the file's path.
std::string textFile(uint64_t bytes) {
  static std::map<uint64_t, std::string> made;
  auto found = made.find(bytes);
  if (found != made.end()) return found->second;
  const std::string path = folder() + "/text-" + std::to_string(bytes) + ".txt";
  FILE* out = std::fopen(path.c_str(), "wb");
  if (!out) std::abort();
  uint64_t state = 0x2545F4914F6CDD1DULL;
  auto random = [&state] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return static_cast<uint32_t>(state >> 16);
  };
  static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJ0123456789 ,.;:-+/()   ";
  std::string line;
  for (uint64_t written = 0; written < bytes;) {
    line.assign(random() % 121, ' ');
    for (char& c : line) c = letters[random() % (sizeof letters - 1)];
    line += "\r\n";
    std::fwrite(line.data(), 1, line.size(), out);
    written += line.size();
  }
  std::fclose(out);
  made[bytes] = path;
  return path;
}

// `count` lines of exactly `length` bytes each (CR LF after each).
std::string fixedFile(const std::string& name, uint32_t count, uint32_t length) {
  const std::string path = folder() + "/" + name;
  FILE* out = std::fopen(path.c_str(), "wb");
  if (!out) std::abort();
  std::string line(length, 'x');
  line += "\r\n";
  for (uint32_t i = 0; i < count; ++i) {
    line[0] = static_cast<char>('A' + i % 26);
    std::fwrite(line.data(), 1, line.size(), out);
  }
  std::fclose(out);
  return path;
}

// One declaration served by the driver linked into this program, open in `mode`.
class OpenFile {
 public:
  OpenFile(const std::string& path, uint32_t record, int32_t mode, const std::string& driver) {
    host::FileDeclaration declaration;
    declaration.name = path;
    declaration.recordLength = record;
    declaration.driverString = driver;
    declaration.attributeBits = kCreateAllowed;
    declaration.optionBits = kNoTrace;
    declaration.driver = &Asc$DrvReg;
    file_ = host::newHostFile(declaration);
    if (mode == kDenyNone) {
      Qor$FILE_SHARE(file_, mode);
    } else {
      Qor$FILE_OPEN(file_, mode);
    }
    ok_ = Qor$ERRORCODE() == 0;
  }
  ~OpenFile() {
    Qor$FILE_CLOSE(file_);
    host::deleteHostFile(file_);
  }
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;

  HostFile* get() const { return file_; }
  bool ok() const { return ok_; }
  char* record() const { return file_->hostRecordBuffer; }

 private:
  HostFile* file_;
  bool ok_;
};

// The three buffer settings every operation runs with.
struct Setting {
  int32_t mode;
  const char* driverString;
};
constexpr Setting kSettings[] = {
    {kDenyWrite, ""},                  // 1 KiB, QUICKSCAN on
    {kDenyNone, ""},                   // 512 bytes, QUICKSCAN off
    {kDenyWrite, "/FILEBUFFERS=128"},  // 64 KiB, QUICKSCAN on
};
const char* const kSettingNames[] = {"deny write, default", "deny none, default",
                                     "deny write, FILEBUFFERS=128"};

// The record length: 128 in pass-through, where no line of the text files is longer (the
// rest of an over-long line is skipped a byte per host read in that mode, by design).
uint32_t recordFor(const Setting& setting) {
  return setting.mode == kDenyNone ? 128 : 80;
}

void finish(benchmark::State& state, uint64_t records, uint64_t bytes, uint64_t allocated) {
  state.counters["records/s"] =
      benchmark::Counter(static_cast<double>(records), benchmark::Counter::kIsRate);
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  state.counters["allocs/record"] =
      records ? static_cast<double>(allocated) / static_cast<double>(records) : 0.0;
}

// The record pointers of a file (byte offset + 1 of each line).
std::vector<uint32_t> pointersOf(const std::string& path) {
  std::vector<uint32_t> pointers;
  FILE* in = std::fopen(path.c_str(), "rb");
  uint32_t offset = 0;
  bool lineStart = true;
  for (int c; (c = std::fgetc(in)) != EOF; ++offset) {
    if (lineStart) pointers.push_back(offset + 1);
    lineStart = c == '\n';
  }
  std::fclose(in);
  return pointers;
}

// ---- the operations ----

void sequential(benchmark::State& state, bool forwards) {
  const Setting& setting = kSettings[state.range(0)];
  const std::string path = textFile(8u << 20);
  OpenFile file(path, recordFor(setting), setting.mode, setting.driverString);
  if (!file.ok()) return state.SkipWithError("open failed");
  auto step = forwards ? Qor$FILE_NEXT : Qor$FILE_PREV;
  Qor$FILE_SETf(file.get());
  for (int i = 0; i < 1000; ++i) step(file.get());  // warm-up: first window, scratch block
  Qor$FILE_SETf(file.get());
  uint64_t records = 0, bytes = 0;
  CountAllocations counting;
  for (auto _ : state) {
    step(file.get());
    if (Qor$ERRORCODE() == kNoRecord) {
      Qor$FILE_SETf(file.get());
      continue;
    }
    ++records;
    bytes += file.get()->controlBlock->recordBytes;
  }
  finish(state, records, bytes, counting.made());
  state.SetLabel(kSettingNames[state.range(0)]);
}

void BM_Next(benchmark::State& state) {
  sequential(state, true);
}
void BM_Previous(benchmark::State& state) {
  sequential(state, false);
}

void BM_GetByPointer(benchmark::State& state) {
  const Setting& setting = kSettings[state.range(0)];
  const std::string path = textFile(8u << 20);
  static const std::vector<uint32_t> pointers = pointersOf(path);
  OpenFile file(path, recordFor(setting), setting.mode, setting.driverString);
  if (!file.ok()) return state.SkipWithError("open failed");
  for (size_t i = 0; i < 1000; ++i) Qor$FILE_GETfl(file.get(), pointers[i]);
  size_t next = 0;
  uint64_t records = 0, bytes = 0;
  CountAllocations counting;
  for (auto _ : state) {
    Qor$FILE_GETfl(file.get(), pointers[next]);
    if (++next == pointers.size()) next = 0;
    ++records;
    bytes += file.get()->controlBlock->recordBytes;
  }
  finish(state, records, bytes, counting.made());
  state.SetLabel(kSettingNames[state.range(0)]);
}

void BM_Add(benchmark::State& state) {
  const Setting& setting = kSettings[state.range(0)];
  const std::string path = folder() + "/add-" + std::to_string(state.range(0)) + ".txt";
  std::remove(path.c_str());
  OpenFile declared(path, recordFor(setting), setting.mode, setting.driverString);
  Qor$FILE_CREATE(declared.get());
  OpenFile file(path, recordFor(setting), setting.mode, setting.driverString);
  if (!file.ok()) return state.SkipWithError("open failed");
  const uint32_t record = recordFor(setting);
  std::memset(file.record(), ' ', record);
  for (int i = 0; i < 1000; ++i) Qor$FILE_ADD(file.get());
  uint64_t records = 0, bytes = 0;
  CountAllocations counting;
  for (auto _ : state) {
    // Lines of 0..59 characters, so the clipping has work to do.
    std::memset(file.record(), 'a' + records % 26, records % 60);
    Qor$FILE_ADD(file.get());
    std::memset(file.record(), ' ', records % 60);
    ++records;
    bytes += file.get()->controlBlock->recordBytes;
  }
  finish(state, records, bytes, counting.made());
  state.SetLabel(kSettingNames[state.range(0)]);
}

void BM_PutByPointer(benchmark::State& state) {
  const Setting& setting = kSettings[state.range(0)];
  const uint32_t record = recordFor(setting);
  // Lines as long as the record, rewritten with the same length: the layout stays.
  const std::string path =
      fixedFile("put-" + std::to_string(state.range(0)) + ".txt", 100000, record);
  OpenFile file(path, record, setting.mode, setting.driverString);
  if (!file.ok()) return state.SkipWithError("open failed");
  std::memset(file.record(), 'p', record);
  const uint32_t lineBytes = record + 2;
  uint32_t line = 0;
  uint64_t records = 0, bytes = 0;
  for (int i = 0; i < 1000; ++i) Qor$FILE_PUTp(file.get(), i * lineBytes + 1);
  CountAllocations counting;
  for (auto _ : state) {
    Qor$FILE_PUTp(file.get(), line * lineBytes + 1);
    if (++line == 100000) line = 0;
    ++records;
    bytes += lineBytes;
  }
  finish(state, records, bytes, counting.made());
  state.SetLabel(kSettingNames[state.range(0)]);
}

// NEXT over a whole file of range(0) MB, from SET to the end: records/s must not depend on
// the file's size.
void BM_NextScale(benchmark::State& state) {
  const std::string path = textFile(static_cast<uint64_t>(state.range(0)) << 20);
  uint64_t records = 0, bytes = 0;
  for (auto _ : state) {
    OpenFile file(path, 80, kDenyWrite, "/FILEBUFFERS=128");
    Qor$FILE_SETf(file.get());
    for (Qor$FILE_NEXT(file.get()); Qor$ERRORCODE() == 0; Qor$FILE_NEXT(file.get())) {
      ++records;
      bytes += file.get()->controlBlock->recordBytes;
    }
  }
  finish(state, records, bytes, 0);
}

// PREVIOUS over lines of range(0) bytes with a record of 80: bytes/s must stay flat.
void BM_PreviousLongLines(benchmark::State& state) {
  const uint32_t length = static_cast<uint32_t>(state.range(0));
  const uint32_t count = static_cast<uint32_t>((8u << 20) / (length + 2));
  const std::string path = fixedFile("long-" + std::to_string(length) + ".txt", count, length);
  OpenFile file(path, 80, kDenyWrite, "/FILEBUFFERS=128");
  if (!file.ok()) return state.SkipWithError("open failed");
  Qor$FILE_SETf(file.get());
  uint64_t records = 0, bytes = 0;
  for (auto _ : state) {
    Qor$FILE_PREV(file.get());
    if (Qor$ERRORCODE() == kNoRecord) {
      Qor$FILE_SETf(file.get());
      continue;
    }
    ++records;
    bytes += length + 2;
  }
  finish(state, records, bytes, 0);
}

}  // namespace

BENCHMARK(BM_Next)->DenseRange(0, 2);
BENCHMARK(BM_Previous)->DenseRange(0, 2);
BENCHMARK(BM_GetByPointer)->DenseRange(0, 2);
BENCHMARK(BM_Add)->DenseRange(0, 2);
BENCHMARK(BM_PutByPointer)->DenseRange(0, 2);
BENCHMARK(BM_NextScale)->Arg(1)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PreviousLongLines)->RangeMultiplier(4)->Range(1 << 10, 1 << 16);

// operator new is counted as well: the driver and host are C++ and might allocate there.
// (GCC takes the malloc/free pairs inside these replacements for a mismatch.)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* block = std::malloc(size ? size : 1)) return block;
  throw std::bad_alloc();
}
void operator delete(void* block) noexcept {
  std::free(block);
}
void operator delete(void* block, size_t) noexcept {
  std::free(block);
}

BENCHMARK_MAIN();
