// Writers killed at any point of their work: child processes that add and rewrite records
// (buffered, and shared with other writers) end with SIGKILL from inside one of their own
// writes to the file, chosen by a fixed seed. The write that is cut stores only part of the
// bytes it would add to the file (as a kill or a full disk half way through a write leaves
// them); bytes it rewrites in place are stored whole. Afterwards:
//  - every record whose FLUSH or CLOSE answered 0 is at its pointer, whole, with its marker,
//    and at least as new as the version confirmed;
//  - no line is two records glued together: every line is a whole record, or the first part
//    of one that a killed writer left (ended by the next append);
//  - the next program's ADD reads back as its own record, by pointer and as the last record.
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/errors.h"
#include "host/file_statements.h"
#include "host/os/os_calls.h"
#include "reliability_support.h"

namespace reliability {
namespace {

constexpr uint32_t kRecordLength = 24;
constexpr int kMaxSlots = 64;     // writer processes one test starts
constexpr int kMaxRecords = 400;  // records one writer adds
constexpr uint32_t kSeed = 20261225;

// What one writer process has been told is stored: per record number, its pointer and the
// version a FLUSH or CLOSE confirmed (-1: none yet). Shared memory; one process per slot.
struct Slot {
  uint32_t pointer[kMaxRecords];
  int32_t confirmed[kMaxRecords];
};

struct Board {
  Slot slots[kMaxSlots];
};

Board* newBoard() {
  void* memory =
      mmap(nullptr, sizeof(Board), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) return nullptr;
  auto* board = new (memory) Board;
  for (Slot& slot : board->slots) {
    for (int n = 0; n < kMaxRecords; ++n) {
      slot.pointer[n] = 0;
      slot.confirmed[n] = -1;
    }
  }
  return board;
}

std::string recordText(int slot, int number, int version) {
  char text[64];  // room for any number; the text is kRecordLength bytes
  std::snprintf(text, sizeof text, "W%02d-R%03d-N%04d-V%04d####", slot, number % 1000,
                number % 10000, version % 10000);
  return std::string(text, kRecordLength);
}

std::string nextProgramText(int run) {
  char text[64];  // room for any number; the text is kRecordLength bytes
  std::snprintf(text, sizeof text, "NEXT-PROGRAM-%03d........", run % 1000);
  return std::string(text, kRecordLength);
}

// Whether `line` has the shape of a record, or of the first `line.size()` bytes of a record
// and its marker (a killed writer may have stored half the marker).
bool recordShaped(const std::string& line) {
  static const std::string shape = "W00-R000-N0000-V0000####\r";
  if (line.size() > shape.size()) return false;
  for (size_t i = 0; i < line.size(); ++i) {
    const bool digit = line[i] >= '0' && line[i] <= '9';
    if (shape[i] == '0' ? !digit : line[i] != shape[i]) return false;
  }
  return true;
}

// The kill: the nth write of file data from now on stores part of what it adds to the file
// (a seeded share of it; what it rewrites in place is stored whole) and the process ends
// with SIGKILL there.
struct Kill {
  static inline uint64_t remaining = 0;
  static inline uint32_t share = 0;  // of 1000
  static inline ssize_t (*real)(int, const void*, size_t, off_t) = nullptr;

  static void arm(uint64_t nth, uint32_t shareOfAdded) {
    remaining = nth;
    share = shareOfAdded;
    real = host::osCalls().pwrite;
    host::osCalls().pwrite = [](int fd, const void* bytes, size_t count, off_t offset) -> ssize_t {
      if (--remaining != 0) return real(fd, bytes, count, offset);
      struct stat status = {};
      size_t stored = 0;
      if (fstat(fd, &status) == 0) {
        const size_t inPlace =
            offset >= status.st_size ? 0 : std::min<size_t>(count, status.st_size - offset);
        stored = inPlace + (count - inPlace) * share / 1000;
      }
      if (stored > 0) real(fd, bytes, stored, offset);
      raise(SIGKILL);
      return -1;
    };
  }
};

// Runs a write statement; one that another writer's hold kept out for longer than a write
// waits (5, nothing written) is tried again a few times. Answers whether it was written.
bool written(const std::function<EntryResult()>& statement) {
  for (int attempt = 0; attempt < 20; ++attempt) {
    statement();
    if (Qor$ERRORCODE() != kIoFailure) return Qor$ERRORCODE() == 0;
  }
  return false;
}

// One writer's work: `operations` ADDs and same-width PUTs of its own records, a FLUSH every
// few, CLOSE at the end; what a FLUSH or CLOSE confirmed goes to the board. Answers 0, or
// the step that failed.
int writeRecords(const std::string& path, int32_t mode, int slotIndex, Slot* slot, int operations,
                 uint32_t seed) {
  std::mt19937 random(seed);
  Declared file(path, kRecordLength);
  Qor$FILE_OPEN(file.get(), mode);
  if (Qor$ERRORCODE() != 0) return 10;
  std::vector<int> version;  // per record number, the last version written
  std::vector<int> touched;  // numbers written since the last confirmation
  auto confirm = [&] {
    for (const int n : touched) slot->confirmed[n] = version[n];
    touched.clear();
  };
  for (int op = 0; op < operations; ++op) {
    const bool rewrite = !version.empty() && random() % 3 == 0;
    if (rewrite) {
      const int n = static_cast<int>(random() % version.size());
      file.setRecord(recordText(slotIndex, n, ++version[n]));
      if (!written([&] { return Qor$FILE_PUTp(file.get(), slot->pointer[n]); })) return 11;
      touched.push_back(n);
    } else {
      const int n = static_cast<int>(version.size());
      if (n == kMaxRecords) break;
      version.push_back(0);
      file.setRecord(recordText(slotIndex, n, 0));
      if (!written([&] { return Qor$FILE_ADD(file.get()); })) return 12;
      slot->pointer[n] = static_cast<uint32_t>(Qor$FILE_POINTER(file.get()));
      touched.push_back(n);
    }
    if (random() % 5 == 0) {
      Qor$FILE_FLUSH(file.get());
      if (Qor$ERRORCODE() != 0) return 13;
      confirm();
    }
  }
  Qor$FILE_CLOSE(file.get());
  if (Qor$ERRORCODE() != 0) return 14;
  confirm();
  return 0;
}

// Checks the file against what the writers of `slots` were told; answers the first problem,
// or "" when there is none.
std::string checkFile(const std::string& path, const Board* board, int slots) {
  const std::string bytes = diskBytes(path);
  for (int s = 0; s < slots; ++s) {
    const Slot& slot = board->slots[s];
    for (int n = 0; n < kMaxRecords; ++n) {
      if (slot.confirmed[n] < 0) continue;
      const uint64_t at = slot.pointer[n] - 1;
      const std::string found = at < bytes.size() ? bytes.substr(at, kRecordLength + 2) : "";
      const std::string name = "record " + std::to_string(n) + " of writer " + std::to_string(s);
      if (found.size() != kRecordLength + 2 || found.substr(kRecordLength) != "\r\n") {
        return name + " is not whole: [" + found + "]";
      }
      bool later = false;
      for (int v = slot.confirmed[n]; v < slot.confirmed[n] + 1000 && !later; ++v) {
        later = found.substr(0, kRecordLength) == recordText(s, n, v);
      }
      if (!later) return name + " is not what was confirmed: [" + found + "]";
    }
  }
  size_t from = 0;
  for (size_t end; (end = bytes.find("\r\n", from)) != std::string::npos; from = end + 2) {
    const std::string line = bytes.substr(from, end - from);
    if (line.size() == kRecordLength && line.rfind("NEXT-PROGRAM-", 0) == 0) continue;
    if (!recordShaped(line)) return "a line is not a record nor part of one: [" + line + "]";
  }
  if (!recordShaped(bytes.substr(from)))
    return "the last bytes are no record: " + bytes.substr(from);
  return "";
}

// The next program: its ADD, after whatever the killed writer left, reads back as its own
// record, at its pointer and as the last record of the file.
void addAsTheNextProgram(const std::string& path, int32_t mode, int run) {
  const std::string text = nextProgramText(run);
  uint32_t pointer = 0;
  {
    Declared file(path, kRecordLength);
    Qor$FILE_OPEN(file.get(), mode);
    ASSERT_EQ(Qor$ERRORCODE(), 0);
    file.setRecord(text);
    Qor$FILE_ADD(file.get());
    ASSERT_EQ(Qor$ERRORCODE(), 0);
    pointer = static_cast<uint32_t>(Qor$FILE_POINTER(file.get()));
    Qor$FILE_CLOSE(file.get());
    ASSERT_EQ(Qor$ERRORCODE(), 0);
  }
  Declared file(path, kRecordLength);
  Qor$FILE_OPEN(file.get(), kReadOnlyDenyNone);
  ASSERT_EQ(Qor$ERRORCODE(), 0);
  Qor$FILE_GETfl(file.get(), pointer);
  ASSERT_EQ(Qor$ERRORCODE(), 0);
  EXPECT_EQ(file.record(), text);
  Qor$FILE_SETf(file.get());
  Qor$FILE_PREV(file.get());
  ASSERT_EQ(Qor$ERRORCODE(), 0);
  EXPECT_EQ(file.record(), text);
  EXPECT_EQ(Qor$FILE_POINTER(file.get()), pointer);
}

// One writer at a time, killed at a seeded write of its run (a run that makes fewer writes
// ends with CLOSE), then the next program adds its record; the file carries on from run to
// run, torn lines and all.
TEST(Crash, AKilledWriterLosesNothingConfirmedAndTheNextAddReadsBackAsItself) {
  struct Mode {
    const char* name;
    int32_t mode;
    uint64_t writes;  // a run's writes of file data, about: the kill falls among them
  } modes[] = {{"buffered", kReadWriteDenyWrite, 8}, {"shared", kReadWriteDenyNone, 70}};
  constexpr int kRuns = 30;
  constexpr int kOperations = 60;
  for (const Mode& mode : modes) {
    SCOPED_TRACE(mode.name);
    ScratchFolder folder;
    const std::string path = folder.write("crash.txt", "");
    Board* board = newBoard();
    ASSERT_NE(board, nullptr);
    std::mt19937 random(kSeed);
    int killed = 0;
    for (int run = 0; run < kRuns; ++run) {
      SCOPED_TRACE(testing::Message() << "run " << run);
      const uint64_t killAt = 1 + random() % (mode.writes + 2);
      const uint32_t share = random() % 1000;
      const uint32_t seed = random();
      const pid_t child = spawn([&] {
        Kill::arm(killAt, share);
        return writeRecords(path, mode.mode, run, &board->slots[run], kOperations, seed);
      });
      const int end = exitCodeOf(child);
      ASSERT_TRUE(end == 0 || end == 128 + SIGKILL) << "the writer ended with " << end;
      if (end != 0) ++killed;
      const std::string problem = checkFile(path, board, run + 1);
      ASSERT_EQ(problem, "");
      addAsTheNextProgram(path, mode.mode, run);
      if (testing::Test::HasFatalFailure()) return;
    }
    EXPECT_GT(killed, kRuns / 2);  // the kills fell inside the runs
    munmap(board, sizeof(Board));
  }
}

// Three writers share a file; one is killed half way through a write and replaced by a new
// writer while the others go on. The others' appends end the line it left.
TEST(Crash, AWriterKilledAmongOthersIsReplacedAndNoLineIsGlued) {
  constexpr int kWriters = 3;
  constexpr int kOperations = 150;
  constexpr int kRounds = 4;
  std::mt19937 random(kSeed + 1);
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(testing::Message() << "round " << round);
    ScratchFolder folder;
    const std::string path = folder.write("shared.txt", "");
    Board* board = newBoard();
    ASSERT_NE(board, nullptr);
    const uint64_t killAt = 5 + random() % 60;
    const uint32_t share = 1 + random() % 998;  // some of the bytes, never all
    std::vector<pid_t> writers;
    for (int w = 0; w < kWriters; ++w) {
      const uint32_t seed = random();
      writers.push_back(spawn([&, w, seed] {
        if (w == 0) Kill::arm(killAt, share);
        return writeRecords(path, kReadWriteDenyNone, w, &board->slots[w], kOperations, seed);
      }));
    }
    EXPECT_EQ(exitCodeOf(writers[0]), 128 + SIGKILL);
    const uint32_t seed = random();
    const pid_t replacement = spawn([&] {
      return writeRecords(path, kReadWriteDenyNone, kWriters, &board->slots[kWriters], kOperations,
                          seed);
    });
    for (int w = 1; w < kWriters; ++w) EXPECT_EQ(exitCodeOf(writers[w]), 0) << "writer " << w;
    EXPECT_EQ(exitCodeOf(replacement), 0);
    EXPECT_EQ(checkFile(path, board, kWriters + 1), "");
    addAsTheNextProgram(path, kReadWriteDenyNone, round);
    munmap(board, sizeof(Board));
  }
}

}  // namespace
}  // namespace reliability
