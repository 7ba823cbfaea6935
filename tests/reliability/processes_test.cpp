// Programs in separate processes working on one text file at the same time (real child
// processes, each with its own declaration of the file):
//  - writers adding lines to a file opened with sharing 0x40: the write hold on the lock byte
//    serialises them, so the file ends with exactly every line each wrote, whole and in each
//    writer's order;
//  - a reader going through the file with NEXT while they write: it sees whole lines only;
//  - a deny-write open keeps a second writer out;
//  - a write waits a moment for another program's hold and is refused when the hold stays;
//  - a timed LOCK against a lock that another process holds waits, answers 32, and succeeds
//    once that process has unlocked.
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/clock.h"
#include "host/errors.h"
#include "host/file_statements.h"
#include "reliability_support.h"

namespace reliability {
namespace {

constexpr int kWriters = 4;
constexpr int kLinesPerWriter = 2000;
constexpr uint32_t kRecordLength = 24;

// What the processes tell the test, in memory they all share.
struct Board {
  std::atomic<int> writersDone;
  std::atomic<int> refusedAdds;  // ADDs refused (5) because another writer held the lock byte
  std::atomic<int> linesRead;
  char problem[256];

  void report(const char* text) {
    if (problem[0] == '\0') std::snprintf(problem, sizeof problem, "%s", text);
  }
};

Board* newBoard() {
  void* memory =
      mmap(nullptr, sizeof(Board), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) return nullptr;
  return new (memory) Board{};
}

std::string lineOf(int writer, int number) {
  char text[kRecordLength + 1];
  std::snprintf(text, sizeof text, "writer %d line %05d....", writer, number);
  return std::string(text, kRecordLength);
}

// The writer and number of a whole line; false for anything else.
bool parseLine(const std::string& line, int* writer, int* number) {
  if (line.size() != kRecordLength) return false;
  if (std::sscanf(line.c_str(), "writer %d line %d", writer, number) != 2) return false;
  return *writer >= 0 && *writer < kWriters && *number >= 0 && *number < kLinesPerWriter &&
         line == lineOf(*writer, *number);
}

// Even writers retry an ADD that another writer's hold refused (it wrote nothing); odd
// writers take the lock themselves around each ADD, which waits instead.
int writeLines(const std::string& path, int writer, Board* board) {
  Declared file(path, kRecordLength);
  Qor$FILE_OPEN(file.get(), kReadWriteDenyNone);
  if (Qor$ERRORCODE() != 0) return 10;
  const bool locks = writer % 2 == 1;
  for (int i = 0; i < kLinesPerWriter; ++i) {
    file.setRecord(lineOf(writer, i));
    if (locks) {
      Qor$FILE_LOCKf(file.get());
      if (Qor$ERRORCODE() != 0) return 11;
    }
    for (;;) {
      Qor$FILE_ADD(file.get());
      if (Qor$ERRORCODE() == 0) break;
      if (Qor$ERRORCODE() != kIoFailure || locks) return 12;
      board->refusedAdds.fetch_add(1);
    }
    if (locks) {
      Qor$FILE_UNLOCK(file.get());
      if (Qor$ERRORCODE() != 0) return 13;
    }
  }
  Qor$FILE_CLOSE(file.get());
  board->writersDone.fetch_add(1);
  return Qor$ERRORCODE() == 0 ? 0 : 14;
}

// Reads with NEXT until every line has been seen; each record must be a whole line that comes
// right after the one its writer wrote before it.
int readWhileWritten(const std::string& path, Board* board) {
  Declared file(path, kRecordLength);
  Qor$FILE_OPEN(file.get(), kReadOnlyDenyNone);
  if (Qor$ERRORCODE() != 0) return 20;
  Qor$FILE_SETf(file.get());
  std::vector<int> next(kWriters, 0);
  int read = 0;
  while (read < kWriters * kLinesPerWriter) {
    Qor$FILE_NEXT(file.get());
    const int32_t error = Qor$ERRORCODE();
    if (error == kNoRecord) {
      if (board->writersDone.load() == kWriters && read < kWriters * kLinesPerWriter) {
        // Once everyone has finished, one more try must find the rest.
        Qor$FILE_NEXT(file.get());
        if (Qor$ERRORCODE() == kNoRecord) {
          board->report("the reader found the end before every line");
          return 21;
        }
      } else {
        sched_yield();
        continue;
      }
    } else if (error != 0) {
      board->report("NEXT failed while the file was written");
      return 22;
    }
    std::string record(file.get()->hostRecordBuffer, kRecordLength);
    int writer = 0;
    int number = 0;
    if (!parseLine(record, &writer, &number) || number != next[writer]) {
      board->report(("the reader saw [" + record + "]").c_str());
      return 23;
    }
    ++next[writer];
    board->linesRead.store(++read);
  }
  Qor$FILE_NEXT(file.get());
  if (Qor$ERRORCODE() != kNoRecord) return 24;
  return 0;
}

TEST(Processes, ConcurrentWritersAddEveryLineWholeAndAReaderSeesOnlyWholeLines) {
  ScratchFolder folder;
  const std::string path = folder.write("shared.txt", "");
  Board* board = newBoard();
  ASSERT_NE(board, nullptr);
  std::vector<pid_t> writers;
  const pid_t reader = spawn([&] { return readWhileWritten(path, board); });
  for (int w = 0; w < kWriters; ++w) {
    writers.push_back(spawn([&, w] { return writeLines(path, w, board); }));
  }
  for (int w = 0; w < kWriters; ++w) EXPECT_EQ(exitCodeOf(writers[w]), 0) << "writer " << w;
  EXPECT_EQ(exitCodeOf(reader), 0) << board->problem;
  EXPECT_EQ(board->linesRead.load(), kWriters * kLinesPerWriter);

  std::string tail;
  const std::vector<std::string> lines = diskLines(path, &tail);
  EXPECT_EQ(tail, "");
  ASSERT_EQ(lines.size(), static_cast<size_t>(kWriters * kLinesPerWriter));
  std::vector<int> next(kWriters, 0);
  for (const std::string& line : lines) {
    int writer = 0;
    int number = 0;
    ASSERT_TRUE(parseLine(line, &writer, &number)) << "[" << line << "]";
    ASSERT_EQ(number, next[writer]) << "writer " << writer;
    ++next[writer];
  }
  std::printf("[ writers  ] %d processes x %d lines, %d ADDs refused by another's hold\n", kWriters,
              kLinesPerWriter, board->refusedAdds.load());
  munmap(board, sizeof(Board));
}

// A pipe the test and one child talk through: one byte means "go on".
class Signal {
 public:
  Signal() {
    if (pipe(ends_) != 0) ends_[0] = ends_[1] = -1;
  }
  ~Signal() {
    close(ends_[0]);
    close(ends_[1]);
  }
  bool send() { return write(ends_[1], "x", 1) == 1; }
  bool wait() {
    char byte = 0;
    return read(ends_[0], &byte, 1) == 1;
  }

 private:
  int ends_[2];
};

TEST(Processes, ADenyWriteOpenKeepsASecondWriterOut) {
  ScratchFolder folder;
  const std::string path = folder.write("kept.txt", "ONE\r\n");
  Signal opened;
  Signal done;
  const pid_t holder = spawn([&] {
    Declared file(path, 10);
    Qor$FILE_OPEN(file.get(), kReadWriteDenyWrite);
    const int32_t error = Qor$ERRORCODE();
    opened.send();
    done.wait();
    return error;
  });
  ASSERT_TRUE(opened.wait());
  {
    Declared second(path, 10);
    Qor$FILE_OPEN(second.get(), kReadWriteDenyNone);
    EXPECT_EQ(Qor$ERRORCODE(), kIoFailure);
    Qor$FILE_OPEN(second.get(), kReadOnlyDenyNone);  // reading is not denied
    EXPECT_EQ(Qor$ERRORCODE(), 0);
    Qor$FILE_CLOSE(second.get());
  }
  done.send();
  EXPECT_EQ(exitCodeOf(holder), 0);
  Declared after(path, 10);
  Qor$FILE_OPEN(after.get(), kReadWriteDenyNone);  // once the holder is gone
  EXPECT_EQ(Qor$ERRORCODE(), 0);
}

// A write on a shared file waits a moment for another program's hold on the lock byte (a
// writer holds it only while it writes), and gives up with 5, writing nothing, when the
// other program keeps the byte locked.
TEST(Processes, AWriteWaitsForAHoldThatEndsAndIsRefusedByOneThatStays) {
  ScratchFolder folder;
  const std::string path = folder.write("held.txt", "ONE\r\n");
  Signal locked;
  Signal go;
  Signal done;
  const pid_t holder = spawn([&] {
    Declared file(path, 10);
    Qor$FILE_OPEN(file.get(), kReadWriteDenyNone);
    Qor$FILE_LOCKf(file.get());
    if (Qor$ERRORCODE() != 0) return 1;
    locked.send();
    go.wait();  // the test's first ADD is under way: let it in after a while
    usleep(100 * 1000);
    Qor$FILE_UNLOCK(file.get());
    if (Qor$ERRORCODE() != 0) return 2;
    go.wait();
    Qor$FILE_LOCKf(file.get());
    locked.send();
    done.wait();  // held until the test's second ADD has given up
    return 0;
  });
  ASSERT_TRUE(locked.wait());
  Declared file(path, 10);
  Qor$FILE_OPEN(file.get(), kReadWriteDenyNone);
  ASSERT_EQ(Qor$ERRORCODE(), 0);
  file.setRecord("TWO");
  go.send();
  Qor$FILE_ADD(file.get());
  EXPECT_EQ(Qor$ERRORCODE(), 0);
  go.send();
  ASSERT_TRUE(locked.wait());
  file.setRecord("REFUSED");
  Qor$FILE_ADD(file.get());
  EXPECT_EQ(Qor$ERRORCODE(), kIoFailure);
  done.send();
  EXPECT_EQ(exitCodeOf(holder), 0);
  Qor$FILE_CLOSE(file.get());
  EXPECT_EQ(diskBytes(path), "ONE\r\nTWO\r\n");
}

TEST(Processes, ATimedLockWaitsForAnotherProcessAndGetsTheLockOnceItIsFree) {
  ScratchFolder folder;
  const std::string path = folder.write("locked.txt", "ONE\r\n");
  Signal locked;
  Signal release;
  Signal released;
  const pid_t holder = spawn([&] {
    Declared file(path, 10);
    Qor$FILE_OPEN(file.get(), kReadWriteDenyNone);
    Qor$FILE_LOCKf(file.get());
    if (Qor$ERRORCODE() != 0) return 1;
    locked.send();
    release.wait();
    Qor$FILE_UNLOCK(file.get());
    released.send();
    return Qor$ERRORCODE() == 0 ? 0 : 2;
  });
  ASSERT_TRUE(locked.wait());
  Declared file(path, 10);
  Qor$FILE_OPEN(file.get(), kReadWriteDenyNone);
  ASSERT_EQ(Qor$ERRORCODE(), 0);

  const int32_t start = _clock();
  Qor$FILE_LOCKfi(file.get(), 1);
  EXPECT_EQ(Qor$ERRORCODE(), kLockedElsewhere);
  EXPECT_GE(_clock() - start, 100) << "the lock was refused without waiting a second";

  release.send();
  Qor$FILE_LOCKfi(file.get(), 10);  // retries once a second until the holder has unlocked
  EXPECT_EQ(Qor$ERRORCODE(), 0);
  EXPECT_TRUE(released.wait());
  EXPECT_EQ(exitCodeOf(holder), 0);
  Qor$FILE_UNLOCK(file.get());
  EXPECT_EQ(Qor$ERRORCODE(), 0);
}

}  // namespace
}  // namespace reliability
