// What the record operations cost in memory: NEXT, PREVIOUS, GET, ADD and PUT through the
// host's statements allocate nothing once the file is open and warm, in every buffer mode;
// and a file's memory (buffer, scratch blocks, control block) does not grow with the file.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "host/errors.h"
#include "host/file_statements.h"
#include "host/os/os_calls.h"
#include "records_fixture.h"

namespace records_test {
namespace {

constexpr int32_t kNoRecord = 33;

// While alive, counts the heap requests made through the host (count and bytes).
class HeapCount {
 public:
  HeapCount() : saved_(host::osCalls()) {
    count_ = 0;
    bytes_ = 0;
    host::OsCalls& calls = host::osCalls();
    calls.malloc = [](size_t size) {
      note(size);
      return host::realOsCalls().malloc(size);
    };
    calls.calloc = [](size_t n, size_t size) {
      note(n * size);
      return host::realOsCalls().calloc(n, size);
    };
    calls.realloc = [](void* block, size_t size) {
      note(size);
      return host::realOsCalls().realloc(block, size);
    };
  }
  ~HeapCount() {
    host::osCalls().malloc = saved_.malloc;
    host::osCalls().calloc = saved_.calloc;
    host::osCalls().realloc = saved_.realloc;
  }
  HeapCount(const HeapCount&) = delete;
  HeapCount& operator=(const HeapCount&) = delete;

  static size_t count() { return count_; }
  static size_t bytes() { return bytes_; }

 private:
  static void note(size_t size) {
    ++count_;
    bytes_ += size;
  }
  static inline size_t count_ = 0;
  static inline size_t bytes_ = 0;
  host::OsCalls saved_;
};

// Lines of 0..119 characters: short ones, and ones longer than the 80-byte record.
std::string lines(size_t count) {
  std::string text;
  for (size_t i = 0; i < count; ++i) {
    text += std::string((i * 37) % 120, static_cast<char>('a' + i % 26)) + "\r\n";
  }
  return text;
}

struct Mode {
  int32_t openMode;
  const char* driverString;
};

TEST(RecordMemoryTest, RecordOperationsAllocateNothingAfterWarmUp) {
  Scratch scratch;
  const Mode modes[] = {{kReadWriteDenyWrite, ""},
                        {kReadWriteDenyNone, ""},
                        {kReadWriteDenyWrite, "/FILEBUFFERS=128"}};
  for (const Mode& mode : modes) {
    SCOPED_TRACE(testing::Message() << std::hex << mode.openMode << " " << mode.driverString);
    Declaration declaration;
    declaration.path = scratch.write("memory.txt", lines(400));
    declaration.recordLength = 80;
    declaration.driverString = mode.driverString;
    Declared file = declare(declaration);
    if (mode.openMode == kReadWriteDenyNone) {
      Qor$FILE_SHARE(file.get(), mode.openMode);
    } else {
      Qor$FILE_OPEN(file.get(), mode.openMode);
    }
    ASSERT_EQ(Qor$ERRORCODE(), 0);
    // Warm-up: one of each, so that blocks made once per file or thread exist.
    Qor$FILE_SETf(file.get());
    Qor$FILE_NEXT(file.get());
    Qor$FILE_NEXT(file.get());
    Qor$FILE_PREV(file.get());
    Qor$FILE_PUT(file.get());
    Qor$FILE_ADD(file.get());
    ASSERT_EQ(Qor$ERRORCODE(), 0);

    size_t records = 0;
    HeapCount heap;
    Qor$FILE_SETf(file.get());
    for (Qor$FILE_NEXT(file.get()); Qor$ERRORCODE() == 0; Qor$FILE_NEXT(file.get())) ++records;
    EXPECT_EQ(Qor$ERRORCODE(), kNoRecord);
    Qor$FILE_SETf(file.get());
    for (Qor$FILE_PREV(file.get()); Qor$ERRORCODE() == 0; Qor$FILE_PREV(file.get())) ++records;
    EXPECT_EQ(Qor$ERRORCODE(), kNoRecord);
    for (uint32_t pointer = 1; pointer < 4000; pointer += 97) {
      Qor$FILE_GETfl(file.get(), pointer);
      Qor$FILE_PUT(file.get());  // rewrites the record just read, in place
    }
    for (int i = 0; i < 200; ++i) {
      std::memset(file.get()->hostRecordBuffer, 'a' + i % 26, static_cast<size_t>(i % 80));
      Qor$FILE_ADD(file.get());
      ASSERT_EQ(Qor$ERRORCODE(), 0);
    }
    EXPECT_EQ(records, 2u * 401);  // the 400 lines and the one the warm-up added
    EXPECT_EQ(HeapCount::count(), 0u);
    Qor$FILE_CLOSE(file.get());
  }
}

TEST(RecordMemoryTest, AFilesMemoryDoesNotGrowWithTheFile) {
  Scratch scratch;
  // The first round is a warm-up: what a thread makes once (the scratch block of PREVIOUS)
  // is not the file's.
  size_t counts[3] = {};
  size_t bytes[3] = {};
  const size_t sizes[3] = {50, 50, 50000};
  for (int which = 0; which < 3; ++which) {
    Declaration declaration;
    declaration.path = scratch.write("size.txt", lines(sizes[which]));
    declaration.recordLength = 80;
    HeapCount heap;
    {
      Declared file = declare(declaration);
      Qor$FILE_OPEN(file.get(), kReadWriteDenyWrite);
      ASSERT_EQ(Qor$ERRORCODE(), 0);
      Qor$FILE_SETf(file.get());
      size_t records = 0;
      for (Qor$FILE_NEXT(file.get()); Qor$ERRORCODE() == 0; Qor$FILE_NEXT(file.get())) ++records;
      Qor$FILE_SETf(file.get());
      for (Qor$FILE_PREV(file.get()); Qor$ERRORCODE() == 0; Qor$FILE_PREV(file.get())) ++records;
      EXPECT_EQ(records, 2 * sizes[which]);
      Qor$FILE_CLOSE(file.get());
    }
    counts[which] = HeapCount::count();
    bytes[which] = HeapCount::bytes();
  }
  EXPECT_EQ(counts[1], counts[2]);
  EXPECT_EQ(bytes[1], bytes[2]);
}

}  // namespace
}  // namespace records_test
