// Bad input through the host's statements, each answered with a clear error and nothing
// changed: position texts shorter than a pointer, pointers past the end of the file, lengths
// in slots that are negative or huge, a folder or a missing folder as the file name, names of
// 260 characters and more, files longer than 2^31 - 1 bytes, driver strings and switch
// commands of 10,000 characters, an end-of-record marker of two billion bytes, a 256th nested
// LOCK, records of 0 bytes and of 64 MiB, and a backward search whose read comes back short
// (the scratch bytes no read filled must not be looked at: the memory checkers see that).
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "host/clock.h"
#include "host/errors.h"
#include "host/file_statements.h"
#include "host/operations.h"
#include "host/os/os_calls.h"
#include "host/string_stack.h"
#include "reliability_support.h"

namespace reliability {
namespace {

constexpr int32_t kBadName = 45;
constexpr int32_t kPathNotFound = 3;
constexpr int32_t kLayoutUnusable = 75;
constexpr uint32_t kLongestFile = 0x7FFFFFFF;
const std::string kThreeLines = "one\r\ntwo\r\nthree\r\n";

class BadInput : public ::testing::Test {
 protected:
  ScratchFolder folder_;
};

int32_t errorAfter(EntryResult) {
  return Qor$ERRORCODE();
}

TEST_F(BadInput, PositionTextsShorterThanAPointerNameNoRecordAndChangeNothing) {
  const std::string path = folder_.write("three.txt", kThreeLines);
  Declared file(path, 10);
  ASSERT_EQ(errorAfter(Qor$FILE_OPEN(file.get(), kReadOnlyDenyNone)), 0);
  for (size_t length = 0; length < 4; ++length) {
    SCOPED_TRACE(length);
    ASSERT_EQ(errorAfter(Qor$FILE_SETf(file.get())), 0);
    ASSERT_EQ(errorAfter(Qor$FILE_NEXT(file.get())), 0);
    ASSERT_EQ(file.record(), "one");
    const char text[] = {1, 0, 0, 0};
    Qor$PushString(text, static_cast<int32_t>(length));
    EXPECT_EQ(errorAfter(Qor$FILE_REGETf(file.get())), kNoRecord);
    EXPECT_EQ(file.record(), "one");
    EXPECT_EQ(Qor$FILE_POINTER(file.get()), 1u);
    Qor$PushString(text, static_cast<int32_t>(length));
    EXPECT_EQ(errorAfter(Qor$FILE_RESETf(file.get())), kNoRecord);
    EXPECT_EQ(errorAfter(Qor$FILE_NEXT(file.get())), 0);  // the sequence goes on as before
    EXPECT_EQ(file.record(), "two");
  }
  EXPECT_EQ(Qor$StackDepth(), 0);
  EXPECT_EQ(diskBytes(path), kThreeLines);
}

TEST_F(BadInput, PointersPastTheEndReadNothingAndWriteNothing) {
  const std::string path = folder_.write("three.txt", kThreeLines);
  const uint32_t length = static_cast<uint32_t>(kThreeLines.size());
  Declared file(path, 10);
  ASSERT_EQ(errorAfter(Qor$FILE_OPEN(file.get(), kReadWriteDenyNone)), 0);
  for (uint32_t pointer : {length + 1, length + 2, kLongestFile, kLongestFile + 1, 0xFFFFFFFFu}) {
    SCOPED_TRACE(pointer);
    EXPECT_EQ(errorAfter(Qor$FILE_GETfl(file.get(), pointer)), kNoRecord);
    EXPECT_EQ(Qor$FILE_POINTER(file.get()), 0u);
    char position[4];
    std::memcpy(position, &pointer, 4);
    Qor$PushString(position, 4);
    EXPECT_EQ(errorAfter(Qor$FILE_REGETf(file.get())), kNoRecord);
    ASSERT_EQ(errorAfter(Qor$FILE_SETfl(file.get(), pointer)), 0);
    EXPECT_EQ(errorAfter(Qor$FILE_NEXT(file.get())), kNoRecord);
    if (pointer == length + 1) continue;  // a write at the very end appends
    file.setRecord("LOST");
    EXPECT_EQ(errorAfter(Qor$FILE_PUTp(file.get(), pointer)), kIoFailure);
    EXPECT_EQ(errorAfter(Qor$FILE_PUTpl(file.get(), pointer, 4)), kIoFailure);
  }
  EXPECT_EQ(diskBytes(path), kThreeLines);
}

TEST_F(BadInput, LengthsInSlotsBeyondTheRecordWriteOneRecordAndReadWholeRecords) {
  const std::string path = folder_.write("lengths.txt", "");
  Declared file(path, 8);
  ASSERT_EQ(errorAfter(Qor$FILE_OPEN(file.get(), kReadWriteDenyNone)), 0);
  const Slot lengths[] = {-1, INT32_MIN, INT32_MAX, 9, static_cast<Slot>(0xFFFFFFFFu)};
  std::string expected;
  for (Slot length : lengths) {
    SCOPED_TRACE(length);
    for (int32_t code : {op::ADD_LENGTH, op::APPEND_LENGTH}) {
      file.setRecord("ABCDEFGHIJ");
      Slot slots[4] = {length};
      EXPECT_EQ(errorAfter(Qor$FILE_CALL(file.get(), code, slots)), 0);
      expected += "ABCDEFGH\r\n";
    }
    file.setRecord("12345678");
    Slot put[4] = {1, length};
    EXPECT_EQ(errorAfter(Qor$FILE_CALL(file.get(), op::PUT_POINTER_LENGTH, put)), 0);
    expected.replace(0, 8, "12345678");
    Slot get[4] = {1, length};
    EXPECT_EQ(errorAfter(Qor$FILE_CALL(file.get(), op::GET_LENGTH, get)), 0);
    EXPECT_EQ(file.record(), "12345678");
  }
  ASSERT_EQ(errorAfter(Qor$FILE_CLOSE(file.get())), 0);
  EXPECT_EQ(diskBytes(path), expected);
}

TEST_F(BadInput, AFolderOrAMissingFolderAsTheNameIsRefusedAndTouchesNothing) {
  const std::string kept = folder_.write("kept.txt", kThreeLines);
  std::filesystem::create_directory(folder_.path("folder"));
  struct Case {
    std::string name;
    int32_t error;
  } cases[] = {
      {folder_.path("folder"), kIoFailure},      // the host cannot open a folder as a file
      {folder_.path("folder") + "/", kBadName},  // the name check refuses a folder's name
      {folder_.path("missing/file.txt"), kPathNotFound},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Declared file(c.name, 10);
    EXPECT_EQ(errorAfter(Qor$FILE_OPEN(file.get(), kReadWriteDenyNone)), c.error);
    EXPECT_EQ(errorAfter(Qor$FILE_CREATE(file.get())), c.error);
    EXPECT_EQ(errorAfter(Qor$FILE_REMOVE(file.get())), c.error);
    EXPECT_NE(errorAfter(Qor$FILE_COPY(file.get(), folder_.path("copy.txt").c_str())), 0);
    Declared source(kept, 10);
    EXPECT_NE(errorAfter(Qor$FILE_RENAME(source.get(), c.name.c_str())), 0);
  }
  EXPECT_TRUE(std::filesystem::is_directory(folder_.path("folder")));
  EXPECT_TRUE(std::filesystem::is_empty(folder_.path("folder")));
  EXPECT_FALSE(std::filesystem::exists(folder_.path("missing")));
  EXPECT_FALSE(std::filesystem::exists(folder_.path("copy.txt")));
  EXPECT_EQ(diskBytes(kept), kThreeLines);
}

TEST_F(BadInput, NamesOf260CharactersAndMoreAreRefused) {
  const std::string kept = folder_.write("kept.txt", kThreeLines);
  for (size_t size : {260, 261, 1000, 10000}) {
    SCOPED_TRACE(size);
    std::string name = folder_.path("");
    name.resize(size, 'n');
    Declared file(name, 10);
    EXPECT_EQ(errorAfter(Qor$FILE_CREATE(file.get())), kBadName);
    EXPECT_EQ(errorAfter(Qor$FILE_OPEN(file.get(), kReadWriteDenyNone)), kBadName);
    EXPECT_EQ(errorAfter(Qor$FILE_REMOVE(file.get())), kBadName);
    Declared source(kept, 10);
    EXPECT_NE(errorAfter(Qor$FILE_COPY(source.get(), name.c_str())), 0);
    EXPECT_NE(errorAfter(Qor$FILE_RENAME(source.get(), name.c_str())), 0);
  }
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(folder_.path())) {
    left.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(left, std::vector<std::string>{"kept.txt"});
  EXPECT_EQ(diskBytes(kept), kThreeLines);
  // 259 characters is the longest name that works.
  std::string longest = folder_.path("");
  longest.resize(259, 'n');
  Declared file(longest, 10);
  EXPECT_EQ(errorAfter(Qor$FILE_CREATE(file.get())), 0);
  EXPECT_EQ(errorAfter(Qor$FILE_OPEN(file.get(), kReadWriteDenyNone)), 0);
}

// A sparse file of `size` bytes.
std::string sparseFile(const ScratchFolder& folder, const char* name, uint64_t size) {
  const std::string path = folder.write(name, "");
  EXPECT_EQ(truncate(path.c_str(), static_cast<off_t>(size)), 0);
  return path;
}

TEST_F(BadInput, FilesLongerThan2GiBMinusOneAreRefusedAndNeverMade) {
  for (uint64_t size : {uint64_t{kLongestFile} + 1, uint64_t{1} << 32, (uint64_t{1} << 32) + 5}) {
    SCOPED_TRACE(size);
    const std::string path = sparseFile(folder_, "huge.txt", size);
    Declared file(path, 10);
    EXPECT_EQ(errorAfter(Qor$FILE_OPEN(file.get(), kReadWriteDenyNone)), kIoFailure);
    EXPECT_NE(std::string(Qor$FILEERROR()).find("2147483647"), std::string::npos);
    EXPECT_EQ(std::filesystem::file_size(path), size);
  }
  // At the limit the file opens and reads, but no write may take it past the limit.
  const std::string path = sparseFile(folder_, "limit.txt", kLongestFile);
  for (int32_t mode : {kReadWriteDenyNone, kReadWriteDenyWrite}) {
    SCOPED_TRACE(mode);
    Declared file(path, 10);
    ASSERT_EQ(errorAfter(Qor$FILE_OPEN(file.get(), mode)), 0);
    EXPECT_EQ(Qor$FILE_BYTES(file.get()), kLongestFile);
    EXPECT_EQ(errorAfter(Qor$FILE_GETfl(file.get(), kLongestFile)), 0);
    file.setRecord("TOO FAR");
    EXPECT_EQ(errorAfter(Qor$FILE_ADD(file.get())), kIoFailure);
    EXPECT_EQ(errorAfter(Qor$FILE_PUTp(file.get(), kLongestFile)), kIoFailure);
    EXPECT_EQ(errorAfter(Qor$FILE_CLOSE(file.get())), 0);
    EXPECT_EQ(std::filesystem::file_size(path), kLongestFile);
  }
  // A shared file that another program takes past the limit: the length is refused, and so is
  // every read whose window reaches past the limit (one that ends below it reads).
  Declared file(path, 10);
  ASSERT_EQ(errorAfter(Qor$FILE_OPEN(file.get(), kReadOnlyDenyNone)), 0);
  ASSERT_EQ(truncate(path.c_str(), off_t{kLongestFile} + 10), 0);
  EXPECT_EQ(errorAfter(Qor$FILE_BYTES(file.get())), kIoFailure);
  EXPECT_EQ(errorAfter(Qor$FILE_GETfl(file.get(), 1)), 0);
  EXPECT_EQ(errorAfter(Qor$FILE_GETfl(file.get(), kLongestFile - 5)), kIoFailure);
}

TEST_F(BadInput, DriverStringsAndCommandsOf10000CharactersAreReadToTheirEnd) {
  const std::string path = folder_.write("tabs.txt", "a\tb\r\n");
  const std::string junk(10000, 'x');
  const std::string driverStrings[] = {
      "/TAB=4" + junk + "/CLIP=OFF",
      std::string(10000, '/') + "TAB=4/CLIP=OFF",
      "/TAB=" + std::string(10000, '4') + "/TAB=4/CLIP=OFF/FILEBUFFERS=" + std::string(9950, '0') +
          "2",
  };
  for (const std::string& driverString : driverStrings) {
    Declared file(path, 10, driverString);
    ASSERT_EQ(errorAfter(Qor$FILE_OPEN(file.get(), kReadWriteDenyNone)), 0);
    Qor$FILE_SEND(file.get(), "TAB");
    EXPECT_EQ(popText(), "4");
    Qor$FILE_SEND(file.get(), "CLIP");
    EXPECT_EQ(popText(), "OFF");
    const std::string command = "TAB=" + junk;
    Qor$FILE_SEND(file.get(), command.c_str());
    EXPECT_EQ(popText(), "4");
    Qor$FILE_SEND(file.get(), ("CLIP=ON" + junk).c_str());
    EXPECT_EQ(popText(), "OFF");
    ASSERT_EQ(errorAfter(Qor$FILE_SETf(file.get())), 0);
    ASSERT_EQ(errorAfter(Qor$FILE_NEXT(file.get())), 0);
    EXPECT_EQ(file.record(), "a   b");  // TAB=xxx... names no number: TAB stays 4
  }
  EXPECT_EQ(Qor$StackDepth(), 0);
  EXPECT_EQ(diskBytes(path), "a\tb\r\n");
}

// The largest allocation the host is asked for while alive.
class LargestAllocation {
 public:
  LargestAllocation() : saved_(host::osCalls()) {
    largest_ = 0;
    host::OsCalls& calls = host::osCalls();
    calls.malloc = [](size_t size) { return host::realOsCalls().malloc(note(size)); };
    calls.calloc = [](size_t n, size_t size) {
      note(n * size);
      return host::realOsCalls().calloc(n, size);
    };
    calls.realloc = [](void* block, size_t size) {
      return host::realOsCalls().realloc(block, note(size));
    };
  }
  ~LargestAllocation() { host::osCalls() = saved_; }
  static size_t largest() { return largest_; }

 private:
  static size_t note(size_t size) {
    size_t seen = largest_.load();
    while (size > seen && !largest_.compare_exchange_weak(seen, size)) {
    }
    return size;
  }
  static inline std::atomic<size_t> largest_{0};
  host::OsCalls saved_;
};

TEST_F(BadInput, AMarkerOfTwoBillionBytesIsNeverMadeAndTheOldOneStays) {
  const std::string path = folder_.write("marker.txt", "one|two|");
  Declared file(path, 10, "/ENDOFRECORD=1,124/ENDOFRECORD=2000000000,13,10");
  {
    LargestAllocation watch;
    ASSERT_EQ(errorAfter(Qor$FILE_OPEN(file.get(), kReadWriteDenyNone)), 0);
    Qor$FILE_SEND(file.get(), "ENDOFRECORD=2000000000,13,10");
    EXPECT_EQ(popText(), "|");
    Qor$FILE_SEND(file.get(), "ENDOFRECORD=2147483647");
    EXPECT_EQ(popText(), "|");
    EXPECT_LT(LargestAllocation::largest(), size_t{1} << 20);
  }
  Qor$FILE_SEND(file.get(), "ENDOFRECORD");
  EXPECT_EQ(popText(), "|");
  ASSERT_EQ(errorAfter(Qor$FILE_SETf(file.get())), 0);
  ASSERT_EQ(errorAfter(Qor$FILE_NEXT(file.get())), 0);
  EXPECT_EQ(file.record(), "one");
}

TEST_F(BadInput, The256thNestedLockIsRefusedAndNoLockIsDroppedEarly) {
  const std::string path = folder_.write("locks.txt", kThreeLines);
  host::setDelayFunction([](int32_t) {});  // the other handle's timed lock waits no real time
  Declared holder(path, 10);
  Declared other(path, 10);
  ASSERT_EQ(errorAfter(Qor$FILE_OPEN(holder.get(), kReadWriteDenyNone)), 0);
  ASSERT_EQ(errorAfter(Qor$FILE_OPEN(other.get(), kReadWriteDenyNone)), 0);
  for (int i = 1; i <= 255; ++i) ASSERT_EQ(errorAfter(Qor$FILE_LOCKf(holder.get())), 0) << i;
  EXPECT_EQ(errorAfter(Qor$FILE_LOCKf(holder.get())), kIoFailure);
  EXPECT_EQ(errorAfter(Qor$FILE_LOCKfi(holder.get(), 0)), kIoFailure);
  holder.setRecord("HELD");
  EXPECT_EQ(errorAfter(Qor$FILE_ADD(holder.get())), kIoFailure);  // its hold cannot be counted
  for (int i = 1; i <= 254; ++i) {
    ASSERT_EQ(errorAfter(Qor$FILE_UNLOCK(holder.get())), 0) << i;
    ASSERT_EQ(errorAfter(Qor$FILE_LOCKfi(other.get(), 0)), kLockedElsewhere) << "after " << i;
  }
  ASSERT_EQ(errorAfter(Qor$FILE_UNLOCK(holder.get())), 0);
  EXPECT_EQ(errorAfter(Qor$FILE_LOCKfi(other.get(), 0)), 0);
  EXPECT_EQ(errorAfter(Qor$FILE_UNLOCK(other.get())), 0);
  host::setDelayFunction(nullptr);
  EXPECT_EQ(diskBytes(path), kThreeLines);
}

TEST_F(BadInput, ARecordOfNoBytesReadsEmptyRecordsAndWritesNothing) {
  const std::string path = folder_.write("empty.txt", kThreeLines);
  Declared file(path, 0);
  ASSERT_EQ(errorAfter(Qor$FILE_OPEN(file.get(), kReadWriteDenyNone)), 0);
  ASSERT_EQ(errorAfter(Qor$FILE_SETf(file.get())), 0);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(errorAfter(Qor$FILE_NEXT(file.get())), 0);
  EXPECT_EQ(errorAfter(Qor$FILE_NEXT(file.get())), kNoRecord);
  ASSERT_EQ(errorAfter(Qor$FILE_GETfl(file.get(), 6)), 0);
  // A line of no bytes cannot be written from a record of no bytes; PUT must not take the
  // write of no bytes for a cut of the file at the current record.
  EXPECT_EQ(errorAfter(Qor$FILE_ADD(file.get())), kLayoutUnusable);
  EXPECT_EQ(errorAfter(Qor$FILE_APPEND(file.get())), kLayoutUnusable);
  EXPECT_EQ(errorAfter(Qor$FILE_PUT(file.get())), kLayoutUnusable);
  EXPECT_EQ(errorAfter(Qor$FILE_PUTp(file.get(), 6)), kLayoutUnusable);
  ASSERT_EQ(errorAfter(Qor$FILE_CLOSE(file.get())), 0);
  EXPECT_EQ(diskBytes(path), kThreeLines);
}

TEST_F(BadInput, ARecordOf64MiBIsWrittenAndReadWhole) {
  constexpr uint32_t kSize = 64u << 20;
  const std::string path = folder_.write("big.txt", "");
  Declared file(path, kSize);
  ASSERT_EQ(errorAfter(Qor$FILE_OPEN(file.get(), kReadWriteDenyNone)), 0);
  char* record = file.get()->hostRecordBuffer;
  std::memset(record, 'm', kSize);
  record[0] = 'A';
  record[kSize - 1] = 'Z';
  ASSERT_EQ(errorAfter(Qor$FILE_ADD(file.get())), 0);
  file.setRecord("short");
  ASSERT_EQ(errorAfter(Qor$FILE_ADD(file.get())), 0);
  ASSERT_EQ(errorAfter(Qor$FILE_SETf(file.get())), 0);
  ASSERT_EQ(errorAfter(Qor$FILE_PREV(file.get())), 0);
  EXPECT_EQ(file.record(), "short");
  ASSERT_EQ(errorAfter(Qor$FILE_PREV(file.get())), 0);
  EXPECT_EQ(record[0], 'A');
  EXPECT_EQ(record[kSize - 1], 'Z');
  EXPECT_EQ(Qor$FILE_POINTER(file.get()), 1u);
  ASSERT_EQ(errorAfter(Qor$FILE_CLOSE(file.get())), 0);
  EXPECT_EQ(std::filesystem::file_size(path), uint64_t{kSize} + 2 + 7);
}

// The block believes the file longer than it is (another program cut it): the backward
// search's read comes back short. It runs on a thread of its own, whose scratch block for the
// search is new, so the bytes no read filled have never been written: the memory checkers
// report any look at them.
TEST_F(BadInput, ABackwardSearchWhoseReadComesBackShortLooksOnlyAtWhatItRead) {
  const std::string path = folder_.write("cut.txt", "AAAA\r\nBBBB\r\nCCCC\r\n");
  std::vector<std::string> seen;
  std::thread reader([&] {
    Declared file(path, 3000);
    Qor$FILE_OPEN(file.get(), 0x02);  // read-write, no length refresh
    if (Qor$ERRORCODE() != 0 || truncate(path.c_str(), 12) != 0) return;
    Qor$FILE_SETf(file.get());
    for (int i = 0; i < 4; ++i) {
      Qor$FILE_PREV(file.get());
      seen.push_back(std::to_string(Qor$ERRORCODE()) + " " + file.record());
    }
  });
  reader.join();
  // The last line is gone; the search from where it was finds the lines before it.
  EXPECT_EQ(seen, (std::vector<std::string>{"33 ", "0 BBBB", "0 AAAA", "33 AAAA"}));
}

}  // namespace
}  // namespace reliability
